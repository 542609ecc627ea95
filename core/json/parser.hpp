// The JSON reader's machine, one template for its three modes: strict (objects become
// Object), ordered (objects become Record, repeats kept) and lazy (the same grammar, limits
// and messages, nothing built; members of the objects asked for noted as spans of the
// text). Used by json_reader.cpp only.
// Threading: a Parser is used by one thread; strict modes gather on a per-thread stack.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/detail.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace kithward_core::json::detail {

// What a byte means inside a string literal. Plain bytes are copied in runs.
enum StringByte : std::uint8_t { kPlain = 0, kQuote, kBackslash, kControl, kHigh };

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
inline constexpr auto kStringTable = make_string_table();

// Reader: escape letter -> byte; 0 for a letter that is no short escape.
constexpr std::array<char, 256> make_unescape_table() {
    std::array<char, 256> t{};
    for (auto [letter, byte] : kShortEscapes)
        t[static_cast<unsigned char>(letter)] = byte;
    return t;
}
inline constexpr auto kUnescape = make_unescape_table();

using text::hex_value;

using text::append_utf8;

// The entries of the containers a strict parse is reading (see Parser::gathered_).
struct Gathered {
    std::vector<Object::value_type> members;
    std::vector<Value> elements;
};

inline Gathered& gathered_for_thread() {
    thread_local Gathered gathered;
    return gathered;
}

// Moves the entries above `base` into a vector of their own without spare capacity.
template <typename T>
std::vector<T> take_above(std::vector<T>& stack, std::size_t base) {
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
    Parser(std::string_view text, int max_depth)
        : s_(text.data()), n_(text.size()), max_depth_(max_depth) {}

    // Strict mode: the text of the top object's member `key` is made owned, never shared.
    void keep_own(std::string_view key) { own_key_ = key; }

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
        static_assert(Lazy);
        i_ = pos;
        nested_key_ = nested_key;
        nested_ = nested;
        if (members != nullptr) {
            if (i_ >= n_ || s_[i_] != '{') {
                fail("expected an object", i_);
                return std::unexpected(error());
            }
            collect_next_ = members;
        }
        Value unused;
        if (parse_value(unused)) {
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
    std::string_view nested_key_;
    std::vector<Member>* nested_ = nullptr;
    // Lazy mode: string values read and dropped; strict mode: the key being read.
    std::string scratch_;
    // Strict mode: see keep_own; own_next_ marks the string value about to be read as it.
    std::string_view own_key_;
    bool own_next_ = false;
    // Strict modes: the entries of the containers being read, each container's above those
    // of the containers around it; a finished container takes its own off the top into one
    // allocation of its exact size. Kept per thread, so a parse grows them only once.
    Gathered& gathered_ = gathered_for_thread();

    // Drops what a failed read left on the stacks, and a stack grown far past what entity
    // files need, so that one huge text does not pin its size to the thread for good.
    void release_gathered() {
        constexpr std::size_t kKept = 4096;
        gathered_.members.clear();
        gathered_.elements.clear();
        if (gathered_.members.capacity() > kKept)
            gathered_.members = {};
        if (gathered_.elements.capacity() > kKept)
            gathered_.elements = {};
    }

    ParseError error() {
        auto [line, column] = locate(err_pos_);
        return ParseError{err_, line, column};
    }

    const char* s_;
    std::size_t n_;
    std::size_t i_ = 0;
    int depth_ = 0;
    int max_depth_;
    const char* err_ = "";
    std::size_t err_pos_ = 0;

    std::size_t loc_pos_ = 0;
    std::uint32_t loc_line_ = 1;
    std::size_t loc_line_start_ = 0;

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

    bool parse_value(Value& out) {
        skip_ws();
        if (i_ >= n_)
            return fail("EOF while parsing a value", n_);
        switch (s_[i_]) {
            case '"': {
                // Read aside, then held in one block of its exact size (or none).
                scratch_.clear();
                if (!parse_string(scratch_))
                    return false;
                if constexpr (!Lazy) {
                    out = Value(own_next_ ? String::owned(scratch_)
                                          : String(std::string_view(scratch_)));
                    own_next_ = false;
                }
                return true;
            }
            case '{':
                return parse_object(out);
            case '[':
                return parse_array(out);
            case 't':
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

    bool skip_digits_required() {
        if (i_ >= n_)
            return fail("EOF while parsing a value", n_);
        if (!is_digit(s_[i_]))
            return fail("invalid number", i_);
        while (i_ < n_ && is_digit(s_[i_]))
            ++i_;
        return true;
    }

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
            out = Value(Number::from_text(std::string_view(s_ + start, i_ - start)));
        return true;
    }

    // i_ is at the opening quote. Plain bytes are appended in runs, so a string without
    // escapes costs one allocation at most.
    bool parse_string(std::string& out) {
        ++i_;
        std::size_t run = i_;
        for (;;) {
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

    bool enter(std::size_t open) {
        if (++depth_ > max_depth_)
            return fail("recursion limit exceeded", open);
        return true;
    }

    bool parse_array(Value& out) {
        if (!enter(i_))
            return false;
        ++i_;
        [[maybe_unused]] const std::size_t base = gathered_.elements.size();
        skip_ws();
        if (i_ >= n_)
            return fail("EOF while parsing a list", n_);
        if (s_[i_] == ']') {
            ++i_;
        } else {
            for (;;) {
                if constexpr (Lazy) {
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
        while (i_ < n_ && is_digit(s_[i_])) {
            std::size_t q = i_ + 1;
            if (s_[i_] != '0') {
                while (q < n_ && is_digit(s_[q]))
                    ++q;
            }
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
                // The strict mode reads a key aside and keeps it as a Key (most are
                // interned, so no allocation); the other modes keep its text.
                std::conditional_t<Lazy || Ordered, std::string, Key> key;
                if constexpr (Lazy || Ordered) {
                    if (!parse_string(key))
                        return false;
                } else {
                    scratch_.clear();
                    if (!parse_string(scratch_))
                        return false;
                    key = Key(std::string_view(scratch_));
                }
                skip_ws();
                if (i_ >= n_)
                    return fail("EOF while parsing an object", n_);
                if (s_[i_] != ':')
                    return fail("expected `:`", i_);
                ++i_;
                if constexpr (Lazy) {
                    skip_ws();
                    const std::size_t start = i_;
                    std::vector<Member> inner;
                    const bool nest =
                        top && nested_ != nullptr && key == nested_key_ && i_ < n_ && s_[i_] == '{';
                    if (nest)
                        collect_next_ = &inner;
                    Value unused;
                    if (!parse_value(unused))
                        return false;
                    collect_next_ = nullptr;
                    if (nest)
                        *nested_ = std::move(inner);
                    if (members != nullptr)
                        members->push_back(Member{std::move(key), start, i_ - start});
                } else if constexpr (Ordered) {
                    record.entries.emplace_back(std::move(key), Value());
                    if (!parse_value(record.entries.back().second))
                        return false;
                } else {
                    // Gathered in document order; the object sorts them (and drops earlier
                    // repeats) once at the end.
                    skip_ws();
                    own_next_ = depth_ == 1 && !own_key_.empty() && i_ < n_ && s_[i_] == '"' &&
                                key == own_key_;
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
                out = Value(Object::from_members(take_above(gathered_.members, base)));
            }
            return true;
        }
    }
};

}  // namespace kithward_core::json::detail
