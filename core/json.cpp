/*
 * Parses JSON text, checks it without building it, and writes it back out. One Parser template
 * reads in three modes: a strict mode that builds key-sorted Objects, an ordered mode that builds
 * Records that keep document order and their position, and a lazy mode that only checks the
 * grammar and notes where member values sit in the text. All three record the first failure as a
 * message and byte offset, and turn it into line and column only when they return. Containers in
 * the strict modes collect their entries on per-thread stacks (Gathered) that nested containers
 * share. The writers turn Values back into compact or indented text, and read_byte_array reads
 * plain byte arrays quickly while giving the same messages as the general reader.
 */
#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"

namespace kithward_core::json {

namespace {

// Nested containers allowed before the reader gives up; keeps hostile input from
// exhausting the stack of the recursive reader.

// What a byte means inside a string literal. Plain bytes are copied in runs.
enum StringByte : std::uint8_t { kPlain = 0, kQuote, kBackslash, kControl, kHigh };

// Zero is kPlain, so every byte the loops below do not mark is copied as it is. Bytes 0x80 and
// above are marked so that parse_string checks them as UTF-8 sequences.
constexpr std::array<std::uint8_t, 256> make_string_table() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = kControl;
    t['"'] = kQuote;
    t['\\'] = kBackslash;
    for (int c = 0x80; c < 0x100; ++c)
        t[c] = kHigh;
    return t;
}
constexpr auto kStringTable = make_string_table();

// The two-character escapes: the letter after the backslash and the byte it stands for.
constexpr std::pair<char, char> kShortEscapes[] = {
    {'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
    {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
};

// Reader: escape letter -> byte; 0 for a letter that is no short escape.
constexpr std::array<char, 256> make_unescape_table() {
    std::array<char, 256> t{};
    for (auto [letter, byte] : kShortEscapes)
        t[static_cast<unsigned char>(letter)] = byte;
    return t;
}
constexpr auto kUnescape = make_unescape_table();

// Writer: byte -> escape letter; 0 for a byte written as it is. The writer escapes only
// what it must ('"', '\\' and the control characters, "\u00XX" where no letter exists), so
// '/' stays plain.
constexpr std::array<char, 256> make_escape_table() {
    // Control bytes are marked 'u' first, so that the loop below then replaces the mark with the
    // short letter for \b, \f, \n, \r and \t. For example, 0x0A becomes 'n' while 0x01 keeps 'u'.
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 'u';
    for (auto [letter, byte] : kShortEscapes) {
        if (byte != '/')
            t[static_cast<unsigned char>(byte)] = letter;
    }
    return t;
}
constexpr auto kEscapeLetter = make_escape_table();

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

using text::hex_value;

using text::append_utf8;

// The entries of the containers a strict parse is reading (see Parser::gathered_).
struct Gathered {
    std::vector<Object::value_type> members;
    std::vector<Value> elements;
};

// One pair of stacks per thread, shared by every strict parser that runs on that thread. A parse
// started while another is running on the same thread would share them too.
Gathered& gathered_for_thread() {
    thread_local Gathered gathered;
    return gathered;
}

// Moves the entries above `base` into a vector of their own without spare capacity.
template <typename T>
std::vector<T> take_above(std::vector<T>& stack, std::size_t base) {
    // The exact reserve gives the container no spare capacity; std::move then leaves the
    // moved-from tail, which resize drops. For example, a stack of 7 with base 4 yields 3 entries
    // and shrinks back to 4.
    std::vector<T> exact;
    exact.reserve(stack.size() - base);
    std::move(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end(),
              std::back_inserter(exact));
    stack.resize(base);
    return exact;
}

// Reader over a string_view with one index; errors are recorded as (message, byte
// offset) and turned into line and column only once, at the end. Positions asked for
// never decrease during a successful read, so line counting is linear overall.
// Ordered: objects become Record. Lazy: the same grammar and messages, but nothing is
// built; members of the objects asked for are noted as spans of the text instead.
template <bool Ordered, bool Lazy = false>
class Parser {
  public:
    // max_depth bounds how deeply containers may nest. The text must outlive the parser, because
    // s_ points into it.
    Parser(std::string_view text, int max_depth)
        : s_(text.data()), n_(text.size()), max_depth_(max_depth) {}

    std::expected<Value, ParseError> run() {
        Value v;
        const bool read = parse_value(v);
        release_gathered();
        if (read) {
            skip_ws();
            if (i_ >= n_)
                return v;
            fail("trailing characters", i_);
        }
        return std::unexpected(error());
    }

    // Lazy: checks the value at `pos` (no white space before it) and answers the offset
    // past it. With `whole`, only white space may follow. `members` (when given) receives
    // the members of the value, which must then be an object; `nested` those of the object
    // under its last member named `nested_key`.
    std::expected<std::size_t, ParseError> skim(std::size_t pos, bool whole,
                                                std::vector<Member>* members,
                                                std::string_view nested_key = {},
                                                std::vector<Member>* nested = nullptr) {
        // Only the lazy instantiation compiles this method. The strict modes enter through run().
        static_assert(Lazy);
        i_ = pos;
        nested_key_ = nested_key;
        nested_ = nested;
        if (members != nullptr) {
            // The object must begin exactly at pos; the lazy_members callers skip leading white
            // space before calling.
            if (i_ >= n_ || s_[i_] != '{') {
                fail("expected an object", i_);
                return std::unexpected(error());
            }
            // The next object read, which is the one at pos, takes this list and clears
            // collect_next_ (see parse_object).
            collect_next_ = members;
        }
        Value unused;
        if (parse_value(unused)) {
            // Without whole, the offset returned is the end of the value itself, before any white
            // space that follows.
            if (!whole)
                return i_;
            skip_ws();
            if (i_ >= n_)
                return i_;
            fail("trailing characters", i_);
        }
        return std::unexpected(error());
    }

  private:
    // Lazy mode: the member list the next object read fills, and the key under which the
    // top object's nested object is collected too.
    std::vector<Member>* collect_next_ = nullptr;
    // Lazy mode only: several members can carry nested_key, and each later match overwrites
    // *nested_, so the last one wins.
    std::string_view nested_key_;
    std::vector<Member>* nested_ = nullptr;
    // Lazy mode decodes every string value into this one buffer, so strings are checked but not
    // kept, and no allocation is made per value.
    std::string scratch_;
    // Strict modes: the entries of the containers being read, each container's above those
    // of the containers around it; a finished container takes its own off the top into one
    // allocation of its exact size. Kept per thread, so a parse grows them only once.
    Gathered& gathered_ = gathered_for_thread();

    // Drops what a failed read left on the stacks, and a stack grown far past what entity
    // files need, so that one huge text does not pin its size to the thread for good.
    void release_gathered() {
        // Counted in entries, not bytes.
        constexpr std::size_t kKept = 4096;
        gathered_.members.clear();
        gathered_.elements.clear();
        if (gathered_.members.capacity() > kKept)
            gathered_.members = {};
        if (gathered_.elements.capacity() > kKept)
            gathered_.elements = {};
    }

    ParseError error() {
        // The column counts bytes from the start of its line, starting at 1.
        auto [line, column] = locate(err_pos_);
        return ParseError{err_, line, column};
    }

    const char* s_;
    std::size_t n_;
    std::size_t i_ = 0;
    int depth_ = 0;
    int max_depth_;
    // Stays "" until fail() is called; error() is reached only after a failure has set it.
    const char* err_ = "";
    std::size_t err_pos_ = 0;

    // locate() cache: the last offset asked for, the line it is on, and where that line starts.
    std::size_t loc_pos_ = 0;
    std::uint32_t loc_line_ = 1;
    std::size_t loc_line_start_ = 0;

    // Always returns false, so a caller can report and abandon in one statement: return fail(...).
    bool fail(const char* message, std::size_t pos) {
        err_ = message;
        err_pos_ = pos;
        return false;
    }

    std::pair<std::uint32_t, std::uint32_t> locate(std::size_t pos) {
        if (pos < loc_pos_) {
            loc_pos_ = 0;
            loc_line_ = 1;
            loc_line_start_ = 0;
        }
        const char* p = s_ + loc_pos_;
        const char* end = s_ + pos;
        while (p < end) {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            if (nl == nullptr)
                break;
            p = static_cast<const char*>(nl) + 1;
            ++loc_line_;
            loc_line_start_ = static_cast<std::size_t>(p - s_);
        }
        loc_pos_ = pos;
        return {loc_line_, static_cast<std::uint32_t>(pos - loc_line_start_ + 1)};
    }

    // Only JSON's four white-space bytes count; a form feed or any other byte ends the run.
    void skip_ws() {
        while (i_ < n_) {
            char c = s_[i_];
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
                ++i_;
            } else {
                break;
            }
        }
    }

    // The first byte chooses the grammar. An empty or all-white-space text fails here, with the
    // error placed at the end of the text.
    bool parse_value(Value& out) {
        skip_ws();
        if (i_ >= n_)
            return fail("EOF while parsing a value", n_);
        switch (s_[i_]) {
            case '"': {
                if constexpr (Lazy) {
                    scratch_.clear();
                    return parse_string(scratch_);
                } else {
                    std::string str;
                    if (!parse_string(str))
                        return false;
                    out = Value(std::move(str));
                    return true;
                }
            }
            case '{':
                return parse_object(out);
            case '[':
                return parse_array(out);
            case 't':
                // A wrong byte is reported at its own offset: "trux" fails with "expected ident"
                // at 'x', while "tru" fails as EOF.
                if (!parse_literal("true"))
                    return false;
                if constexpr (!Lazy)
                    out = Value(true);
                return true;
            case 'f':
                if (!parse_literal("false"))
                    return false;
                if constexpr (!Lazy)
                    out = Value(false);
                return true;
            case 'n':
                if (!parse_literal("null"))
                    return false;
                if constexpr (!Lazy)
                    out = Value();
                return true;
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
                return parse_number(out);
            default:
                return fail("expected value", i_);
        }
    }

    bool parse_literal(std::string_view word) {
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (i_ + k >= n_)
                return fail("EOF while parsing a value", n_);
            if (s_[i_ + k] != word[k])
                return fail("expected ident", i_ + k);
        }
        i_ += word.size();
        return true;
    }

    // Requires at least one digit. For example, "1." fails as EOF, and "1.e5" fails with "invalid
    // number" at the 'e'.
    bool skip_digits_required() {
        if (i_ >= n_)
            return fail("EOF while parsing a value", n_);
        if (!is_digit(s_[i_]))
            return fail("invalid number", i_);
        while (i_ < n_ && is_digit(s_[i_]))
            ++i_;
        return true;
    }

    // Accepts the JSON number grammar, such as "-0.5e+3". A zero leading other digits is refused
    // at the second digit ("01" fails at '1'), as is a sign without digits. The number is built
    // from its source text.
    bool parse_number(Value& out) {
        std::size_t start = i_;
        if (s_[i_] == '-')
            ++i_;
        if (i_ >= n_)
            return fail("EOF while parsing a value", n_);
        if (s_[i_] == '0') {
            ++i_;
            if (i_ < n_ && is_digit(s_[i_]))
                return fail("invalid number", i_);
        } else if (!skip_digits_required()) {
            return false;
        }
        if (i_ < n_ && s_[i_] == '.') {
            ++i_;
            if (!skip_digits_required())
                return false;
        }
        if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-'))
                ++i_;
            if (!skip_digits_required())
                return false;
        }
        if constexpr (!Lazy)
            out = Value(Number::from_text(std::string(s_ + start, i_ - start)));
        return true;
    }

    // i_ is at the opening quote. Plain bytes are appended in runs, so a string without
    // escapes costs one allocation at most.
    bool parse_string(std::string& out) {
        // run marks the start of the plain bytes that have not yet been appended to out.
        ++i_;
        std::size_t run = i_;
        for (;;) {
            // Copying is put off: whole runs of plain bytes are appended only when a quote or
            // backslash ends them.
            while (i_ < n_ && kStringTable[static_cast<unsigned char>(s_[i_])] == kPlain)
                ++i_;
            if (i_ >= n_)
                return fail("EOF while parsing a string", n_);
            switch (kStringTable[static_cast<unsigned char>(s_[i_])]) {
                case kQuote:
                    out.append(s_ + run, i_ - run);
                    ++i_;
                    return true;
                case kBackslash:
                    out.append(s_ + run, i_ - run);
                    if (!parse_escape(out))
                        return false;
                    run = i_;
                    break;
                case kControl:
                    return fail("control character (\\u0000-\\u001F) found while parsing a string",
                                i_);
                default: {
                    // A length of zero means the bytes at i_ do not form a valid UTF-8 sequence. A
                    // valid multi-byte sequence is skipped whole and stays part of the current
                    // run.
                    std::size_t len = text::utf8_sequence(std::string_view(s_, n_), i_).length;
                    if (len == 0)
                        return fail("invalid UTF-8", i_);
                    i_ += len;
                    break;
                }
            }
        }
    }

    // Reads four hex digits at i_ into cp and moves past them.
    bool read_hex4(std::uint32_t& cp) {
        // Each digit shifts the value by four bits; for example, "00e9" gives 0xE9.
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= n_)
                return fail("EOF while parsing a string", n_);
            int h = hex_value(s_[i_]);
            if (h < 0)
                return fail("invalid escape", i_);
            cp = (cp << 4) | static_cast<std::uint32_t>(h);
            ++i_;
        }
        return true;
    }

    // i_ is at the backslash.
    bool parse_escape(std::string& out) {
        std::size_t start = i_;
        ++i_;
        if (i_ >= n_)
            return fail("EOF while parsing a string", n_);
        char c = s_[i_];
        if (c == 'u') {
            ++i_;
            std::uint32_t cp = 0;
            if (!read_hex4(cp))
                return false;
            // A trailing surrogate with no leading one before it is refused, and the error is
            // placed at the backslash.
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return fail("invalid unicode code point", start);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (i_ + 1 >= n_)
                    return fail("EOF while parsing a string", n_);
                if (s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                    return fail("lone leading surrogate in hex escape", start);
                }
                i_ += 2;
                std::uint32_t low = 0;
                if (!read_hex4(low))
                    return false;
                if (low < 0xDC00 || low > 0xDFFF) {
                    return fail("lone leading surrogate in hex escape", start);
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            return true;
        }
        const char byte = kUnescape[static_cast<unsigned char>(c)];
        if (byte == 0)
            return fail("invalid escape", i_);
        out.push_back(byte);
        ++i_;
        return true;
    }

    // Depth is counted before the check. With a max_depth of 2, the third opening bracket fails,
    // and the error is placed at that bracket. A failed parse never unwinds depth_, because it
    // stops there.
    bool enter(std::size_t open) {
        if (++depth_ > max_depth_)
            return fail("recursion limit exceeded", open);
        return true;
    }

    bool parse_array(Value& out) {
        if (!enter(i_))
            return false;
        ++i_;
        // Entries of this array go above base; nested arrays push and take their own entries
        // before this array's next element is pushed.
        [[maybe_unused]] const std::size_t base = gathered_.elements.size();
        skip_ws();
        if (i_ >= n_)
            return fail("EOF while parsing a list", n_);
        if (s_[i_] == ']') {
            ++i_;
        } else {
            for (;;) {
                if constexpr (Lazy) {
                    // Lazy mode skims runs of plain integers before the general path reads the
                    // next element.
                    skip_integer_run();
                    Value unused;
                    if (!parse_value(unused))
                        return false;
                } else {
                    // Read aside: the containers inside grow the same stack.
                    Value element;
                    if (!parse_value(element))
                        return false;
                    gathered_.elements.push_back(std::move(element));
                }
                skip_ws();
                if (i_ >= n_)
                    return fail("EOF while parsing a list", n_);
                char c = s_[i_];
                if (c == ',') {
                    ++i_;
                    skip_ws();
                    // "[1,]" fails with "trailing comma" at the ']'.
                    if (i_ < n_ && s_[i_] == ']')
                        return fail("trailing comma", i_);
                    continue;
                }
                if (c == ']') {
                    ++i_;
                    break;
                }
                return fail("expected `,` or `]`", i_);
            }
        }
        --depth_;
        if constexpr (!Lazy)
            out = Value(take_above(gathered_.elements, base));
        return true;
    }

    // Lazy mode, inside an array where a value is due: passes a run of plain integers each
    // followed by a comma (uploaded bytes are arrays of millions of them) without a call
    // per element. It stops before anything else, where the general path resumes.
    void skip_integer_run() {
        // A leading zero ends the number after one digit, so "01," stops the run and leaves the
        // general path to report "invalid number".
        while (i_ < n_ && is_digit(s_[i_])) {
            std::size_t q = i_ + 1;
            if (s_[i_] != '0') {
                while (q < n_ && is_digit(s_[q]))
                    ++q;
            }
            // Only an integer followed by a comma is skipped. The last element, a negative number
            // or any other kind of value stops the run.
            if (q >= n_ || s_[q] != ',')
                break;
            // "1,]" stays for the general path, which names the trailing comma.
            std::size_t next = q + 1;
            while (next < n_ &&
                   (s_[next] == ' ' || s_[next] == '\n' || s_[next] == '\r' || s_[next] == '\t'))
                ++next;
            if (next >= n_ || s_[next] == ']')
                break;
            i_ = next;
        }
    }

    bool parse_object(Value& out) {
        if (!enter(i_))
            return false;
        // Taken by exchange, so only this object fills the list; objects nested inside it see
        // collect_next_ as null.
        std::vector<Member>* const members = Lazy ? std::exchange(collect_next_, nullptr) : nullptr;
        // Only the members of the top object are looked at for the nested key.
        const bool top = Lazy && members != nullptr && depth_ == 1;
        ++i_;
        Record record;  // ordered mode only
        [[maybe_unused]] const std::size_t base = gathered_.members.size();
        skip_ws();
        if (i_ >= n_)
            return fail("EOF while parsing an object", n_);
        std::size_t close = i_;
        if (s_[i_] != '}') {
            for (;;) {
                if (s_[i_] != '"')
                    return fail("key must be a string", i_);
                std::string key;
                if (!parse_string(key))
                    return false;
                skip_ws();
                if (i_ >= n_)
                    return fail("EOF while parsing an object", n_);
                if (s_[i_] != ':')
                    return fail("expected `:`", i_);
                ++i_;
                if constexpr (Lazy) {
                    skip_ws();
                    // Lazy mode records each member as its key plus the offset and length of its
                    // value's text. For example, {"a": [1, 2]} gives "a" with the value starting
                    // at '[' and a length of 6.
                    const std::size_t start = i_;
                    std::vector<Member> inner;
                    const bool nest =
                        top && nested_ != nullptr && key == nested_key_ && i_ < n_ && s_[i_] == '{';
                    if (nest)
                        collect_next_ = &inner;
                    Value unused;
                    if (!parse_value(unused))
                        return false;
                    // Cleared in every case, so that no later object takes a list meant for this
                    // member.
                    collect_next_ = nullptr;
                    if (nest)
                        *nested_ = std::move(inner);
                    if (members != nullptr)
                        members->push_back(Member{std::move(key), start, i_ - start});
                } else if constexpr (Ordered) {
                    // The entry is placed first and its value read in place, so a Record keeps
                    // repeated keys in order and its values are not moved afterwards.
                    record.entries.emplace_back(std::move(key), Value());
                    if (!parse_value(record.entries.back().second))
                        return false;
                } else {
                    // Gathered in document order; the object sorts them (and drops earlier
                    // repeats) once at the end.
                    Value v;
                    if (!parse_value(v))
                        return false;
                    gathered_.members.emplace_back(std::move(key), std::move(v));
                }
                skip_ws();
                if (i_ >= n_)
                    return fail("EOF while parsing an object", n_);
                char c = s_[i_];
                if (c == ',') {
                    ++i_;
                    skip_ws();
                    if (i_ >= n_)
                        return fail("EOF while parsing an object", n_);
                    if (s_[i_] == '}')
                        return fail("trailing comma", i_);
                    continue;
                }
                if (c == '}')
                    break;
                return fail("expected `,` or `}`", i_);
            }
            // close points at the closing brace, whether or not the object is empty.
            close = i_;
        }
        ++i_;
        --depth_;
        if constexpr (Lazy) {
            (void)out;
            (void)close;
            return true;
        } else {
            if constexpr (Ordered) {
                auto [line, column] = locate(close);
                record.line = line;
                record.column = column;
                out = Value(std::move(record));
            } else {
                (void)close;
                // from_members sorts the entries and keeps only the last of any repeated keys.
                out = Value(Object::from_members(take_above(gathered_.members, base)));
            }
            return true;
        }
    }
};

void write_compact_impl(std::string& out, const Value& v);

// Writes the number's stored text, whatever form it was made from.
void write_number(std::string& out, const Number& n) {
    out.append(n.text());
}

// Objects and Records are written alike; only where their entries live differs.
template <typename Range>
void write_compact_members(std::string& out, const Range& members) {
    // An Object writes its entries in key order. A Record writes them in stored order, repeats
    // included.
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : members) {
        if (!first)
            out.push_back(',');
        first = false;
        write_string(out, k);
        out.push_back(':');
        write_compact_impl(out, e);
    }
    out.push_back('}');
}

// Writes no white space at all, for example {"a":[1,true]}.
void write_compact_impl(std::string& out, const Value& v) {
    switch (v.type()) {
        case Type::Null:
            out.append("null");
            return;
        case Type::Bool:
            out.append(*v.if_bool() ? "true" : "false");
            return;
        case Type::Number:
            write_number(out, *v.if_number());
            return;
        case Type::String:
            write_string(out, *v.if_string());
            return;
        case Type::Array: {
            out.push_back('[');
            bool first = true;
            for (const Value& e : *v.if_array()) {
                if (!first)
                    out.push_back(',');
                first = false;
                write_compact_impl(out, e);
            }
            out.push_back(']');
            return;
        }
        case Type::Object:
            write_compact_members(out, *v.if_object());
            return;
        case Type::Record:
            write_compact_members(out, v.if_record()->entries);
            return;
    }
}

void write_pretty_impl(std::string& out, const Value& v, std::size_t indent);

template <typename Range>
void write_pretty_members(std::string& out, const Range& members, std::size_t indent) {
    // Empty containers stay on one line, and scalars fall through to the compact writer.
    if (members.empty()) {
        out.append("{}");
        return;
    }
    // Members are indented two spaces deeper than the brace, so {"a":[1]} comes out as four lines:
    // {, then   "a": [, then     1, then   ], followed by a closing } at the outer indent.
    out.append("{\n");
    bool first = true;
    for (const auto& [k, e] : members) {
        if (!first)
            out.append(",\n");
        first = false;
        out.append(indent + 2, ' ');
        write_string(out, k);
        out.append(": ");
        write_pretty_impl(out, e, indent + 2);
    }
    out.push_back('\n');
    out.append(indent, ' ');
    out.push_back('}');
}

void write_pretty_impl(std::string& out, const Value& v, std::size_t indent) {
    switch (v.type()) {
        case Type::Array: {
            const Array& arr = *v.if_array();
            if (arr.empty()) {
                out.append("[]");
                return;
            }
            out.append("[\n");
            bool first = true;
            for (const Value& e : arr) {
                if (!first)
                    out.append(",\n");
                first = false;
                out.append(indent + 2, ' ');
                write_pretty_impl(out, e, indent + 2);
            }
            out.push_back('\n');
            out.append(indent, ' ');
            out.push_back(']');
            return;
        }
        case Type::Object:
            write_pretty_members(out, *v.if_object(), indent);
            return;
        case Type::Record:
            write_pretty_members(out, v.if_record()->entries, indent);
            return;
        default:
            write_compact_impl(out, v);
            return;
    }
}

}  // namespace

// ---- Number ----

Number Number::from_int(std::int64_t v) {
    // 24 bytes hold the longest 64-bit integer text, "-9223372036854775808", which is 20
    // characters.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Number(std::string(buf, r.ptr));
}

Number Number::from_uint(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Number(std::string(buf, r.ptr));
}

Number Number::from_double(double v) {
    // A number text cannot hold NaN or infinity. Rather than write something that reads
    // back as a different finite value, such input becomes a text that reads as no
    // finite binary64 value, which the workspace number rules refuse before writing.
    if (!std::isfinite(v))
        return Number(std::signbit(v) ? "-1e400" : "1e400");

    char buf[40];
    // std::to_chars without a precision gives the shortest text that reads back as the same
    // double, in d.ddde±XX form.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));

    std::string out;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    std::size_t e_pos = sci.find('e');
    std::string digits;
    for (std::size_t k = pos; k < e_pos; ++k) {
        if (sci[k] != '.')
            digits.push_back(sci[k]);
    }
    int exp10 = 0;
    const char* exp_begin = sci.data() + e_pos + 1;
    if (*exp_begin == '+')
        ++exp_begin;
    // The exponent is read after the 'e', with any '+' removed first; for example, "1.2345e+03"
    // gives 3.
    std::from_chars(exp_begin, sci.data() + sci.size(), exp10);

    // The value is 0.<digits> × 10^kk.
    const int kk = exp10 + 1;
    const int n = static_cast<int>(digits.size());
    // Within 16 places, the number is written with a decimal point and at least one fraction
    // digit: 1234.5 gives digits "12345" and kk 4, so "1234.5"; 100.0 gives digits "1" and kk 3,
    // so "100.0".
    if (kk > 0 && kk <= 16) {
        if (n <= kk) {
            out.append(digits);
            out.append(static_cast<std::size_t>(kk - n), '0');
            out.append(".0");
        } else {
            out.append(digits, 0, static_cast<std::size_t>(kk));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(kk));
        }
    } else if (kk > -5 && kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits);
    } else {
        // Outside those ranges the number is written with an exponent: 1e-7 gives "1e-7", 1e20
        // gives "1e20", and 1.5e17 gives "1.5e17".
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.append(std::to_string(kk - 1));
    }
    return Number(std::move(out));
}

// This looks only at the text's form: "-0" and "99999999999999999999" both count as integers.
bool Number::is_integer() const {
    return text_.find_first_of(".eE") == std::string::npos;
}

std::optional<std::int64_t> Number::as_i64() const {
    if (!is_integer())
        return std::nullopt;
    std::int64_t v = 0;
    const char* end = text_.data() + text_.size();
    // Text outside the int64 range fails here.
    auto r = std::from_chars(text_.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end)
        return std::nullopt;
    return v;
}

std::optional<std::uint64_t> Number::as_u64() const {
    if (!is_integer())
        return std::nullopt;
    // "-0" is the integer zero.
    if (text_ == "-0")
        return 0;
    // std::from_chars on an unsigned type refuses a minus sign, so the check for "-0" above is
    // needed for that text to read as zero.
    std::uint64_t v = 0;
    const char* end = text_.data() + text_.size();
    auto r = std::from_chars(text_.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end)
        return std::nullopt;
    return v;
}

std::optional<double> Number::as_double() const {
    // A number too small for binary64 is a finite value that reads as zero; one too
    // large has no finite value.
    auto v = text::decimal_to_double(text_);
    // For example, "1e400", which from_double writes for infinity, gives no value here.
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

// ---- Object ----

namespace {

// Comparator for std::lower_bound: compares a member's key with the key searched for, without
// building a string.
bool key_less(const Object::value_type& member, std::string_view key) {
    return std::string_view(member.first) < key;
}

}  // namespace

// Inserted one at a time through insert(), so with repeated keys in the list the first one is
// kept.
Object::Object(std::initializer_list<value_type> members) {
    members_.reserve(members.size());
    for (const value_type& member : members)
        insert(member);
}

Object Object::from_members(std::vector<value_type> members) {
    Object object;
    // Strictly ascending order also rules out repeats, since equal neighbours fail the test.
    auto strictly_ascending = [&] {
        for (std::size_t i = 1; i < members.size(); ++i) {
            if (!(members[i - 1].first < members[i].first))
                return false;
        }
        return true;
    };
    // Entity files are written in key order: the usual case needs nothing more.
    if (!strictly_ascending()) {
        // Stable, so that among repeats of a key the last one written stays last; then the
        // last of each run of repeats is kept.
        auto by_key = [](const value_type& a, const value_type& b) { return a.first < b.first; };
        // For example, [b:1, a:2, b:3] sorts stably to [a:2, b:1, b:3], and the loop below keeps
        // a:2 and b:3.
        std::stable_sort(members.begin(), members.end(), by_key);
        std::vector<value_type> unique;
        unique.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 == members.size() || members[i + 1].first != members[i].first)
                unique.push_back(std::move(members[i]));
        }
        members = std::move(unique);
    }
    object.members_ = std::move(members);
    object.shrink_to_fit();
    return object;
}

// Moves the members into a vector reserved at the exact size instead of calling
// std::vector::shrink_to_fit, which is only a request.
void Object::shrink_to_fit() {
    if (members_.capacity() == members_.size())
        return;
    std::vector<value_type> exact;
    exact.reserve(members_.size());
    std::move(members_.begin(), members_.end(), std::back_inserter(exact));
    members_ = std::move(exact);
}

Object::iterator Object::lower_bound(std::string_view key) {
    // The binary search relies on members_ being strictly sorted by key, which from_members and
    // insert keep.
    return std::lower_bound(members_.begin(), members_.end(), key, key_less);
}

Object::const_iterator Object::lower_bound(std::string_view key) const {
    return std::lower_bound(members_.begin(), members_.end(), key, key_less);
}

Object::iterator Object::find(std::string_view key) {
    auto it = lower_bound(key);
    return it != members_.end() && it->first == key ? it : members_.end();
}

Object::const_iterator Object::find(std::string_view key) const {
    auto it = lower_bound(key);
    return it != members_.end() && it->first == key ? it : members_.end();
}

Value& Object::at(std::string_view key) {
    auto it = find(key);
    if (it == members_.end())
        throw std::out_of_range("json::Object::at");
    return it->second;
}

const Value& Object::at(std::string_view key) const {
    auto it = find(key);
    if (it == members_.end())
        throw std::out_of_range("json::Object::at");
    return it->second;
}

// An existing key is left as it is: the call returns that member and false, and the new value is
// dropped.
std::pair<Object::iterator, bool> Object::insert(value_type member) {
    auto it = lower_bound(member.first);
    if (it != members_.end() && it->first == member.first)
        return {it, false};
    return {members_.insert(it, std::move(member)), true};
}

Object::size_type Object::erase(std::string_view key) {
    auto it = find(key);
    if (it == members_.end())
        return 0;
    members_.erase(it);
    return 1;
}

// Moves the value out and removes its member; an absent key gives nullopt.
std::optional<Value> Object::take(std::string_view key) {
    auto it = find(key);
    if (it == members_.end())
        return std::nullopt;
    std::optional<Value> value(std::move(it->second));
    members_.erase(it);
    return value;
}

// Members are kept sorted, so Objects with the same members compare equal whatever order they were
// read in. Records compare their entries in order.
bool Object::operator==(const Object& other) const {
    return members_ == other.members_;
}

// ---- Record, Value ----

Record& Record::add(std::string key, Value value) {
    // Appends without looking for the key, so repeats are kept.
    entries.emplace_back(std::move(key), std::move(value));
    return *this;
}

bool Record::operator==(const Record& other) const {
    return entries == other.entries;
}

const Value* Value::find(std::string_view key) const {
    if (const Object* o = if_object()) {
        auto it = o->find(key);
        return it == o->end() ? nullptr : &it->second;
    }
    if (const Record* r = if_record()) {
        // Searches a Record from the end, so the last of several entries with the same key wins,
        // as it does when from_members builds an Object.
        for (auto it = r->entries.rbegin(); it != r->entries.rend(); ++it) {
            if (it->first == key)
                return &it->second;
        }
    }
    return nullptr;
}

bool Value::operator==(const Value& other) const {
    return v_ == other.v_;
}

std::string describe(const Value& v) {
    switch (v.type()) {
        case Type::Null:
            return "null";
        case Type::Bool:
            return *v.if_bool() ? "boolean `true`" : "boolean `false`";
        case Type::Number: {
            const Number& n = *v.if_number();
            if (n.is_integer()) {
                // An integer outside both ranges is described through its double value:
                // "99999999999999999999" is described as floating point `1e20`.
                if (auto i = n.as_i64())
                    return fmt::format("integer `{}`", *i);
                if (auto u = n.as_u64())
                    return fmt::format("integer `{}`", *u);
            }
            if (auto d = n.as_double()) {
                // Written in from_double's shortest form, so "0.10" is described as `0.1`.
                return fmt::format("floating point `{}`", Number::from_double(*d).text());
            }
            return fmt::format("floating point `{}`", n.text());
        }
        case Type::String: {
            std::string out = "string ";
            write_string(out, *v.if_string());
            return out;
        }
        case Type::Array:
            return "a sequence";
        case Type::Object:
        case Type::Record:
            return "a map";
    }
    return "a value";
}

std::string ParseError::to_string() const {
    return fmt::format("{} at line {} column {}", message, line, column);
}

// Both entry points build a new parser per call; nesting deeper than max_depth fails with
// "recursion limit exceeded".
std::expected<Value, ParseError> parse(std::string_view text, int max_depth) {
    return Parser<false>(text, max_depth).run();
}

std::expected<Value, ParseError> parse_ordered(std::string_view text, int max_depth) {
    return Parser<true>(text, max_depth).run();
}

namespace {

using LazyParser = Parser<false, true>;

// A fault the byte-array reader finds itself, placed as the reader places its own.
ParseError fault_at(std::string_view text, std::size_t offset, const char* message) {
    // Counts lines from the start of the text, with the same convention as Parser::locate: the
    // column is the byte count from the line's start, plus 1.
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return ParseError{message, line, static_cast<std::uint32_t>(offset - line_start + 1)};
}

}  // namespace

// Returns the first offset at or after pos that holds no JSON white space, or the size of the
// text.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t'))
        ++pos;
    return pos;
}

std::expected<Span, ParseError> lazy_value(std::string_view text) {
    const std::size_t start = skip_white_space(text, 0);
    // whole is false because a whole skim would return the offset past the trailing white space,
    // and the span must end where the value ends. So the rest of the text is checked separately
    // here.
    auto end = LazyParser(text, kMaxDepth).skim(start, false, nullptr);
    if (!end)
        return std::unexpected(std::move(end.error()));
    if (const std::size_t rest = skip_white_space(text, *end); rest != text.size())
        return std::unexpected(fault_at(text, rest, "trailing characters"));
    // For example, "  [1] " gives the start 2 and the length 3.
    return Span{start, *end - start};
}

std::expected<std::vector<Member>, ParseError> lazy_members(std::string_view text) {
    std::vector<Member> members;
    // Fails with "expected an object" unless the first byte that is not white space is '{'.
    auto end = LazyParser(text, kMaxDepth).skim(skip_white_space(text, 0), true, &members);
    if (!end)
        return std::unexpected(std::move(end.error()));
    return members;
}

std::expected<std::vector<Member>, ParseError> lazy_members(std::string_view text,
                                                            std::string_view nested_key,
                                                            std::vector<Member>& nested) {
    std::vector<Member> members;
    auto end = LazyParser(text, kMaxDepth)
                   .skim(skip_white_space(text, 0), true, &members, nested_key, &nested);
    if (!end)
        return std::unexpected(std::move(end.error()));
    return members;
}

std::expected<std::size_t, ParseError> skip_value(std::string_view text, std::size_t pos) {
    // pos must point at the value's first byte; white space before it fails with "expected value".
    return LazyParser(text, kMaxDepth).skim(pos, false, nullptr);
}

std::expected<std::vector<std::uint8_t>, std::string> read_byte_array(std::string_view text) {
    // Used only for an element the fast path refused, and gives the message the general reader
    // would give for it. A malformed element reports its own parse error, placed in the whole
    // text. A well-formed one is described, so "256" gives "invalid value: integer `256`, expected
    // u8", and "1.5" gives "invalid type: floating point `1.5`, expected u8".
    auto describe_element = [&](std::size_t at) -> std::string {
        auto end = skip_value(text, at);
        if (!end)
            return end.error().to_string();
        const std::size_t after = skip_white_space(text, *end);
        if (after >= text.size() || (text[after] != ',' && text[after] != ']'))
            return fault_at(text, after, "expected `,` or `]`").to_string();
        auto value = parse(text.substr(at, *end - at));
        if (!value)
            return value.error().to_string();
        if (value->is_number() && value->if_number()->is_integer())
            return fmt::format("invalid value: {}, expected u8", describe(*value));
        return fmt::format("invalid type: {}, expected u8", describe(*value));
    };

    const std::size_t n = text.size();
    std::size_t p = skip_white_space(text, 0);
    // Anything that is not an array is parsed whole, so it either reports its parse error or is
    // described; for example, "{}" gives "invalid type: a map, expected a sequence".
    if (p >= n || text[p] != '[') {
        auto value = parse(text);
        if (!value)
            return std::unexpected(value.error().to_string());
        return std::unexpected(
            fmt::format("invalid type: {}, expected a sequence", describe(*value)));
    }
    std::vector<std::uint8_t> bytes;
    // Reserves one more entry than the text has commas, which covers every element of a
    // well-formed byte array.
    bytes.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    const char* const s = text.data();
    p = skip_white_space(text, p + 1);
    if (p < n && s[p] == ']') {
        ++p;
    } else {
        for (;;) {
            if (p >= n)
                return std::unexpected(fault_at(text, p, "EOF while parsing a list").to_string());
            // The common case, a plain integer of one to three digits, is read here; every
            // other element goes the long way to get its message.
            std::size_t q = p;
            unsigned value = 0;
            // At most four digits are read, so the value cannot overflow, and a four-digit number
            // such as "1000" is rejected as not plain.
            while (q < n && is_digit(s[q]) && q - p < 4) {
                value = value * 10 + static_cast<unsigned>(s[q] - '0');
                ++q;
            }
            // A plain element has one to three digits, is at most 255, has no leading zero, and is
            // not followed by a fraction, an exponent or another digit. For example, "255" passes,
            // while "256", "07" and "2.0" go to describe_element.
            const bool plain =
                q > p && q - p <= 3 && value <= 255 && !(s[p] == '0' && q - p > 1) &&
                (q >= n || (s[q] != '.' && s[q] != 'e' && s[q] != 'E' && !is_digit(s[q])));
            if (!plain)
                return std::unexpected(describe_element(p));
            bytes.push_back(static_cast<std::uint8_t>(value));
            p = q;
            if (p < n && s[p] == ',') {
                ++p;
                // A comma followed directly by a digit goes straight to the next element, skipping
                // the white-space scan.
                if (p < n && is_digit(s[p]))
                    continue;  // no blank: the usual form
                p = skip_white_space(text, p);
                continue;
            }
            p = skip_white_space(text, p);
            if (p >= n)
                return std::unexpected(fault_at(text, p, "EOF while parsing a list").to_string());
            if (s[p] == ']') {
                ++p;
                break;
            }
            if (s[p] != ',')
                return std::unexpected(fault_at(text, p, "expected `,` or `]`").to_string());
            p = skip_white_space(text, p + 1);
        }
    }
    p = skip_white_space(text, p);
    if (p != n)
        return std::unexpected(fault_at(text, p, "trailing characters").to_string());
    return bytes;
}

void write_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char letter = kEscapeLetter[c];
        if (letter == 0)
            continue;
        // Unescaped bytes are appended in runs, each run ending at the byte that needs an escape.
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (letter == 'u') {
            char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(esc, sizeof esc);
        } else {
            char esc[2] = {'\\', letter};
            out.append(esc, sizeof esc);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void write_compact(std::string& out, const Value& v) {
    write_compact_impl(out, v);
}

std::string to_string(const Value& v) {
    std::string out;
    // These reserves are starting sizes only; the string grows as needed.
    out.reserve(64);
    write_compact_impl(out, v);
    return out;
}

std::string to_pretty_string(const Value& v) {
    std::string out;
    out.reserve(256);
    write_pretty_impl(out, v, 0);
    return out;
}

}  // namespace kithward_core::json
