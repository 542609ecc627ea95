#include "core/json/string.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <ostream>

#include "core/text/text.hpp"

namespace kithward_core::json {

namespace {

// As the key table (key.cpp): twice the slots the texts may take, each text placed within
// a short window after its home slot, so lookups stay short whatever texts arrive, and a
// text whose window is full is simply owned by its Strings.
constexpr std::size_t kSlots = 2 * kMaxSharedTexts;
constexpr std::size_t kWindow = 32;
constexpr std::size_t kTextLength = 36;
static_assert((kSlots & (kSlots - 1)) == 0);

// Shared texts are never freed, so they are cut from large blocks: a text and its NUL in 40
// bytes instead of a block of its own.
constexpr std::size_t kTextRoom = 40;
constexpr std::size_t kArenaTexts = 1638;
constexpr std::size_t kArenaBytes = kArenaTexts * kTextRoom;

struct Table {
    std::array<std::atomic<const char*>, kSlots> slots{};
    std::atomic<std::size_t> count{0};
    std::mutex adding;
    char* arena = nullptr;  // under `adding`
    std::size_t arena_left = 0;
};

// Constant-initialised, so Strings made during other files' static initialisation find it
// ready; never destroyed, so Strings outliving it at exit stay valid.
constinit Table g_table;

std::uint64_t load8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

std::size_t home_of(const char* text) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::size_t at : {0, 8, 16, 24, 28}) {
        h = (h ^ load8(text + at)) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    h *= 0xc4ceb9fe1a85ec53ull;
    return static_cast<std::size_t>(h ^ (h >> 29)) & (kSlots - 1);
}

// Under `adding`.
const char* add_text(std::string_view text) {
    if (g_table.arena_left == 0) {
        // Never freed: the table's texts live as long as the process.
        g_table.arena = static_cast<char*>(::operator new(kArenaBytes));
        g_table.arena_left = kArenaTexts;
    }
    char* at = g_table.arena;
    g_table.arena += kTextRoom;
    --g_table.arena_left;
    std::memcpy(at, text.data(), kTextLength);
    at[kTextLength] = '\0';
    return at;
}

}  // namespace

const char* String::share(std::string_view text) {
    if (!text::is_canonical_uuid_text(text))
        return nullptr;
    const std::size_t home = home_of(text.data());
    bool room = false;
    for (std::size_t k = 0; k < kWindow; ++k) {
        const char* held = g_table.slots[(home + k) & (kSlots - 1)].load(std::memory_order_acquire);
        if (held == nullptr) {
            room = true;
            break;
        }
        if (std::memcmp(held, text.data(), kTextLength) == 0)
            return held;
    }
    if (!room || g_table.count.load(std::memory_order_relaxed) >= kMaxSharedTexts)
        return nullptr;

    std::lock_guard lock(g_table.adding);
    for (std::size_t k = 0; k < kWindow; ++k) {
        std::atomic<const char*>& slot = g_table.slots[(home + k) & (kSlots - 1)];
        const char* held = slot.load(std::memory_order_acquire);
        if (held != nullptr) {
            if (std::memcmp(held, text.data(), kTextLength) == 0)
                return held;  // added by another thread meanwhile
            continue;
        }
        if (g_table.count.load(std::memory_order_relaxed) >= kMaxSharedTexts)
            return nullptr;
        held = add_text(text);
        slot.store(held, std::memory_order_release);
        g_table.count.fetch_add(1, std::memory_order_relaxed);
        return held;
    }
    return nullptr;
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
    return g_table.count.load(std::memory_order_relaxed);
}

std::ostream& operator<<(std::ostream& out, const String& text) {
    return out << text.view();
}

}  // namespace kithward_core::json
