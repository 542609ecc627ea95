// The reader of one YAML document: libfyaml's events built into Nodes, with tags applied,
// aliases expanded within limits and repeated keys refused. libfyaml follows YAML 1.2 (a
// block text may start with a tab, for one), where libyaml reads YAML 1.1 and refuses
// some valid documents.
#include <libfyaml.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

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

// The long form of a "!!" tag; read_scalar and apply_collection_tag strip it to compare core names
// such as str, seq or map, and messages print the name back as "!!name".
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// Where an event starts, as 0-based line and column.
struct Mark {
    int line = 0;
    int column = 0;
};

std::string place(const Mark& m) {
    return fmt::format("line {} column {}", m.line + 1, m.column + 1);
}

// A null token or a null text both give an empty view; read_scalar, read_alias and remember copy
// the view into a std::string before keeping it.
std::string_view token_text(fy_token* t) {
    if (!t)
        return {};
    std::size_t len = 0;
    const char* p = fy_token_get_text(t, &len);
    return p ? std::string_view(p, len) : std::string_view();
}

// One parser event, freed with its parser's allocator when it goes out of scope.
class Event {
  public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    // A default-constructed Event holds nothing and frees nothing, so an Event that next() never
    // filled is safe to destroy on an early return.
    ~Event() {
        if (e_)
            fy_parser_event_free(parser_, e_);
    }
    // Each Event here is reset exactly once, right after construction, by Reader::next, and only
    // with a non-null event.
    void reset(fy_parser* parser, fy_event* e) {
        parser_ = parser;
        e_ = e;
    }
    // Like operator* and operator->, this reads e_ directly, so it is only called after next() has
    // succeeded for this Event.
    fy_event_type type() const { return e_->type; }
    const fy_event& operator*() const { return *e_; }
    const fy_event* operator->() const { return e_; }
    // Where the event's node starts: its anchor, tag or value, whichever comes first. An
    // anchor's, an alias's and a quoted text's token start after their "&", "*" or quote,
    // which stand on the same line.
    Mark start() const {
        // Slots are anchor, tag and value; events with fewer tokens leave the rest null and they
        // are skipped below.
        fy_token* candidates[3] = {nullptr, nullptr, nullptr};
        // How many columns to step back per slot: the anchor token starts after its "&" or "*",
        // and a quoted value's token starts after its quote.
        int back[3] = {1, 0, 0};
        switch (e_->type) {
            case FYET_SCALAR:
                candidates[0] = e_->scalar.anchor;
                candidates[1] = e_->scalar.tag;
                candidates[2] = e_->scalar.value;
                // Only a quoted value gets a step back; a plain value's token already starts at
                // its first character.
                if (fy_scalar_style style = fy_token_scalar_style(e_->scalar.value);
                    e_->scalar.value &&
                    (style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED))
                    back[2] = 1;
                break;
            case FYET_SEQUENCE_START:
                candidates[0] = e_->sequence_start.anchor;
                candidates[1] = e_->sequence_start.tag;
                candidates[2] = e_->sequence_start.sequence_start;
                break;
            case FYET_MAPPING_START:
                candidates[0] = e_->mapping_start.anchor;
                candidates[1] = e_->mapping_start.tag;
                candidates[2] = e_->mapping_start.mapping_start;
                break;
            case FYET_ALIAS:
                candidates[0] = e_->alias.anchor;
                break;
            case FYET_DOCUMENT_START:
                candidates[0] = e_->document_start.document_start;
                break;
            default:
                break;
        }
        // The earliest mark wins, by line first and then by column, so `&a !t x` on one line
        // reports the anchor's column.
        Mark best{INT32_MAX, INT32_MAX};
        bool found = false;
        for (int i = 0; i < 3; ++i) {
            const fy_mark* m = candidates[i] ? fy_token_start_mark(candidates[i]) : nullptr;
            if (!m)
                continue;
            // Clamping keeps a token at column 0, such as a document start, from giving column -1.
            Mark here{m->line, std::max(0, m->column - back[i])};
            if (!found || here.line < best.line ||
                (here.line == best.line && here.column < best.column))
                best = here;
            found = true;
        }
        return found ? best : Mark{};
    }

  private:
    fy_parser* parser_ = nullptr;
    fy_event* e_ = nullptr;
};

// Counts the node itself plus every descendant, keys included, and a tag wrapper counts as one
// more node: {a: [1, 2]} gives 1 + 1 + 1 + 2 = 5.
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

// Scalars have height 0, each collection level adds one and a tag adds none, so [[1]] has height
// 2; read_alias adds this to the alias's depth.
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
    // Seeding with the kind keeps values of different kinds apart, and mix folds each part in
    // turn, so the order of sequence items and mapping entries changes the hash.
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

// The first character that YAML does not allow in a stream (outside its printable set:
// control characters but tab and line breaks, U+FFFE and U+FFFF), with its place; libfyaml
// lets them through. Escaped in a double-quoted text they remain allowed.
std::optional<std::string> unprintable(std::string_view text) {
    // Line and column are 1-based and count characters: bytes of the form 10xxxxxx continue a
    // UTF-8 character and do not advance the column.
    int line = 1;
    int column = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // 0x110000 lies beyond every Unicode code point, so it marks "nothing found" for this
        // byte.
        std::uint32_t bad = 0x110000;
        // C0 controls other than tab, LF and CR, plus DEL, are refused as single bytes.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            bad = c;
        } else if (c == 0xC2 && i + 1 < text.size()) {
            auto d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9F && d != 0x85)
                bad = d;
        } else if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            bad = text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
        }
        if (bad != 0x110000) {
            return fmt::format("control characters are not allowed (0x{:X}) at line {} column {}",
                               bad, line, column);
        }
        // Only LF starts a new line here, so CRLF counts once and a lone CR does not move to the
        // next line.
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return std::nullopt;
}

// A libfyaml parser with its error collector. Making one costs about as much as reading a
// person's front matter, so each thread keeps one and uses it again after a clean read; a
// parser that met an error is thrown away with the errors it collected.
class Parser {
  public:
    // If the diagnostic object cannot be made, parser_ stays null and Reader::run reports "out of
    // memory".
    Parser() {
        // Reports are kept as text, never printed: the first error becomes the reader's
        // message. (Collecting them as objects instead leaks them in this libfyaml.)
        fy_diag_cfg diag_cfg;
        fy_diag_cfg_default(&diag_cfg);
        diag_cfg.fp = nullptr;
        // libfyaml keeps this pointer to reports_, which is why Parser cannot be copied and is
        // always held through a unique_ptr whose address stays fixed.
        diag_cfg.user = &reports_;
        diag_cfg.output_fn = [](fy_diag*, void* user, const char* text, std::size_t len) {
            static_cast<std::string*>(user)->append(text, len);
        };
        diag_cfg.colorize = false;
        diag_cfg.show_source = false;
        diag_ = fy_diag_create(&diag_cfg);
        if (!diag_)
            return;
        fy_parse_cfg cfg{};
        // Documents without a %YAML directive are read as version 1.2.
        cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 |
                                                    FYPCF_JSON_NONE);
        cfg.diag = diag_;
        parser_ = fy_parser_create(&cfg);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser() {
        if (parser_)
            fy_parser_destroy(parser_);
        if (diag_)
            fy_diag_unref(diag_);
    }
    // May be null when construction failed; Reader checks this before use.
    fy_parser* get() const { return parser_; }
    // What the parser reported since the last call, lines of "NAME:LINE:COLUMN: error: TEXT"
    // (1-based) with the source's lines between them.
    std::string take_reports() { return std::exchange(reports_, {}); }

  private:
    std::string reports_;
    fy_diag* diag_ = nullptr;
    fy_parser* parser_ = nullptr;
};

// The first error of libfyaml's reports as "TEXT at line L column C".
std::string first_error(std::string_view reports) {
    constexpr std::string_view kError = ": error: ";
    std::size_t at = reports.find(kError);
    if (at == std::string_view::npos)
        return "unexpected end of input";
    std::size_t end = reports.find('\n', at);
    std::string_view text = reports.substr(at + kError.size(), end == std::string_view::npos
                                                                   ? std::string_view::npos
                                                                   : end - at - kError.size());
    // The place stands before the error as ":LINE:COLUMN".
    std::string_view head = reports.substr(0, at);
    // Only the report line holding the error is searched, so colons in earlier source lines cannot
    // be taken for the place.
    std::size_t line_start = head.rfind('\n');
    head = line_start == std::string_view::npos ? head : head.substr(line_start + 1);
    std::size_t column_colon = head.rfind(':');
    std::size_t line_colon =
        column_colon == std::string_view::npos ? column_colon : head.rfind(':', column_colon - 1);
    // Without two colons before the error, the text is returned without a place.
    if (line_colon == std::string_view::npos)
        return std::string(text);
    return fmt::format("{} at line {} column {}", text,
                       head.substr(line_colon + 1, column_colon - line_colon - 1),
                       head.substr(column_colon + 1));
}

// Empty until a first clean read on this thread hands its parser back; parse takes it out while
// reading, so it is never shared.
thread_local std::unique_ptr<Parser> t_spare_parser;

class Reader {
  public:
    // parser_ also becomes null if libfyaml refuses the input, and run then reports "out of
    // memory".
    Reader(Parser& parser, std::string_view text) : owner_(parser), parser_(parser.get()) {
        if (parser_ && fy_parser_set_string(parser_, text.data(), text.size()) != 0)
            parser_ = nullptr;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // root starts as a default Node, which read_document leaves untouched for an empty text,
    // giving null.
    std::expected<Node, std::string> run() {
        if (!parser_)
            return std::unexpected(std::string("out of memory"));
        Node root;
        if (!read_document(root))
            return std::unexpected(std::move(error_));
        return root;
    }

  private:
    // Caches the subtree's size and height once, so each alias is checked against the limits
    // without walking its node again.
    struct Anchor {
        Node node;
        std::size_t nodes = 0;
        int height = 0;
    };

    Parser& owner_;
    fy_parser* parser_ = nullptr;
    std::string error_;
    // insert_or_assign lets a later anchor of the same name replace an earlier one, so an alias
    // takes the most recent definition.
    std::unordered_map<std::string, Anchor> anchors_;
    // A running total over the whole document: an anchor of 5 nodes aliased three times adds 15.
    std::size_t alias_nodes_ = 0;

    // A null event is always treated as a failure, since read_document stops at the stream end
    // before asking again.
    bool next(Event& ev) {
        fy_event* e = fy_parser_parse(parser_);
        if (!e)
            return fail_from_parser();
        ev.reset(parser_, e);
        return true;
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool fail_from_parser() { return fail(first_error(owner_.take_reports())); }

    bool read_document(Node& root) {
        Event start;
        if (!next(start))
            return false;  // stream start
        Event doc;
        if (!next(doc))
            return false;
        if (doc.type() == FYET_STREAM_END)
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
        if (after.type() != FYET_STREAM_END) {
            return fail(fmt::format("more than one document at {}", place(after.start())));
        }
        return true;
    }

    // depth is the nesting of the node's parent, 0 for the root; an event such as a document end
    // in a node's place fails here.
    bool read_node(Event& ev, int depth, Node& out) {
        switch (ev.type()) {
            case FYET_ALIAS:
                return read_alias(ev, depth, out);
            case FYET_SCALAR:
                return read_scalar(ev, out);
            case FYET_SEQUENCE_START:
                return read_sequence(ev, depth, out);
            case FYET_MAPPING_START:
                return read_mapping(ev, depth, out);
            default:
                return fail(fmt::format("unexpected event at {}", place(ev.start())));
        }
    }

    // Anchors are stored only after their node is complete, so a node cannot alias itself: `&a
    // [*a]` fails with an unknown anchor.
    bool read_alias(Event& ev, int depth, Node& out) {
        std::string name(token_text(ev->alias.anchor));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
            return fail(fmt::format("unknown anchor `{}` at {}", name, place(ev.start())));
        }
        const Anchor& a = it->second;
        alias_nodes_ += a.nodes;
        if (alias_nodes_ > kMaxAliasNodes) {
            return fail(fmt::format("aliases expand to too many nodes at {}", place(ev.start())));
        }
        // The alias's whole subtree lands at this depth, so an anchor of height 2 used at depth 3
        // counts as 5 against json::kMaxDepth.
        if (depth + a.height > json::kMaxDepth) {
            return fail(fmt::format("recursion limit exceeded at {}", place(ev.start())));
        }
        out = a.node;
        return true;
    }

    // Nodes without an anchor are not stored, and the stored node is the final one, tag included.
    void remember(fy_token* anchor, const Node& node) {
        if (!anchor)
            return;
        anchors_.insert_or_assign(std::string(token_text(anchor)),
                                  Anchor{node, count_nodes(node), height(node)});
    }

    bool read_scalar(Event& ev, Node& out) {
        const auto& sc = ev->scalar;
        std::string_view text = token_text(sc.value);
        std::string tag_text(token_text(sc.tag));
        const char* raw_tag = sc.tag ? tag_text.c_str() : nullptr;
        // A scalar with no value token is an empty plain one (a key with nothing after it).
        bool plain = !sc.value || fy_token_scalar_style(sc.value) == FYSS_PLAIN;
        // Only a plain scalar without a tag resolves by the core schema; a quoted one or one
        // tagged "!" stays a string, so `! 12` gives the string "12".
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
                                        place(ev.start())));
            };
            // !!str keeps any text as a string, so `!!str 12` is the string "12".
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
                // !!float also accepts integer forms and converts them: `!!float 3` gives 3.0, and
                // a BigInt goes through parse_float.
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
                // Other core-prefixed names, such as !!binary, keep the full tag around the text
                // as a string.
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
    bool apply_collection_tag(fy_token* tag, std::string_view own, const Mark& mark, Node& out) {
        if (!tag)
            return true;
        std::string_view t = token_text(tag);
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

    // The check counts this sequence's own level, so with depth 0 at the root the root sequence is
    // level 1.
    bool read_sequence(Event& ev, int depth, Node& out) {
        if (depth + 1 > json::kMaxDepth) {
            return fail(fmt::format("recursion limit exceeded at {}", place(ev.start())));
        }
        Sequence items;
        for (;;) {
            Event item;
            if (!next(item))
                return false;
            if (item.type() == FYET_SEQUENCE_END)
                break;
            // Each item is built in place at the end of items, and a failure inside it ends the
            // whole read.
            if (!read_node(item, depth + 1, items.emplace_back()))
                return false;
        }
        out = Node::sequence(std::move(items));
        const auto& st = ev->sequence_start;
        // The tag is applied after the items are read, so a tag error reports the sequence's
        // start.
        if (!apply_collection_tag(st.tag, "seq", ev.start(), out))
            return false;
        remember(st.anchor, out);
        return true;
    }

    // The same depth rule as read_sequence; keys and values both sit one level down.
    bool read_mapping(Event& ev, int depth, Node& out) {
        if (depth + 1 > json::kMaxDepth) {
            return fail(fmt::format("recursion limit exceeded at {}", place(ev.start())));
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
            if (key_ev.type() == FYET_MAPPING_END)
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
                // The index is built once, the first time the mapping reaches kIndexFrom entries,
                // and then grows one entry per new key.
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
                // entries.size() is the position the entry takes at emplace_back below.
                if (!repeated)
                    index.emplace(h, entries.size());
            }
            // The check runs before the value is read, so the message points at the repeated key's
            // own start.
            if (repeated) {
                return fail(fmt::format("duplicated mapping key at {}", place(key_ev.start())));
            }

            Event value_ev;
            if (!next(value_ev))
                return false;
            // The key is moved in once it is known to be new, and the value is read straight into
            // the entry.
            auto& entry = entries.emplace_back(std::move(key), Node());
            if (!read_node(value_ev, depth + 1, entry.second))
                return false;
        }
        out = Node::mapping(std::move(entries));
        const auto& st = ev->mapping_start;
        if (!apply_collection_tag(st.tag, "map", ev.start(), out))
            return false;
        remember(st.anchor, out);
        return true;
    }
};

}  // namespace

// Unprintable characters are refused before any parser is taken, so such a text never reaches
// libfyaml.
std::expected<Node, std::string> parse(std::string_view text) {
    if (auto bad = unprintable(text))
        return std::unexpected(std::move(*bad));
    std::unique_ptr<Parser> parser =
        t_spare_parser ? std::move(t_spare_parser) : std::make_unique<Parser>();
    parser->take_reports();  // a clean read's warnings
    std::expected<Node, std::string> result = Reader(*parser, text).run();
    // The parser goes back for reuse only after a successful read and a successful reset;
    // otherwise the unique_ptr destroys it here, and the next parse on this thread makes a new
    // one.
    if (result && fy_parser_reset(parser->get()) == 0)
        t_spare_parser = std::move(parser);
    return result;
}

}  // namespace kithward_core::yaml
