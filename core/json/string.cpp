#include "core/json/string.hpp"

#include <new>
#include <ostream>

#include "core/json/intern_table.hpp"

namespace kithward_core::json {

namespace {

constexpr std::size_t kTextLength = 36;

// Shared texts are never freed, so they are cut from large blocks: a text and its NUL in 40
// bytes instead of a block of its own.
constexpr std::size_t kTextRoom = 40;
constexpr std::size_t kArenaTexts = 1638;
constexpr std::size_t kArenaBytes = kArenaTexts * kTextRoom;

// Constant-initialised and never destroyed (see intern_table.hpp).
constinit detail::InternTable<kMaxSharedTexts> g_texts;

// The block the next texts are cut from; only the table's add touches it (under its mutex).
struct Arena {
    char* at = nullptr;
    std::size_t left = 0;
};
constinit Arena g_arena;

std::uint64_t load8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Word-wise form of text::is_canonical_uuid_text, on the five words a text's hash reads
// (bytes 0, 8, 16, 24 and 28 on): every text of 36 bytes a document holds is checked, and
// a loop over its bytes was most of the cost of making a shared text.
constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

// 0x80 in each byte of `mask` whose byte of `word` lies in [lo, hi]; `word` has no byte
// at or above 0x80, so no sum carries into the next byte.
constexpr std::uint64_t bytes_within(std::uint64_t word, unsigned char lo, unsigned char hi) {
    const std::uint64_t at_least = word + kEveryByte * (0x80u - lo);
    const std::uint64_t above = word + kEveryByte * (0x7Fu - hi);
    return at_least & ~above & (kEveryByte * 0x80u);
}

// Whether the bytes of `word` are lower-case hexadecimal digits where `hex` has 0x80, and
// '-' where `hyphens` has 0xFF.
constexpr bool word_fits(std::uint64_t word, std::uint64_t hex, std::uint64_t hyphens) {
    if ((word & (kEveryByte * 0x80u)) != 0)
        return false;
    const std::uint64_t digits = bytes_within(word, '0', '9') | bytes_within(word, 'a', 'f');
    return (digits & hex) == hex && ((word ^ kEveryByte * '-') & hyphens) == 0;
}

// Little-endian: byte k of a word is bits 8k..8k+7. Bytes 8 and 13 of the text are the
// first and sixth of the second word, bytes 18 and 23 the third and eighth of the third.
constexpr std::uint64_t kAllHex = kEveryByte * 0x80u;
constexpr std::uint64_t kSecondHyphens = 0x0000FF00000000FFull;
constexpr std::uint64_t kThirdHyphens = 0xFF00000000FF0000ull;
constexpr std::uint64_t kSecondHex = kAllHex & ~(kSecondHyphens & kAllHex);
constexpr std::uint64_t kThirdHex = kAllHex & ~(kThirdHyphens & kAllHex);

struct UuidWords {
    std::uint64_t w[5];
};

UuidWords words_of(const char* text) {
    return {{load8(text), load8(text + 8), load8(text + 16), load8(text + 24), load8(text + 28)}};
}

constexpr bool is_canonical(const UuidWords& t) {
    return word_fits(t.w[0], kAllHex, 0) && word_fits(t.w[1], kSecondHex, kSecondHyphens) &&
           word_fits(t.w[2], kThirdHex, kThirdHyphens) && word_fits(t.w[3], kAllHex, 0) &&
           word_fits(t.w[4], kAllHex, 0);
}

std::uint64_t hash_of(const UuidWords& t) {
    std::uint64_t h = detail::kInternHashStart;
    for (std::uint64_t word : t.w)
        h = detail::intern_hash_mix(h, word);
    return detail::intern_hash_finish(h);
}

// Under the table's mutex.
const char* add_text(std::string_view text) {
    if (g_arena.left == 0) {
        // Never freed: the table's texts live as long as the process.
        g_arena.at = static_cast<char*>(::operator new(kArenaBytes));
        g_arena.left = kArenaTexts;
    }
    char* at = g_arena.at;
    g_arena.at += kTextRoom;
    --g_arena.left;
    std::memcpy(at, text.data(), kTextLength);
    at[kTextLength] = '\0';
    return at;
}

}  // namespace

const char* String::share(std::string_view text) {
    if (text.size() != kTextLength)
        return nullptr;
    const UuidWords words = words_of(text.data());
    if (!is_canonical(words))
        return nullptr;
    return g_texts.find_or_add(
        hash_of(words),
        [&](const char* held) { return std::memcmp(held, text.data(), kTextLength) == 0; },
        [&] { return add_text(text); });
}

const char* String::new_block(std::string_view text) {
    // Exactly the text and its NUL: no spare capacity, a text is never appended to.
    char* block = static_cast<char*>(::operator new(text.size() + 1));
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

void String::delete_block(const char* block) noexcept {
    ::operator delete(const_cast<char*>(block));
}

std::size_t shared_text_count() noexcept {
    return g_texts.count();
}

std::ostream& operator<<(std::ostream& out, const String& text) {
    return out << text.view();
}

}  // namespace kithward_core::json
