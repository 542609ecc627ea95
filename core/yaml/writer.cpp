// The writer: block mappings and sequences, plain scalars where they read back unchanged
// and double-quoted ones otherwise, non-ASCII text as raw UTF-8.
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "core/error/error.hpp"
#include "core/text/text.hpp"
#include "core/yaml/detail.hpp"
#include "core/yaml/yaml.hpp"

namespace kithward_core::yaml {

namespace {

// Characters that may not start a plain scalar.
constexpr bool is_indicator(char c) {
    // Each of these is refused only as the first character. Quoting is forced even where YAML
    // would accept the string plain before a non-space, so "-x" or "?x" are quoted too.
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
    // Tab, newline and the other C0 controls land here, so any multi-line string is quoted and
    // escaped.
    if (cp < 0x20)
        return true;
    // DEL and the C1 controls, including U+0085, which write_quoted turns into \N.
    if (cp >= 0x7F && cp <= 0x9F)
        return true;
    return cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

// Plain appends the string's bytes unchanged; Quoted sends it through write_quoted.
enum class Style { Plain, Quoted };

// Fails only on bytes that are not UTF-8, reporting the offset where the bad sequence starts. A
// string that passes every text check is still quoted if the reader would resolve it to a
// non-string: "12", "~", "0x1F" and ".inf" resolve under the core schema, and "yes" or "off" are
// YAML 1.1 booleans to older readers.
std::expected<Style, std::string> choose_style(std::string_view s) {
    // An empty plain scalar reads back as null, and leading or trailing spaces are stripped by the
    // reader. A leading "..." is taken as a document end marker.
    bool quote = s.empty() || is_indicator(s[0]) || s[0] == ' ' || s.back() == ' ' ||
                 s.back() == ':' || s.starts_with("...");
    // i is advanced in the body: by one for printable ASCII, otherwise by next_code_point past the
    // whole sequence.
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            // ": " starts a value and " #" a comment in the middle of a plain scalar.
            if ((c == ':' && i + 1 < s.size() && s[i + 1] == ' ') ||
                (c == '#' && i > 0 && s[i - 1] == ' ')) {
                quote = true;
            }
            ++i;
            continue;
        }
        // Saved because next_code_point moves i even when it fails.
        std::size_t at = i;
        auto cp = next_code_point(s, i);
        if (!cp)
            return std::unexpected(fmt::format("string is not UTF-8 at byte {}", at));
        if (needs_escape(*cp))
            quote = true;
    }
    // Only checked when nothing else has forced quoting, since the result can only turn Plain into
    // Quoted.
    if (!quote && (detail::resolve_core(s) || detail::is_yaml11_bool(s)))
        quote = true;
    return quote ? Style::Quoted : Style::Plain;
}

// Unescaped bytes are copied in runs: run marks the start of the pending run, which is flushed
// just before each escape. For example, a"b appends a, then \", sets run to 2, and the final flush
// appends b, giving "a\"b".
void write_quoted(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Printable ASCII other than quote and backslash stays in the pending run without being
        // decoded.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        std::size_t at = i;
        // The dereference is unchecked. Call this only on a string that choose_style has already
        // accepted, or invalid UTF-8 would reach it.
        char32_t cp = c < 0x80 ? (++i, c) : *next_code_point(s, i);  // validated by choose_style
        // Printable non-ASCII, such as é, stays raw UTF-8 inside the run.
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
    // Flushes whatever follows the last escape, or the whole string if none was needed.
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// libyaml gives up on an implicit key longer than 1024 characters; longer keys are
// written in the explicit "? key" form.
constexpr std::size_t kMaxImplicitKey = 1000;

// Appends to the caller's string. The first failure stores its message in error and unwinds with
// false; the partial output is left for write to cut off.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    // A non-empty mapping or sequence starts in block form at column 0. Everything else, empty
    // collections included, becomes one line.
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

    // Empty collections have no block text, so scalar writes them inline as [] and {}.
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
            // The text comes from float_text, not from resolve_core's parsing.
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
                return fail("tagged values cannot be written");
            // Kept as the digit text the reader stored, so it resolves back to a big integer
            // rather than a string.
            case Node::Kind::BigInt:
                // Written as read: it reads back as the same BigInt.
                out_.append(*n.if_big_int());
                return true;
        }
        return false;
    }

    // The part after "key:" or "- ": a scalar on the same line, or a block collection on
    // the following lines at `indent`.
    bool value_after_colon(const Node& v, int ind) {
        // Key a with value 1 gives "a: 1". With value {b: 1} at ind 2 it gives "a:", then "  b: 1"
        // on the next line.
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
            // With inline_first, the first key follows "- " on its line, so the item {a: 1, b: 2}
            // at ind 2 gives "- a: 1", then "  b: 2".
            if (!(first && inline_first))
                indent(ind);
            first = false;
            // Empty collections are refused too, though scalar could write them.
            if (k.if_sequence() || k.if_mapping()) {
                return fail("a mapping key must be a scalar");
            }
            // Measures the key as written, quotes and escapes included.
            std::size_t key_at = out_.size();
            if (!scalar(k))
                return false;
            // The key becomes "? key" and the colon moves to the next line at the same
            // indentation, giving ": value".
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
            // Nested non-empty collections begin on the "- " line. Their later lines are at ind +
            // 2, so they line up under the first entry.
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

// Appends to out. On failure out is resized to its previous length, so it never keeps a partial
// document.
std::expected<void, std::string> write(std::string& out, const Node& node) {
    std::size_t start = out.size();
    Writer w(out);
    if (!w.root(node)) {
        out.resize(start);
        return std::unexpected(std::move(w.error));
    }
    return {};
}

std::expected<std::string, std::string> to_string(const Node& node) {
    std::string out;
    KW_TRY(write(out, node));
    return out;
}

}  // namespace kithward_core::yaml
