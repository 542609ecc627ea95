// The program's one JSON value. Numbers keep the text they were written with (the
// workspace format needs 1.50 to stay 1.50 and a 20-digit integer to stay as written).
// Objects come in two shapes:
//   - Object: members ordered by the bytes of their keys, unique keys. Parsing produces it
//     (a repeated key keeps its last value), and entity files are written from it.
//   - Record: entries in insertion order, repeats allowed. Command replies are built as
//     records so their keys stand in declaration order; parse_ordered() produces records
//     so that typed readers of text can refuse a repeated key.
// Values are plain data: move and copy them between threads freely. Object keys may share
// immutable interned texts, made safely on any thread (core/json/key.hpp); strings and
// numbers hold their texts as json::String (core/json/string.hpp), and a Record lies behind
// a pointer, so that a value takes 32 bytes: an open workspace holds millions of them.
// The module: the value types in json.cpp, object keys in key.cpp, texts in string.cpp,
// the reader in reader.cpp (its machine in parser.hpp), the writer in writer.cpp, the one
// reader of a struct's fields in struct_reader.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>  // kept for includers that took std::map from here
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/key.hpp"
#include "core/json/string.hpp"

namespace kithward_core::json {

class Value;

// A JSON number kept as its text. The text is valid RFC 8259 number grammar when it
// comes from the parser or from the constructors below.
class Number {
  public:
    Number() : text_("0") {}
    // The caller guarantees that `text` is RFC 8259 number grammar.
    static Number from_text(std::string_view text) { return Number(String(text)); }
    static Number from_int(std::int64_t v);
    static Number from_uint(std::uint64_t v);
    // Shortest text that reads back to the same binary64 value, always with a fraction
    // or an exponent ("1.5", "100.0", "1e100"). The value must be finite.
    static Number from_double(double v);

    const String& text() const { return text_; }
    // A number is a float when its text holds a full stop, e or E.
    bool is_integer() const;
    std::optional<std::int64_t> as_i64() const;
    std::optional<std::uint64_t> as_u64() const;
    // Any number as binary64; nullopt when the text does not read as a finite value.
    std::optional<double> as_double() const;

    bool operator==(const Number&) const = default;

  private:
    explicit Number(String text) : text_(std::move(text)) {}
    String text_;
};

using Array = std::vector<Value>;

// Members with unique keys in the byte order of the keys, read like a std::map with
// heterogeneous lookup (find, at, operator[], emplace, insert_or_assign, erase, iteration
// in key order). An open workspace holds a few hundred thousand decoded objects, so the
// members sit in one sorted array: one block per object instead of a tree node per member,
// each member a Key of eight bytes (core/json/key.hpp) beside its value.
// Unlike a map, inserting or erasing moves members: iterators, pointers and references
// into an object are invalidated by any insertion or erasure. A key must not be changed
// through an iterator (the order is the object's invariant).
class Object {
  public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using size_type = std::size_t;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;
    using reverse_iterator = std::vector<value_type>::reverse_iterator;
    using const_reverse_iterator = std::vector<value_type>::const_reverse_iterator;

    Object() = default;
    // As a map built from the list: the first of a repeated key stays.
    Object(std::initializer_list<value_type> members);
    // Members in any order, repeats allowed: the last of a repeated key stays, as in a
    // parsed text. Held without spare capacity.
    static Object from_members(std::vector<value_type> members);

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    const_iterator cbegin() const;
    const_iterator cend() const;
    reverse_iterator rbegin();
    reverse_iterator rend();
    const_reverse_iterator rbegin() const;
    const_reverse_iterator rend() const;

    size_type size() const;
    bool empty() const;
    void clear();
    void reserve(size_type n);
    // Gives back spare capacity left by erasures or growth.
    void shrink_to_fit();

    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    // The first member whose key is not less than `key`.
    iterator lower_bound(std::string_view key);
    const_iterator lower_bound(std::string_view key) const;
    bool contains(std::string_view key) const;
    size_type count(std::string_view key) const;
    // Throws std::out_of_range when the key is absent, as std::map::at does.
    Value& at(std::string_view key);
    const Value& at(std::string_view key) const;

    // The member under `key`, inserted as null when absent.
    template <typename K>
    Value& operator[](K&& key);
    // Insert when absent; an existing member is left as it is.
    template <typename K, typename... Args>
    std::pair<iterator, bool> emplace(K&& key, Args&&... args);
    template <typename K, typename... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args);
    std::pair<iterator, bool> insert(value_type member);
    template <typename K, typename V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value);

    size_type erase(std::string_view key);
    iterator erase(const_iterator pos);
    iterator erase(const_iterator first, const_iterator last);
    // Removes the member under `key` and answers its value; nullopt when absent.
    std::optional<Value> take(std::string_view key);

    void swap(Object& other) noexcept;
    bool operator==(const Object& other) const;

  private:
    std::vector<value_type> members_;
};

// Keys in insertion order. `line`/`column` is where parse_ordered() found the closing
// brace (0 when built in code), so readers of text can say where a fault is.
struct Record {
    std::vector<std::pair<std::string, Value>> entries;
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    Record& add(std::string key, Value value);
    bool operator==(const Record&) const;
};

enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object, Record };

namespace detail {
// A Record behind a pointer: records are command replies and texts read in order, rare
// beside the documents' objects, and a record held in place would make every value bigger.
// Copies are deep. A box left empty by a move reads as an empty record.
class RecordBox {
  public:
    explicit RecordBox(Record r);
    RecordBox(const RecordBox& other);
    RecordBox(RecordBox&&) noexcept = default;
    RecordBox& operator=(const RecordBox& other);
    RecordBox& operator=(RecordBox&&) noexcept = default;
    ~RecordBox();

    const Record* get() const;
    Record* get();
    bool operator==(const RecordBox& other) const;

  private:
    std::unique_ptr<Record> record_;
};
}  // namespace detail

class Value {
  public:
    Value() noexcept { set_type(Type::Null); }
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool b) noexcept {
        ::new (static_cast<void*>(raw_)) bool(b);
        set_type(Type::Bool);
    }
    Value(const char* s) : Value(String(s)) {}
    Value(const std::string& s) : Value(String(s)) {}
    Value(std::string_view s) : Value(String(s)) {}
    Value(String s) noexcept { place<String>(Type::String, std::move(s)); }
    Value(Number n) noexcept { place<Number>(Type::Number, std::move(n)); }
    Value(Array a) noexcept { place<Array>(Type::Array, std::move(a)); }
    Value(Object o) noexcept { place<Object>(Type::Object, std::move(o)); }
    Value(Record r) : Value(detail::RecordBox(std::move(r))) {}
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>) Value(I i)
        : Value(Number::from_int(i)) {}
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>) Value(I i)
        : Value(Number::from_uint(i)) {}
    // Explicit so a double never slips in where an integer was meant.
    static Value from_double(double d) { return Value(Number::from_double(d)); }

    Value(const Value& other);
    // A moved-from value keeps its type and holds what its type's move leaves (an empty
    // text, array or object).
    Value(Value&& other) noexcept { take(std::move(other)); }
    Value& operator=(const Value& other) {
        if (this != &other) {
            Value copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this == &other)
            return *this;
        if (holds_values()) {
            // Through a value of its own: `other` may lie inside this value.
            Value moved(std::move(other));
            destroy();
            take(std::move(moved));
        } else {
            destroy();
            take(std::move(other));
        }
        return *this;
    }
    ~Value() { destroy(); }

    Type type() const noexcept { return static_cast<Type>(raw_[kTypeByte]); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_number() const { return type() == Type::Number; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }
    bool is_record() const { return type() == Type::Record; }

    // Typed access: nullptr when the value has another type.
    const bool* if_bool() const { return get_if<bool>(Type::Bool); }
    const Number* if_number() const { return get_if<Number>(Type::Number); }
    const String* if_string() const { return get_if<String>(Type::String); }
    const Array* if_array() const { return get_if<Array>(Type::Array); }
    const Object* if_object() const { return get_if<Object>(Type::Object); }
    const Record* if_record() const {
        const auto* box = get_if<detail::RecordBox>(Type::Record);
        return box ? box->get() : nullptr;
    }
    bool* if_bool() { return get_if<bool>(Type::Bool); }
    Number* if_number() { return get_if<Number>(Type::Number); }
    String* if_string() { return get_if<String>(Type::String); }
    Array* if_array() { return get_if<Array>(Type::Array); }
    Object* if_object() { return get_if<Object>(Type::Object); }
    Record* if_record() {
        auto* box = get_if<detail::RecordBox>(Type::Record);
        return box ? box->get() : nullptr;
    }

    // Member of an Object or (last occurrence in) a Record; nullptr otherwise.
    const Value* find(std::string_view key) const;

    // Deep equality; numbers compare by text, objects by key and value, records by
    // entries in order.
    bool operator==(const Value&) const;

  private:
    // One of the types in raw_, and the type in its last byte. A text or a number is a
    // String of 32 bytes whose last byte is its holder's (String::mark_), so it fills raw_
    // and leaves that byte to the type; the other types take at most 24 bytes. A tagged
    // union in place of a std::variant, whose type would need 8 bytes more beside a String
    // of 32, or a String of 24 with 7 bytes less room for text.
    static constexpr std::size_t kTypeByte = 31;
    static_assert(sizeof(String) == 32 && offsetof(String, mark_) == kTypeByte);
    static_assert(sizeof(Number) == sizeof(String));
    static_assert(sizeof(Array) <= kTypeByte && sizeof(Object) <= kTypeByte &&
                  sizeof(detail::RecordBox) <= kTypeByte);

    explicit Value(detail::RecordBox box) noexcept {
        place<detail::RecordBox>(Type::Record, std::move(box));
    }

    void set_type(Type t) noexcept { raw_[kTypeByte] = static_cast<unsigned char>(t); }
    bool holds_values() const noexcept {
        return type() == Type::Array || type() == Type::Object || type() == Type::Record;
    }

    template <typename T>
    T* as() noexcept {
        return std::launder(reinterpret_cast<T*>(raw_));
    }
    template <typename T>
    const T* as() const noexcept {
        return std::launder(reinterpret_cast<const T*>(raw_));
    }
    template <typename T>
    T* get_if(Type t) noexcept {
        return type() == t ? as<T>() : nullptr;
    }
    template <typename T>
    const T* get_if(Type t) const noexcept {
        return type() == t ? as<T>() : nullptr;
    }

    // Makes a T from `from` in raw_ and notes its type (after the T: a String sets its
    // holder's byte as it is made).
    template <typename T, typename From>
    void place(Type t, From&& from) noexcept(std::is_nothrow_constructible_v<T, From&&>) {
        ::new (static_cast<void*>(raw_)) T(std::forward<From>(from));
        set_type(t);
    }

    // raw_ holds nothing live. What `other` holds is copied, or moved when it is an rvalue.
    template <typename Source>
    void place_from(Source&& other) {
        const auto pass = [](auto& held) -> decltype(auto) {
            if constexpr (std::is_lvalue_reference_v<Source>)
                return std::as_const(held);
            else
                return std::move(held);
        };
        switch (other.type()) {
            case Type::Null:
                set_type(Type::Null);
                return;
            case Type::Bool:
                place<bool>(Type::Bool, *other.template as<bool>());
                return;
            case Type::Number:
                place<Number>(Type::Number, pass(*other.template as<Number>()));
                return;
            case Type::String:
                place<String>(Type::String, pass(*other.template as<String>()));
                return;
            case Type::Array:
                place<Array>(Type::Array, pass(*other.template as<Array>()));
                return;
            case Type::Object:
                place<Object>(Type::Object, pass(*other.template as<Object>()));
                return;
            case Type::Record:
                place<detail::RecordBox>(Type::Record,
                                         pass(*other.template as<detail::RecordBox>()));
                return;
        }
    }
    void take(Value&& other) noexcept { place_from(std::move(other)); }

    void destroy() noexcept {
        switch (type()) {
            case Type::Null:
            case Type::Bool:
                return;
            case Type::Number:
                as<Number>()->~Number();
                return;
            case Type::String:
                as<String>()->~String();
                return;
            case Type::Array:
                as<Array>()->~Array();
                return;
            case Type::Object:
                as<Object>()->~Object();
                return;
            case Type::Record:
                as<detail::RecordBox>()->~RecordBox();
                return;
        }
    }

    alignas(8) unsigned char raw_[32];
};

static_assert(sizeof(Value) == 32);

// ---- Object's members that need Value complete ----

inline Object::iterator Object::begin() {
    return members_.begin();
}
inline Object::iterator Object::end() {
    return members_.end();
}
inline Object::const_iterator Object::begin() const {
    return members_.begin();
}
inline Object::const_iterator Object::end() const {
    return members_.end();
}
inline Object::const_iterator Object::cbegin() const {
    return members_.cbegin();
}
inline Object::const_iterator Object::cend() const {
    return members_.cend();
}
inline Object::size_type Object::size() const {
    return members_.size();
}
inline bool Object::empty() const {
    return members_.empty();
}
inline void Object::clear() {
    members_.clear();
}
inline void Object::reserve(size_type n) {
    members_.reserve(n);
}
inline bool Object::contains(std::string_view key) const {
    return find(key) != end();
}
inline Object::size_type Object::count(std::string_view key) const {
    return contains(key) ? 1 : 0;
}
inline Object::iterator Object::erase(const_iterator pos) {
    return members_.erase(pos);
}
inline Object::iterator Object::erase(const_iterator first, const_iterator last) {
    return members_.erase(first, last);
}
inline void Object::swap(Object& other) noexcept {
    members_.swap(other.members_);
}
inline Object::reverse_iterator Object::rbegin() {
    return members_.rbegin();
}
inline Object::reverse_iterator Object::rend() {
    return members_.rend();
}
inline Object::const_reverse_iterator Object::rbegin() const {
    return members_.rbegin();
}
inline Object::const_reverse_iterator Object::rend() const {
    return members_.rend();
}

template <typename K>
Value& Object::operator[](K&& key) {
    return try_emplace(std::forward<K>(key)).first->second;
}

template <typename K, typename... Args>
std::pair<Object::iterator, bool> Object::emplace(K&& key, Args&&... args) {
    return try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
}

template <typename K, typename... Args>
std::pair<Object::iterator, bool> Object::try_emplace(K&& key, Args&&... args) {
    const std::string_view k(key);
    auto it = lower_bound(k);
    if (it != members_.end() && it->first == k)
        return {it, false};
    it = members_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
}

template <typename K, typename V>
std::pair<Object::iterator, bool> Object::insert_or_assign(K&& key, V&& value) {
    const std::string_view k(key);
    auto it = lower_bound(k);
    if (it != members_.end() && it->first == k) {
        it->second = std::forward<V>(value);
        return {it, false};
    }
    it = members_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<V>(value)));
    return {it, true};
}

// Words for a value's type in reader messages ("a string", "an integer", "a map", ...),
// with the value where it is short: `string "abc"`, `integer `7``.
std::string describe(const Value& v);

// Every reader words a value of the wrong type alike, the program's own files and the
// page's arguments: "invalid type: {describe(found)}, expected {expected}".
std::string invalid_type(const Value& found, std::string_view expected);

struct ParseError {
    std::string message;  // without place, for example "expected value"
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    // "{message} at line {line} column {column}"
    std::string to_string() const;
};

// Strict RFC 8259: one value with optional surrounding white space; the input must be
// UTF-8. Objects become Object (a repeated key keeps its last value).
// Containers nested deeper than this are refused ("recursion limit exceeded"), so no
// input can exhaust the stack. The program's one nesting limit: the YAML reader, the
// entity codec and the shell's lazy call reader hold to it too.
inline constexpr int kMaxDepth = 128;

std::expected<Value, ParseError> parse(std::string_view text, int max_depth = kMaxDepth);
// As parse(), for a document whose top object names itself under `own_key` (an entity's
// "id"): that member's text is never shared (String::owned). Shared texts live as long as
// the process, so they should be the ones other documents repeat (references), not each
// document's own name, read once into its header.
std::expected<Value, ParseError> parse_document(std::string_view text, std::string_view own_key,
                                                int max_depth = kMaxDepth);
// As parse(), but objects become Record in document order with repeats kept.
std::expected<Value, ParseError> parse_ordered(std::string_view text, int max_depth = kMaxDepth);

// ---- The lazy mode of the reader ----
// A page's call can carry a file upload of 25 MiB as an array of numbers (about 100 MB of
// JSON); building a value tree for it would cost gigabytes. The lazy mode checks a text
// with exactly the grammar, limits and messages of parse() (UTF-8 included) but builds
// nothing: it notes where the members of an object lie, and each member's text is read
// later by its own reader, as a small value or straight from the text.

// The text of one well-formed JSON value, for readers that read text directly.
struct Text {
    std::string_view text;
};

// One member of a lazily read object: its decoded key and its value's place in the text.
struct Member {
    std::string key;
    std::size_t offset = 0;
    std::size_t length = 0;
};

struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Checks that `text` is exactly one value with optional white space around it; answers
// where the value lies.
std::expected<Span, ParseError> lazy_value(std::string_view text);
// The members of the object that `text` holds (white space around it allowed), in
// document order, repeats kept. "expected an object" when the value is something else.
std::expected<std::vector<Member>, ParseError> lazy_members(std::string_view text);
// As above, and in the same pass the members of the object under the last member named
// `nested_key` (left untouched when that value is no object), offsets in `text`. This
// reads a call's envelope and its arguments in one pass.
std::expected<std::vector<Member>, ParseError> lazy_members(std::string_view text,
                                                            std::string_view nested_key,
                                                            std::vector<Member>& nested);
// Checks the one value that starts at `pos` (no white space before it) and answers the
// offset past it, for readers that walk an array's elements themselves.
std::expected<std::size_t, ParseError> skip_value(std::string_view text, std::size_t pos);
// The offset of the first byte at or after `pos` that is not JSON white space.
std::size_t skip_white_space(std::string_view text, std::size_t pos);

// A JSON array of integers 0 to 255, read without building values: the road of uploaded
// file bytes. Failures read like the other argument readers' ("invalid type: ...,
// expected u8", "invalid value: integer `256`, expected u8", or the reader's message with
// its place).
std::expected<std::vector<std::uint8_t>, std::string> read_byte_array(std::string_view text);

// Compact text without blanks: {"a":1,"b":[true,null]}
std::string to_string(const Value& v);
void write_compact(std::string& out, const Value& v);
// The workspace's pretty layout: two-space indentation, "key": value, one entry per
// line, {} and [] for empty containers, no final line feed.
std::string to_pretty_string(const Value& v);
// A JSON string literal with the workspace's escapes (lower-case \u00xx, solidus raw).
void write_string(std::string& out, std::string_view s);

// ---- The ASCII form ----
// The same value in ASCII, for readers that hold one-byte text more cheaply than UTF-8 (a
// script engine): every character beyond U+007F is written as a \uXXXX escape (a surrogate
// pair beyond U+FFFF), and a byte sequence that is not UTF-8 as U+FFFD, one per ill-formed
// span as text::utf8_lossy repairs it, which is how a browser's decoder reads it. Otherwise
// the text is byte for byte what write_compact and write_string write.
void write_compact_ascii(std::string& out, const Value& v);
void write_ascii_string(std::string& out, std::string_view s);
// Appends the escape of the character whose UTF-8 form starts at `text[at]` (a byte above
// 0x7F) and answers how many bytes it stood for.
std::size_t write_ascii_escape(std::string& out, std::string_view text, std::size_t at);

}  // namespace kithward_core::json
