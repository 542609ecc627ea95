// YAML values for Markdown front matter: a reader of one YAML 1.2 document (core schema)
// built on libfyaml's event parser, and a small writer for block mappings and sequences of
// scalars that writes non-ASCII text as raw UTF-8. Every string the writer emits reads
// back through the reader as the same string. Nodes are plain values; the functions keep
// no shared state and may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kithward_core::yaml {

class Node;
struct Tagged;
using Sequence = std::vector<Node>;
// Entries in document order; the reader never produces two equal keys.
using Mapping = std::vector<std::pair<Node, Node>>;

// Owns one Tagged value and copies it deeply, so Node stays a plain value type.
class TaggedBox {
  public:
    explicit TaggedBox(Tagged t);
    TaggedBox(const TaggedBox& other);
    TaggedBox(TaggedBox&&) noexcept;
    TaggedBox& operator=(const TaggedBox& other);
    TaggedBox& operator=(TaggedBox&&) noexcept;
    ~TaggedBox();

    const Tagged& operator*() const { return *p_; }
    Tagged& operator*() { return *p_; }
    const Tagged* operator->() const { return p_.get(); }
    Tagged* operator->() { return p_.get(); }

  private:
    std::unique_ptr<Tagged> p_;
};

class Node {
  public:
    // An integer is held as NegInt when below zero and as PosInt otherwise, so that each
    // integer value has exactly one representation. A decimal integer beyond 64 bits is
    // BigInt, its text as written: it has no exact value here, and reading it as the float
    // it approximates would change it silently.
    enum class Kind : std::uint8_t {
        Null,
        Bool,
        PosInt,
        NegInt,
        Float,
        String,
        Sequence,
        Mapping,
        Tagged,
        BigInt
    };

    Node() = default;
    static Node boolean(bool b) { return Node(Data(std::in_place_index<1>, b)); }
    static Node integer(std::int64_t v);
    static Node integer(std::uint64_t v) { return Node(Data(std::in_place_index<2>, v)); }
    static Node floating(double v) { return Node(Data(std::in_place_index<4>, v)); }
    static Node string(std::string s) { return Node(Data(std::in_place_index<5>, std::move(s))); }
    static Node sequence(Sequence s) { return Node(Data(std::in_place_index<6>, std::move(s))); }
    static Node mapping(Mapping m) { return Node(Data(std::in_place_index<7>, std::move(m))); }
    // `text`: the integer as written ("-123456789012345678901234", a "+" kept).
    static Node big_integer(std::string text) {
        return Node(Data(std::in_place_index<9>, BigText{std::move(text)}));
    }
    // `tag` as the reader resolves it: "!local" or a full URI such as "tag:example.com,2024:x".
    static Node tagged(std::string tag, Node value);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }

    // Typed access: nullptr when the node has another kind.
    const bool* if_bool() const { return std::get_if<1>(&data_); }
    const std::uint64_t* if_pos_int() const { return std::get_if<2>(&data_); }
    const std::int64_t* if_neg_int() const { return std::get_if<3>(&data_); }
    const double* if_float() const { return std::get_if<4>(&data_); }
    const std::string* if_string() const { return std::get_if<5>(&data_); }
    std::string* if_string() { return std::get_if<5>(&data_); }
    const Sequence* if_sequence() const { return std::get_if<6>(&data_); }
    Sequence* if_sequence() { return std::get_if<6>(&data_); }
    const Mapping* if_mapping() const { return std::get_if<7>(&data_); }
    Mapping* if_mapping() { return std::get_if<7>(&data_); }
    const Tagged* if_tagged() const;
    Tagged* if_tagged();
    const std::string* if_big_int() const {
        const BigText* big = std::get_if<9>(&data_);
        return big != nullptr ? &big->text : nullptr;
    }

    // Deep equality. Floats compare by value (so NaN equals nothing), tags by text.
    bool operator==(const Node& other) const;

  private:
    // Its own type, so that the variant tells it from a String.
    struct BigText {
        std::string text;
    };
    using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                              std::string, Sequence, Mapping, TaggedBox, BigText>;
    explicit Node(Data d) : data_(std::move(d)) {}
    Data data_;
};

struct Tagged {
    std::string tag;
    Node value;
    bool operator==(const Tagged&) const = default;
};

// The YAML text of a float: ".inf", "-.inf", ".nan", otherwise the shortest decimal
// form that reads back to the same value, always with a fraction or exponent ("1.5",
// "100.0", "1e100").
std::string float_text(double v);

// Reads one YAML document. Plain scalars resolve by the YAML 1.2 core schema; quoted and
// block scalars are strings; "!!str", "!!int", "!!float", "!!bool", "!!null" and "!"
// force a type, any other tag is kept as a Tagged node. Aliases are expanded by copying,
// within fixed limits. Empty input is null. Fails with a message that names the line and
// column (1-based) of the fault: a syntax error, a repeated mapping key, a
// second document, an unknown alias, a value that does not fit its tag, or input that
// nests or expands too far.
std::expected<Node, std::string> parse(std::string_view text);

// Appends the YAML text of `node`: block mappings and sequences indented by two spaces,
// "{}" and "[]" for empty collections, plain scalars where they read back unchanged and
// double-quoted ones otherwise. The text ends with a line feed and has no document
// markers. Fails (appending nothing) on a string that is not UTF-8, a tagged node, or
// a mapping key that is a collection.
std::expected<void, std::string> write(std::string& out, const Node& node);
std::expected<std::string, std::string> to_string(const Node& node);

}  // namespace kithward_core::yaml
