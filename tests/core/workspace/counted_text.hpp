// For the tests of the scan's arrays: texts that count how many of them are alive, so that
// an element moved to another slot must be ended where it was, once; and where a random
// step puts an element in.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kithward_test {

struct Counted {
    // Atomic: some tests make and end elements on several threads at once.
    static inline std::atomic<long> alive = 0;
    std::string text;
    Counted() { ++alive; }
    explicit Counted(std::string t) : text(std::move(t)) { ++alive; }
    Counted(const Counted& other) : text(other.text) { ++alive; }
    Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++alive; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) noexcept = default;
    ~Counted() { --alive; }
    bool operator==(const Counted& other) const { return text == other.text; }
};

// Short texts live inside the string, long ones outside: both kinds of move are met.
inline std::string text_of(int n) {
    return n % 3 == 0 ? fmt::format("a text long enough to be held elsewhere {}", n)
                      : fmt::format("t{}", n);
}

// A place to put an element in among `size`: near the front, near the back or anywhere, as
// `what` (below 100) falls; `pick(n)` gives a random number below n.
template <typename Pick>
std::size_t insertion_place(Pick& pick, std::size_t what, std::size_t size) {
    if (size == 0)
        return 0;
    if (what < 12)
        return pick(std::min<std::size_t>(3, size + 1));
    if (what < 24)
        return size - pick(std::min<std::size_t>(3, size + 1));
    return pick(size + 1);
}

}  // namespace kithward_test
