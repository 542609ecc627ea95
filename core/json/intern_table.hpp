// The table behind object keys' interned texts (key.cpp) and Strings' shared UUID texts
// (string.cpp): texts kept once for the life of the process and shared by every value that
// holds them.
//
// Growth: a held text is never freed (counting its users would put an atomic operation on
// every copy of a value), and the texts come from user input, so the table is bounded: it
// holds at most MaxTexts texts, each only within a short window of slots after its home
// slot. A text that finds no room is owned by its value as any other text, so a hostile
// file costs what its documents cost and no more.
//
// Threading: looking a text up takes no lock (a fixed array of atomic pointers, each
// written once); only adding a text takes the table's mutex. An instance is constant-
// initialised, so values made during other files' static initialisation find it ready,
// and is meant to be never destroyed, so values outliving it at exit stay valid.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kithward_core::json::detail {

template <std::size_t MaxTexts>
class InternTable {
  public:
    // Twice the slots the texts may take, and a text placed within a short window after
    // its home slot: lookups stay short whatever texts arrive.
    static constexpr std::size_t kSlots = 2 * MaxTexts;
    static constexpr std::size_t kWindow = 32;
    static_assert((kSlots & (kSlots - 1)) == 0);

    constexpr InternTable() = default;
    InternTable(const InternTable&) = delete;
    InternTable& operator=(const InternTable&) = delete;

    // The held text for which `holds(text)` is true, looked for from the home slot that
    // `hash` picks; when there is none, the text `add()` makes, held from now on when its
    // window has a free slot and the table room; nullptr when it has not. `add` runs under
    // the table's mutex, so what it keeps for itself needs no lock of its own.
    template <typename Holds, typename Add>
    const char* find_or_add(std::uint64_t hash, const Holds& holds, const Add& add) {
        const std::size_t home = static_cast<std::size_t>(hash) & (kSlots - 1);
        bool room = false;
        for (std::size_t k = 0; k < kWindow; ++k) {
            const char* text = slots_[(home + k) & (kSlots - 1)].load(std::memory_order_acquire);
            if (text == nullptr) {
                room = true;
                break;
            }
            if (holds(text))
                return text;
        }
        if (!room || count_.load(std::memory_order_relaxed) >= MaxTexts)
            return nullptr;

        std::lock_guard lock(adding_);
        for (std::size_t k = 0; k < kWindow; ++k) {
            std::atomic<const char*>& slot = slots_[(home + k) & (kSlots - 1)];
            const char* text = slot.load(std::memory_order_acquire);
            if (text != nullptr) {
                if (holds(text))
                    return text;  // added by another thread meanwhile
                continue;
            }
            if (count_.load(std::memory_order_relaxed) >= MaxTexts)
                return nullptr;
            text = add();
            slot.store(text, std::memory_order_release);
            count_.fetch_add(1, std::memory_order_relaxed);
            return text;
        }
        return nullptr;
    }

    std::size_t count() const noexcept { return count_.load(std::memory_order_relaxed); }

  private:
    std::array<std::atomic<const char*>, kSlots> slots_{};
    std::atomic<std::size_t> count_{0};
    std::mutex adding_;
};

// The steps of the tables' hashes. A text that fills its window by design costs only
// compactness (its values then own it), so the hash needs no secret seed.
inline constexpr std::uint64_t kInternHashStart = 0x9E3779B97F4A7C15ull;

inline std::uint64_t intern_hash_mix(std::uint64_t h, std::uint64_t word) noexcept {
    h = (h ^ word) * 0xff51afd7ed558ccdull;
    return h ^ (h >> 32);
}

inline std::uint64_t intern_hash_finish(std::uint64_t h) noexcept {
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

}  // namespace kithward_core::json::detail
