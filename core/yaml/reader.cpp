// The reader of one YAML document: libyaml's events built into Nodes, with tags applied,
// aliases expanded within limits and repeated keys refused.
#include <yaml.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/yaml/detail.hpp"
#include "core/yaml/yaml.hpp"

namespace kithward_core::yaml {

namespace {

using detail::resolve_core;

// Nodes that alias expansion may add to one document; a few nested aliases could
// otherwise multiply a small input into billions of nodes.
constexpr std::size_t kMaxAliasNodes = 100'000;

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

class Event {
  public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        if (live_)
            yaml_event_delete(&e_);
    }
    yaml_event_t* get() { return &e_; }
    const yaml_event_t& operator*() const { return e_; }
    const yaml_event_t* operator->() const { return &e_; }
    void set_live() { live_ = true; }

  private:
    yaml_event_t e_{};
    bool live_ = false;
};

std::string place(const yaml_mark_t& m) {
    return fmt::format("line {} column {}", m.line + 1, m.column + 1);
}

std::size_t count_nodes(const Node& n) {
    std::size_t c = 1;
    if (const Sequence* s = n.if_sequence()) {
        for (const Node& e : *s)
            c += count_nodes(e);
    } else if (const Mapping* m = n.if_mapping()) {
        for (const auto& [k, v] : *m)
            c += count_nodes(k) + count_nodes(v);
    } else if (const Tagged* t = n.if_tagged()) {
        c += count_nodes(t->value);
    }
    return c;
}

int height(const Node& n) {
    int h = 0;
    if (const Sequence* s = n.if_sequence()) {
        for (const Node& e : *s)
            h = std::max(h, height(e));
        return h + 1;
    }
    if (const Mapping* m = n.if_mapping()) {
        for (const auto& [k, v] : *m)
            h = std::max({h, height(k), height(v)});
        return h + 1;
    }
    if (const Tagged* t = n.if_tagged())
        return height(t->value);
    return 0;
}

// A hash consistent with Node::operator==, for finding repeated keys in long mappings.
std::size_t hash_node(const Node& n) {
    std::size_t h = static_cast<std::size_t>(n.kind()) * 0x9E3779B97F4A7C15ull;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
    switch (n.kind()) {
        case Node::Kind::Null:
            break;
        case Node::Kind::Bool:
            mix(*n.if_bool());
            break;
        case Node::Kind::PosInt:
            mix(std::hash<std::uint64_t>{}(*n.if_pos_int()));
            break;
        case Node::Kind::NegInt:
            mix(std::hash<std::int64_t>{}(*n.if_neg_int()));
            break;
        case Node::Kind::Float: {
            double d = *n.if_float();
            mix(std::hash<double>{}(d == 0 ? 0.0 : d));  // 0.0 == -0.0
            break;
        }
        case Node::Kind::String:
            mix(std::hash<std::string>{}(*n.if_string()));
            break;
        case Node::Kind::Sequence:
            for (const Node& e : *n.if_sequence())
                mix(hash_node(e));
            break;
        case Node::Kind::Mapping:
            for (const auto& [k, v] : *n.if_mapping()) {
                mix(hash_node(k));
                mix(hash_node(v));
            }
            break;
        case Node::Kind::Tagged:
            mix(std::hash<std::string>{}(n.if_tagged()->tag));
            mix(hash_node(n.if_tagged()->value));
            break;
        case Node::Kind::BigInt:
            mix(std::hash<std::string>{}(*n.if_big_int()));
            break;
    }
    return h;
}

class Reader {
  public:
    explicit Reader(std::string_view text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { yaml_parser_delete(&parser_); }

    std::expected<Node, std::string> run() {
        Node root;
        if (!read_document(root))
            return std::unexpected(std::move(error_));
        return root;
    }

  private:
    struct Anchor {
        Node node;
        std::size_t nodes = 0;
        int height = 0;
    };

    yaml_parser_t parser_;
    std::string error_;
    std::unordered_map<std::string, Anchor> anchors_;
    std::size_t alias_nodes_ = 0;

    bool next(Event& ev) {
        if (!yaml_parser_parse(&parser_, ev.get()))
            return fail_from_parser();
        ev.set_live();
        return true;
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool fail_from_parser() {
        const char* problem = parser_.problem ? parser_.problem : "unknown error";
        if (parser_.error == YAML_READER_ERROR) {
            if (parser_.problem_value != -1) {
                return fail(fmt::format("{} (0x{:X}) at byte {}", problem, parser_.problem_value,
                                        parser_.problem_offset));
            }
            return fail(fmt::format("{} at byte {}", problem, parser_.problem_offset));
        }
        std::string msg = fmt::format("{} at {}", problem, place(parser_.problem_mark));
        if (parser_.context) {
            msg += fmt::format(", {} at {}", parser_.context, place(parser_.context_mark));
        }
        return fail(std::move(msg));
    }

    bool read_document(Node& root) {
        Event start;
        if (!next(start))
            return false;  // stream start
        Event doc;
        if (!next(doc))
            return false;
        if (doc->type == YAML_STREAM_END_EVENT)
            return true;  // empty text: null
        Event first;
        if (!next(first))
            return false;
        if (!read_node(first, 0, root))
            return false;
        Event doc_end;
        if (!next(doc_end))
            return false;
        Event after;
        if (!next(after))
            return false;
        if (after->type != YAML_STREAM_END_EVENT) {
            return fail(fmt::format("more than one document at {}", place(after->start_mark)));
        }
        return true;
    }

    bool read_node(Event& ev, int depth, Node& out) {
        switch (ev->type) {
            case YAML_ALIAS_EVENT:
                return read_alias(ev, depth, out);
            case YAML_SCALAR_EVENT:
                return read_scalar(ev, out);
            case YAML_SEQUENCE_START_EVENT:
                return read_sequence(ev, depth, out);
            case YAML_MAPPING_START_EVENT:
                return read_mapping(ev, depth, out);
            default:
                return fail(fmt::format("unexpected event at {}", place(ev->start_mark)));
        }
    }

    bool read_alias(Event& ev, int depth, Node& out) {
        const char* name = reinterpret_cast<const char*>(ev->data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
            return fail(fmt::format("unknown anchor `{}` at {}", name, place(ev->start_mark)));
        }
        const Anchor& a = it->second;
        alias_nodes_ += a.nodes;
        if (alias_nodes_ > kMaxAliasNodes) {
            return fail(
                fmt::format("aliases expand to too many nodes at {}", place(ev->start_mark)));
        }
        if (depth + a.height > json::kMaxDepth) {
            return fail(fmt::format("recursion limit exceeded at {}", place(ev->start_mark)));
        }
        out = a.node;
        return true;
    }

    void remember(const unsigned char* anchor, const Node& node) {
        if (!anchor)
            return;
        anchors_.insert_or_assign(reinterpret_cast<const char*>(anchor),
                                  Anchor{node, count_nodes(node), height(node)});
    }

    // Which of the core schema's tags names a scalar type; nullptr for no tag or "!".
    static std::string_view core_tag(const unsigned char* tag) {
        if (!tag)
            return {};
        std::string_view t(reinterpret_cast<const char*>(tag));
        if (t == "!")
            return {};
        if (t.starts_with(kTagPrefix))
            return t.substr(kTagPrefix.size());
        return t;  // a local or foreign tag, kept whole
    }

    bool read_scalar(Event& ev, Node& out) {
        const auto& sc = ev->data.scalar;
        std::string_view text(reinterpret_cast<const char*>(sc.value), sc.length);
        const char* raw_tag = reinterpret_cast<const char*>(sc.tag);
        bool plain = sc.style == YAML_PLAIN_SCALAR_STYLE;
        auto untagged = [&]() -> Node {
            if (plain && !raw_tag) {
                if (auto v = resolve_core(text))
                    return std::move(*v);
            }
            return Node::string(std::string(text));
        };
        if (!raw_tag || std::string_view(raw_tag) == "!") {
            out = untagged();
        } else if (std::string_view t(raw_tag); t.starts_with(kTagPrefix)) {
            std::string_view name = t.substr(kTagPrefix.size());
            auto mismatch = [&] {
                return fail(fmt::format("invalid value `{}` for tag !!{} at {}", text, name,
                                        place(ev->start_mark)));
            };
            if (name == "str") {
                out = Node::string(std::string(text));
            } else if (name == "null" || name == "bool" || name == "int" || name == "float") {
                std::optional<Node> v = resolve_core(text);
                if (!v)
                    return mismatch();
                Node::Kind k = v->kind();
                bool is_int =
                    k == Node::Kind::PosInt || k == Node::Kind::NegInt || k == Node::Kind::BigInt;
                if (name == "null" && k != Node::Kind::Null)
                    return mismatch();
                if (name == "bool" && k != Node::Kind::Bool)
                    return mismatch();
                if (name == "int" && !is_int)
                    return mismatch();
                if (name == "float") {
                    if (k == Node::Kind::PosInt)
                        v = Node::floating(static_cast<double>(*v->if_pos_int()));
                    else if (k == Node::Kind::NegInt)
                        v = Node::floating(static_cast<double>(*v->if_neg_int()));
                    else if (k == Node::Kind::BigInt)
                        v = Node::floating(detail::parse_float(*v->if_big_int()));
                    else if (k != Node::Kind::Float)
                        return mismatch();
                }
                out = std::move(*v);
            } else if (name == "seq" || name == "map") {
                return mismatch();
            } else {
                out = Node::tagged(std::string(t), Node::string(std::string(text)));
            }
        } else {
            // A local tag: the value inside resolves as if untagged.
            Node inner = plain ? resolve_core(text).value_or(Node::string(std::string(text)))
                               : Node::string(std::string(text));
            out = Node::tagged(std::string(raw_tag), std::move(inner));
        }
        remember(sc.anchor, out);
        return true;
    }

    // Applies a collection's tag: none, "!" and its own core tag leave it as is; another
    // core tag is an error; anything else wraps it.
    bool apply_collection_tag(const unsigned char* tag, std::string_view own,
                              const yaml_mark_t& mark, Node& out) {
        if (!tag)
            return true;
        std::string_view t(reinterpret_cast<const char*>(tag));
        if (t == "!")
            return true;
        if (t.starts_with(kTagPrefix)) {
            std::string_view name = t.substr(kTagPrefix.size());
            if (name == own)
                return true;
            if (name == "str" || name == "null" || name == "bool" || name == "int" ||
                name == "float" || name == "seq" || name == "map") {
                return fail(fmt::format("invalid tag !!{} for a {} at {}", name,
                                        own == "seq" ? "sequence" : "mapping", place(mark)));
            }
        }
        out = Node::tagged(std::string(t), std::move(out));
        return true;
    }

    bool read_sequence(Event& ev, int depth, Node& out) {
        if (depth + 1 > json::kMaxDepth) {
            return fail(fmt::format("recursion limit exceeded at {}", place(ev->start_mark)));
        }
        Sequence items;
        for (;;) {
            Event item;
            if (!next(item))
                return false;
            if (item->type == YAML_SEQUENCE_END_EVENT)
                break;
            if (!read_node(item, depth + 1, items.emplace_back()))
                return false;
        }
        out = Node::sequence(std::move(items));
        const auto& st = ev->data.sequence_start;
        if (!apply_collection_tag(st.tag, "seq", ev->start_mark, out))
            return false;
        remember(st.anchor, out);
        return true;
    }

    bool read_mapping(Event& ev, int depth, Node& out) {
        if (depth + 1 > json::kMaxDepth) {
            return fail(fmt::format("recursion limit exceeded at {}", place(ev->start_mark)));
        }
        Mapping entries;
        // Front matter mappings hold a few dozen keys; growing from one by doubling
        // would move every entry several times.
        entries.reserve(depth == 0 ? 32 : 4);
        // Built once a mapping is long enough that pairwise comparison would cost more.
        constexpr std::size_t kIndexFrom = 64;
        std::unordered_multimap<std::size_t, std::size_t> index;
        for (;;) {
            Event key_ev;
            if (!next(key_ev))
                return false;
            if (key_ev->type == YAML_MAPPING_END_EVENT)
                break;
            Node key;
            if (!read_node(key_ev, depth + 1, key))
                return false;

            bool repeated = false;
            if (entries.size() < kIndexFrom) {
                for (const auto& e : entries) {
                    if (e.first == key) {
                        repeated = true;
                        break;
                    }
                }
            } else {
                if (index.empty()) {
                    for (std::size_t i = 0; i < entries.size(); ++i) {
                        index.emplace(hash_node(entries[i].first), i);
                    }
                }
                std::size_t h = hash_node(key);
                auto [lo, hi] = index.equal_range(h);
                for (auto it = lo; it != hi; ++it) {
                    if (entries[it->second].first == key) {
                        repeated = true;
                        break;
                    }
                }
                if (!repeated)
                    index.emplace(h, entries.size());
            }
            if (repeated) {
                return fail(fmt::format("duplicated mapping key at {}", place(key_ev->start_mark)));
            }

            Event value_ev;
            if (!next(value_ev))
                return false;
            auto& entry = entries.emplace_back(std::move(key), Node());
            if (!read_node(value_ev, depth + 1, entry.second))
                return false;
        }
        out = Node::mapping(std::move(entries));
        const auto& st = ev->data.mapping_start;
        if (!apply_collection_tag(st.tag, "map", ev->start_mark, out))
            return false;
        remember(st.anchor, out);
        return true;
    }
};

}  // namespace

std::expected<Node, std::string> parse(std::string_view text) {
    return Reader(text).run();
}

}  // namespace kithward_core::yaml
