#include "core/json/string.hpp"

#include <new>
#include <ostream>

#include "core/json/intern_table.hpp"
#include "core/text/text.hpp"

namespace kithward_core::json {

namespace {

constexpr std::size_t kTextLength = 36;

// Shared texts are never freed, so they are cut from large blocks: a text and its NUL in 40
// bytes instead of a block of its own.
constexpr std::size_t kTextRoom = 40;
constexpr std::size_t kArenaTexts = 1638;
constexpr std::size_t kArenaBytes = kArenaTexts * kTextRoom;

// Constant-initialised and never destroyed (see intern_table.hpp).
constinit detail::InternTable<kMaxSharedTexts> g_table;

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

std::uint64_t hash_of(const char* text) {
    std::uint64_t h = detail::kInternHashStart;
    for (std::size_t at : {0, 8, 16, 24, 28})
        h = detail::intern_hash_mix(h, load8(text + at));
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
    if (!text::is_canonical_uuid_text(text))
        return nullptr;
    return g_table.find_or_add(
        hash_of(text.data()),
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
    return g_table.count();
}

std::ostream& operator<<(std::ostream& out, const String& text) {
    return out << text.view();
}

}  // namespace kithward_core::json
