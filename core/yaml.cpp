/*
 * Parses one YAML document into a Node tree through libyaml's event parser, and writes a Node tree
 * back as block-style YAML text. Reader pulls events one at a time and recurses once per
 * collection. It resolves plain untagged scalars by the YAML 1.2 core schema, stores each anchor
 * with its node count and height so that aliases can be copied under limits on expansion and
 * depth, and rejects duplicate keys and a second document. Writer indents nested blocks by two
 * spaces and picks plain or double-quoted form for each string, quoting whenever the plain form
 * would read back as something else. parse, write and to_string are the entry points, and write
 * trims its partial output on failure.
 */
#include "core/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace kithward_core::yaml {

// ---- Node ----

TaggedBox::TaggedBox(Tagged t) : p_(std::make_unique<Tagged>(std::move(t))) {}
// The copy owns a fresh Tagged built from the other's, so changing one Node's tagged value never
// shows through another copy.
TaggedBox::TaggedBox(const TaggedBox& other) : p_(std::make_unique<Tagged>(*other.p_)) {}
TaggedBox& TaggedBox::operator=(const TaggedBox& other) {
    if (this != &other)
        p_ = std::make_unique<Tagged>(*other.p_);
    return *this;
}
TaggedBox::TaggedBox(TaggedBox&&) noexcept = default;
TaggedBox& TaggedBox::operator=(TaggedBox&&) noexcept = default;
TaggedBox::~TaggedBox() = default;

// Non-negative values go to the unsigned alternative (index 2) and negative ones to the signed
// alternative (index 3), so each number has exactly one form. This matters because operator==
// compares the variant index first: integer(0) and the 0 that resolve_core reads from "-0" are
// both unsigned 0 and compare equal.
Node Node::integer(std::int64_t v) {
    if (v >= 0)
        return Node(Data(std::in_place_index<2>, static_cast<std::uint64_t>(v)));
    return Node(Data(std::in_place_index<3>, v));
}

Node Node::tagged(std::string tag, Node value) {
    return Node(Data(std::in_place_index<8>, TaggedBox(Tagged{std::move(tag), std::move(value)})));
}

// Points into the boxed Tagged when the node holds index 8, and is null for every other kind.
const Tagged* Node::if_tagged() const {
    const TaggedBox* b = std::get_if<8>(&data_);
    return b ? &**b : nullptr;
}

Tagged* Node::if_tagged() {
    TaggedBox* b = std::get_if<8>(&data_);
    return b ? &**b : nullptr;
}

// A differing index means unequal even when the numbers agree, so PosInt 1 never equals Float 1.0.
// Float compares with ==, so a NaN never equals itself and 0.0 equals -0.0.
bool Node::operator==(const Node& other) const {
    if (data_.index() != other.data_.index())
        return false;
    switch (kind()) {
        case Kind::Null:
            return true;
        case Kind::Bool:
            return *if_bool() == *other.if_bool();
        case Kind::PosInt:
            return *if_pos_int() == *other.if_pos_int();
        case Kind::NegInt:
            return *if_neg_int() == *other.if_neg_int();
        case Kind::Float:
            return *if_float() == *other.if_float();
        case Kind::String:
            return *if_string() == *other.if_string();
        case Kind::Sequence:
            return *if_sequence() == *other.if_sequence();
        case Kind::Mapping:
            return *if_mapping() == *other.if_mapping();
        case Kind::Tagged:
            return *if_tagged() == *other.if_tagged();
    }
    return false;
}

// NaN and the infinities get YAML's spellings, e.g. -inf gives "-.inf", because a JSON number has
// no text for them; finite values reuse the JSON number text.
std::string float_text(double v) {
    if (std::isnan(v))
        return ".nan";
    if (std::isinf(v))
        return v < 0 ? "-.inf" : ".inf";
    return json::Number::from_double(v).text();
}

namespace {

// ---- Core schema resolution of plain scalars ----

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for any character that is no digit in `base`, e.g. '9' in base 8 (9 is not below 8) or
// 'g' in base 16. Upper- and lower-case hex letters count alike.
int digit_value(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d < base ? d : -1;
}

// Digits of `s` in `base`, all of them; nullopt on an empty text, a stray character or
// a value beyond 64 bits.
std::optional<std::uint64_t> parse_magnitude(std::string_view s, int base) {
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = digit_value(c, base);
        if (d < 0)
            return std::nullopt;
        // Tests v * base + d <= UINT64_MAX without overflowing. In base 10 with v =
        // 1844674407370955161, d = 5 passes (the bound is exactly v) and yields UINT64_MAX, while
        // d = 6 lowers the bound to 1844674407370955160 and fails.
        if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
            return std::nullopt;
        }
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    return v;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool matches_float(std::string_view s) {
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '-' || s[i] == '+'))
        ++i;
    std::size_t int_digits = 0;
    while (i < n && is_digit(s[i]))
        ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        std::size_t frac_digits = 0;
        while (i < n && is_digit(s[i]))
            ++i, ++frac_digits;
        // A dot with no digit on either side, as in "." or "-.", is no float; "1." and ".5" are.
        if (int_digits == 0 && frac_digits == 0)
            return false;
    } else if (int_digits == 0) {
        return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+'))
            ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(s[i]))
            ++i, ++exp_digits;
        // An exponent needs digits: "1e" and "1e+" are rejected.
        if (exp_digits == 0)
            return false;
    }
    // Any trailing character rejects the whole text, e.g. "1.5x".
    return i == n;
}

// `s` matches matches_float(). Values beyond binary64 become infinities, values too
// small for it zeros, as a YAML loader reads them.
double parse_float(std::string_view s) {
    if (s[0] == '+')
        s.remove_prefix(1);  // from_chars takes no "+"
    // A conversion that yields nothing becomes 0.0.
    return text::decimal_to_double(s).value_or(0.0);
}

// The value of a plain scalar under the YAML 1.2 core schema; nullopt for a string.
std::optional<Node> resolve_core(std::string_view s) {
    // An empty plain scalar, as after "key:" with nothing following, is null.
    if (s.empty())
        return Node();
    // Only these first characters can begin a null, boolean or number, so every other text, such
    // as "yes" or "abc", is a string at once.
    switch (s[0]) {
        case '~':
            // "~" alone is null; "~x" is a string.
            if (s.size() == 1)
                return Node();
            return std::nullopt;
        case 'n':
        case 'N':
            // Only these three spellings count, so "nULL" stays a string.
            if (s == "null" || s == "Null" || s == "NULL")
                return Node();
            return std::nullopt;
        case 't':
        case 'T':
            if (s == "true" || s == "True" || s == "TRUE")
                return Node::boolean(true);
            return std::nullopt;
        case 'f':
        case 'F':
            if (s == "false" || s == "False" || s == "FALSE")
                return Node::boolean(false);
            return std::nullopt;
        case '.':
        case '+':
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            break;
        default:
            return std::nullopt;
    }
    // NaN takes no sign: "-.nan" matches none of the later forms and stays a string.
    if (s == ".nan" || s == ".NaN" || s == ".NAN")
        return Node::floating(std::nan(""));
    {
        std::string_view t = s;
        bool negative = false;
        if (t[0] == '-' || t[0] == '+') {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        // Matches ".inf", "+.inf", "-.Inf" and the like.
        if (t == ".inf" || t == ".Inf" || t == ".INF") {
            return Node::floating(negative ? -HUGE_VAL : HUGE_VAL);
        }
    }
    // Only lower-case "0x" and "0o" with no sign and at least one digit after them, e.g. "0x1F"
    // gives 31 and "0o17" gives 15. "0X1F", "-0x1" and a bare "0x" fall through to the float test,
    // fail it and stay strings.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        // Beyond 64 bits a hexadecimal or octal text has no number to become; it stays a
        // string, which a writer then quotes only if needed.
        auto v = parse_magnitude(s.substr(2), s[1] == 'x' ? 16 : 8);
        if (!v)
            return std::nullopt;
        return Node::integer(*v);
    }
    {
        std::string_view t = s;
        bool negative = false;
        if (t[0] == '-' || t[0] == '+') {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        // A sign is optional and leading zeros are allowed, so "007" gives 7 and "+7" gives 7. A
        // lone "-" leaves `t` empty and ends up a string.
        bool all_digits = !t.empty();
        for (char c : t) {
            if (!is_digit(c)) {
                all_digits = false;
                break;
            }
        }
        if (all_digits) {
            // A decimal integer beyond 64 bits reads as the float it approximates.
            if (auto m = parse_magnitude(t, 10)) {
                if (!negative)
                    return Node::integer(*m);
                // The magnitude may reach 2^63: for "-9223372036854775808", 0 - m wraps in
                // unsigned arithmetic to 2^63, which converts to INT64_MIN. "-0" gives unsigned 0.
                if (*m <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                    return Node::integer(static_cast<std::int64_t>(0 - *m));
                }
            }
            // Also reached by a negative magnitude past 2^63 that still fits 64 bits, e.g.
            // "-9223372036854775809" becomes a float.
            return Node::floating(parse_float(s));
        }
    }
    // Whatever remains numeric is a float in forms such as "1.5", ".5", "1e3" or "-2.5E-3".
    if (matches_float(s))
        return Node::floating(parse_float(s));
    return std::nullopt;
}

// YAML 1.1 loaders read these as booleans; the writer quotes them so files stay
// unambiguous for other tools, though this reader takes them as strings.
bool is_yaml11_bool(std::string_view s) {
    static constexpr std::string_view kWords[] = {
        "y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
        "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF",
    };
    for (std::string_view w : kWords) {
        if (s == w)
            return true;
    }
    return false;
}

// ---- Reader ----

// Nodes that alias expansion may add to one document; a few nested aliases could
// otherwise multiply a small input into billions of nodes.
constexpr std::size_t kMaxAliasNodes = 100'000;

// The "!!" handle expands to this prefix in libyaml's tags, so "!!str" arrives as
// "tag:yaml.org,2002:str".
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// Owns one libyaml event. It frees the event only after set_live, so an event that a failed parse
// never filled is not deleted.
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

// libyaml marks count from zero; messages count from one.
std::string place(const yaml_mark_t& m) {
    return fmt::format("line {} column {}", m.line + 1, m.column + 1);
}

// Counts every node, keys included: {a: [1, 2]} counts the mapping, key a, the sequence and its
// two items, 5 in all.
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

// Scalars have height 0 and each collection adds 1, while a tag wrapper adds nothing: [[1]] has
// height 2, matching the depth that read_sequence would charge for the same nesting.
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
    // Each case hashes only what operator== compares, so equal nodes always hash equal; the kind
    // factor above keeps equal numbers of different kinds apart.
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
    }
    return h;
}

// libyaml reads straight from `text`, which must outlive the Reader; parse keeps it alive for the
// whole run. The encoding is fixed as UTF-8 instead of being detected from the bytes.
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

    // `root` starts as null, and read_document leaves it so for an empty text.
    std::expected<Node, std::string> run() {
        Node root;
        if (!read_document(root))
            return std::unexpected(std::move(error_));
        return root;
    }

  private:
    // The node count and height are worked out once, when the anchor is defined, so each alias
    // costs no walk of the copied tree.
    struct Anchor {
        Node node;
        std::size_t nodes = 0;
        int height = 0;
    };

    yaml_parser_t parser_;
    std::string error_;
    // Redefining an anchor name replaces the entry, so later aliases get the latest definition.
    std::unordered_map<std::string, Anchor> anchors_;
    // The running total, across the whole document, of nodes that aliases have copied.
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

    // Reader errors (bad bytes or encoding) give a byte offset, plus the offending value in hex
    // when libyaml names one. Scanner and parser errors give a line and column, followed by the
    // context libyaml reports with its own place.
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

    // Expects stream start, document start, one root node, document end, and then the stream end.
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
        // Text after the first document, such as a second "---" section, brings a new document
        // start here instead of the stream end.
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

    // An anchor is remembered only once its node is complete, so an alias inside its own anchor's
    // collection is reported as an unknown anchor.
    bool read_alias(Event& ev, int depth, Node& out) {
        const char* name = reinterpret_cast<const char*>(ev->data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
            return fail(fmt::format("unknown anchor `{}` at {}", name, place(ev->start_mark)));
        }
        const Anchor& a = it->second;
        // The copy is charged before the check: an anchor of 1000 nodes aliased 101 times reaches
        // 101000 and fails at the 101st alias.
        alias_nodes_ += a.nodes;
        if (alias_nodes_ > kMaxAliasNodes) {
            return fail(
                fmt::format("aliases expand to too many nodes at {}", place(ev->start_mark)));
        }
        // An alias at depth 5 of an anchor with height 3 reaches depth 8, just as if the copy had
        // been written out in full.
        if (depth + a.height > json::kMaxDepth) {
            return fail(fmt::format("recursion limit exceeded at {}", place(ev->start_mark)));
        }
        out = a.node;
        return true;
    }

    // No anchor means nothing to keep; the node is stored in its final form, after its tag has
    // been applied.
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
            // Only plain scalars with no tag at all resolve, so quoted "true" stays a string, and
            // so does "! 12", because "!" counts as a tag here.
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
                bool is_int = k == Node::Kind::PosInt || k == Node::Kind::NegInt;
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
                    else if (k != Node::Kind::Float)
                        return mismatch();
                }
                out = std::move(*v);
            } else if (name == "seq" || name == "map") {
                return mismatch();
            } else {
                // Other tags under the prefix, e.g. !!binary, keep the full tag and wrap the text
                // as a string.
                out = Node::tagged(std::string(t), Node::string(std::string(text)));
            }
        } else {
            // A local tag: the value inside resolves as if untagged.
            Node inner = plain ? resolve_core(text).value_or(Node::string(std::string(text)))
                               : Node::string(std::string(text));
            // E.g. "!color 12" becomes Tagged{"!color", PosInt 12}, while a quoted value stays a
            // string inside.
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
            // E.g. "!!str [1]" or "!!map [1, 2]" is an error.
            if (name == "str" || name == "null" || name == "bool" || name == "int" ||
                name == "float" || name == "seq" || name == "map") {
                return fail(fmt::format("invalid tag !!{} for a {} at {}", name,
                                        own == "seq" ? "sequence" : "mapping", place(mark)));
            }
        }
        // E.g. "!set {a: null}" becomes Tagged{"!set", mapping}.
        out = Node::tagged(std::string(t), std::move(out));
        return true;
    }

    // The root collection is at depth 1, and each nesting adds one up to json::kMaxDepth. On
    // failure the partly read items are dropped and `out` is left unset.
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
        // The tag and anchor are applied only after all items are read, so an alias gets the
        // tagged form.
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
        // Maps a key's hash to its position in `entries`.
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
                // Built once, when the 65th key arrives (64 entries), from every existing key;
                // later keys are added as they come.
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
            // Keys compare as Node values: 1 and 01 both read as PosInt 1 and clash, while quoted
            // "1" and plain 1 do not.
            if (repeated) {
                return fail(fmt::format("duplicated mapping key at {}", place(key_ev->start_mark)));
            }

            Event value_ev;
            if (!next(value_ev))
                return false;
            // The key goes in before its value is read, so the value is parsed in place.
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

// ---- Writer ----

// Characters that may not start a plain scalar.
constexpr bool is_indicator(char c) {
    switch (c) {
        case '-':
        case '?':
        case ':':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '#':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
            return true;
        default:
            return false;
    }
}

using text::next_code_point;

// Characters that must be escaped: libyaml refuses the non-printable ones in any
// scalar, and reads U+0085, U+2028 and U+2029 as line breaks.
constexpr bool needs_escape(char32_t cp) {
    if (cp < 0x20)
        return true;
    if (cp >= 0x7F && cp <= 0x9F)
        return true;
    return cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

enum class Style { Plain, Quoted };

std::expected<Style, std::string> choose_style(std::string_view s) {
    // E.g. "- a", " x", "x:" and "..." must be quoted; so must the empty string, which would
    // otherwise write nothing.
    bool quote = s.empty() || is_indicator(s[0]) || s[0] == ' ' || s.back() == ' ' ||
                 s.back() == ':' || s.starts_with("...");
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Printable ASCII takes the fast path; everything else is decoded as UTF-8.
        if (c >= 0x20 && c < 0x7F) {
            // ": " starts a value and " #" a comment in the middle of a plain scalar.
            if ((c == ':' && i + 1 < s.size() && s[i + 1] == ' ') ||
                (c == '#' && i > 0 && s[i - 1] == ' ')) {
                quote = true;
            }
            ++i;
            continue;
        }
        std::size_t at = i;
        auto cp = next_code_point(s, i);
        // Invalid UTF-8 fails the whole write, naming the byte where the bad sequence starts.
        if (!cp)
            return std::unexpected(fmt::format("string is not UTF-8 at byte {}", at));
        if (needs_escape(*cp))
            quote = true;
    }
    // Text that would read back as another type is quoted: "true", "12", "1e3", "null", and "yes"
    // for YAML 1.1 readers.
    if (!quote && (resolve_core(s) || is_yaml11_bool(s)))
        quote = true;
    return quote ? Style::Quoted : Style::Plain;
}

void write_quoted(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('"');
    // Start of the pending run of bytes that need no escape; each run is copied in one append when
    // an escape interrupts it or the string ends.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        std::size_t at = i;
        char32_t cp = c < 0x80 ? (++i, c) : *next_code_point(s, i);  // validated by choose_style
        // Multi-byte characters that need no escape, such as "é", stay in the run as their UTF-8
        // bytes.
        if (cp != '"' && cp != '\\' && !needs_escape(cp))
            continue;
        out.append(s.data() + run, at - run);
        run = i;
        switch (cp) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case 0x00:
                out.append("\\0");
                break;
            case 0x07:
                out.append("\\a");
                break;
            case 0x08:
                out.append("\\b");
                break;
            case 0x09:
                out.append("\\t");
                break;
            case 0x0A:
                out.append("\\n");
                break;
            case 0x0B:
                out.append("\\v");
                break;
            case 0x0C:
                out.append("\\f");
                break;
            case 0x0D:
                out.append("\\r");
                break;
            case 0x1B:
                out.append("\\e");
                break;
            case 0x85:
                out.append("\\N");
                break;
            case 0x2028:
                out.append("\\L");
                break;
            case 0x2029:
                out.append("\\P");
                break;
            default:
                if (cp <= 0xFF) {
                    char esc[4] = {'\\', 'x', kHex[cp >> 4], kHex[cp & 0xF]};
                    out.append(esc, sizeof esc);
                } else {
                    char esc[6] = {'\\',
                                   'u',
                                   kHex[(cp >> 12) & 0xF],
                                   kHex[(cp >> 8) & 0xF],
                                   kHex[(cp >> 4) & 0xF],
                                   kHex[cp & 0xF]};
                    out.append(esc, sizeof esc);
                }
                break;
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// libyaml gives up on an implicit key longer than 1024 characters; longer keys are
// written in the explicit "? key" form.
constexpr std::size_t kMaxImplicitKey = 1000;

// Appends to the caller's string. On failure `error` holds the message, and the text already
// appended is left for write to trim.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    // A non-empty collection is written as a block; anything else, empty collections included,
    // goes on one line, so [] gives "[]\n" and {a: 1} gives "a: 1\n".
    bool root(const Node& n) {
        if (is_block(n)) {
            if (const Mapping* m = n.if_mapping())
                return mapping(*m, 0, false);
            return sequence(*n.if_sequence(), 0, false);
        }
        if (!scalar(n))
            return false;
        out_.push_back('\n');
        return true;
    }

    std::string error;

  private:
    std::string& out_;

    // Empty collections have no block form and are written in flow form, "[]" or "{}", by scalar.
    static bool is_block(const Node& n) {
        if (const Mapping* m = n.if_mapping())
            return !m->empty();
        if (const Sequence* s = n.if_sequence())
            return !s->empty();
        return false;
    }

    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }

    void indent(int n) { out_.append(static_cast<std::size_t>(n), ' '); }

    // A scalar or an empty collection, on the current line.
    bool scalar(const Node& n) {
        switch (n.kind()) {
            case Node::Kind::Null:
                out_.append("null");
                return true;
            case Node::Kind::Bool:
                out_.append(*n.if_bool() ? "true" : "false");
                return true;
            case Node::Kind::PosInt:
                fmt::format_to(std::back_inserter(out_), "{}", *n.if_pos_int());
                return true;
            case Node::Kind::NegInt:
                fmt::format_to(std::back_inserter(out_), "{}", *n.if_neg_int());
                return true;
            case Node::Kind::Float:
                out_.append(float_text(*n.if_float()));
                return true;
            case Node::Kind::String: {
                const std::string& s = *n.if_string();
                auto style = choose_style(s);
                if (!style)
                    return fail(std::move(style.error()));
                if (*style == Style::Plain)
                    out_.append(s);
                else
                    write_quoted(out_, s);
                return true;
            }
            case Node::Kind::Sequence:
                out_.append("[]");
                return true;
            case Node::Kind::Mapping:
                out_.append("{}");
                return true;
            case Node::Kind::Tagged:
                // Values that parse wraps in a tag cannot be written back.
                return fail("tagged values cannot be written");
        }
        return false;
    }

    // The part after "key:" or "- ": a scalar on the same line, or a block collection on
    // the following lines at `indent`.
    bool value_after_colon(const Node& v, int ind) {
        if (!is_block(v)) {
            out_.push_back(' ');
            if (!scalar(v))
                return false;
            out_.push_back('\n');
            return true;
        }
        out_.push_back('\n');
        if (const Mapping* m = v.if_mapping())
            return mapping(*m, ind, false);
        return sequence(*v.if_sequence(), ind, false);
    }

    // `inline_first`: the first entry continues a line that "- " already began.
    bool mapping(const Mapping& m, int ind, bool inline_first) {
        bool first = true;
        for (const auto& [k, v] : m) {
            // When `inline_first` is set, the first entry follows the "- " already on the line,
            // and only later entries are indented.
            if (!(first && inline_first))
                indent(ind);
            first = false;
            // Any collection key is refused, empty ones included.
            if (k.if_sequence() || k.if_mapping()) {
                return fail("a mapping key must be a scalar");
            }
            std::size_t key_at = out_.size();
            if (!scalar(k))
                return false;
            // The key's length is measured as written, quotes and escapes included. A longer key
            // is rewritten as "? key", with ":" starting the next line at the same indent.
            if (out_.size() - key_at > kMaxImplicitKey) {
                out_.insert(key_at, "? ");
                out_.push_back('\n');
                indent(ind);
            }
            out_.push_back(':');
            if (!value_after_colon(v, ind + 2))
                return false;
        }
        return true;
    }

    bool sequence(const Sequence& s, int ind, bool inline_first) {
        bool first = true;
        for (const Node& item : s) {
            if (!(first && inline_first))
                indent(ind);
            first = false;
            out_.append("- ");
            // A non-empty collection item starts on the dash's line: [{a: 1, b: 2}] gives "- a:
            // 1\n  b: 2\n" and [[1, 2]] gives "- - 1\n  - 2\n".
            if (const Mapping* m = item.if_mapping(); m && !m->empty()) {
                if (!mapping(*m, ind + 2, true))
                    return false;
            } else if (const Sequence* q = item.if_sequence(); q && !q->empty()) {
                if (!sequence(*q, ind + 2, true))
                    return false;
            } else {
                if (!scalar(item))
                    return false;
                out_.push_back('\n');
            }
        }
        return true;
    }
};

}  // namespace

// Reads exactly one document; empty text gives null.
std::expected<Node, std::string> parse(std::string_view text) {
    return Reader(text).run();
}

// Appends to `out`. On failure it cuts `out` back to its length at the start, so only the text it
// already held remains.
std::expected<void, std::string> write(std::string& out, const Node& node) {
    std::size_t start = out.size();
    Writer w(out);
    if (!w.root(node)) {
        out.resize(start);
        return std::unexpected(std::move(w.error));
    }
    return {};
}

// Writes into a fresh string, so the result holds only this node's text.
std::expected<std::string, std::string> to_string(const Node& node) {
    std::string out;
    KW_TRY(write(out, node));
    return out;
}

}  // namespace kithward_core::yaml
