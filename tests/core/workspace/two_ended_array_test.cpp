// The two-ended array against std::vector: random insertions and erasures at both ends and
// in the middle, appends, resizes, clears, copies and moves, compared in full after each
// step, so both kinds of shift, the room before the first element running out and every
// growth are met: over strings long enough to be held outside the object, over numbers
// (moved as bytes), and over elements that count themselves, so that an element moved to
// another slot is ended where it was, once.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/workspace/two_ended_array.hpp"
#include "tests/core/workspace/counted_text.hpp"
#include "tests/support/random_picks.hpp"

namespace {

using kithward_core::workspace::TwoEndedArray;
using kithward_test::Counted;
using kithward_test::text_of;

template <typename T>
void expect_same(const TwoEndedArray<T>& array, const std::vector<T>& model) {
    ASSERT_EQ(array.size(), model.size());
    ASSERT_EQ(array.empty(), model.empty());
    for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(array[i], model[i]) << i;
    }
}

// `made(n)` gives the n-th element; `check()` runs after every step.
template <typename T, typename Made, typename Check>
void every_change_leaves_what_a_vector_holds(Made made_from, Check check) {
    kithward_test::RandomPicks pick(20261213);
    TwoEndedArray<T> array;
    std::vector<T> model;
    int made = 0;
    auto text = [&] { return made_from(++made); };
    for (int step = 0; step < 4000; ++step) {
        const std::size_t what = pick(100);
        SCOPED_TRACE(fmt::format("step {}: {} of {}", step, what, model.size()));
        if (what < 35) {  // one put in, near the front, near the back or anywhere
            const std::size_t at = kithward_test::insertion_place(pick, what, model.size());
            T item = text();
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), item);
            auto it = array.insert(array.begin() + at, std::move(item));
            ASSERT_EQ(it, array.begin() + at);
        } else if (what < 65 && !model.empty()) {  // one taken out
            const std::size_t at =
                what < 45   ? pick(std::min<std::size_t>(3, model.size()))
                : what < 55 ? model.size() - 1 - pick(std::min<std::size_t>(3, model.size()))
                            : pick(model.size());
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            auto it = array.erase(array.begin() + at);
            ASSERT_EQ(it, array.begin() + at);
        } else if (what < 80) {  // appended
            T item = text();
            model.push_back(item);
            array.push_back(std::move(item));
        } else if (what < 85 && !model.empty()) {  // a run taken out
            const std::size_t from = pick(model.size());
            const std::size_t to = from + pick(model.size() - from + 1);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(from),
                        model.begin() + static_cast<std::ptrdiff_t>(to));
            array.erase(array.begin() + from, array.begin() + to);
        } else if (what < 90) {  // resized
            const std::size_t size = pick(model.size() + 40);
            model.resize(size);
            array.resize(size);
        } else if (what < 93) {  // room made
            array.reserve(model.size() + pick(100));
        } else if (what < 95) {  // copied, then moved back
            TwoEndedArray<T> copy = array;
            expect_same(copy, model);
            EXPECT_TRUE(copy == array);
            array = TwoEndedArray<T>();
            array = std::move(copy);
        } else if (what < 96) {  // emptied
            model.clear();
            array.clear();
        }
        expect_same(array, model);
        check(model.size() + array.size());
    }
}

TEST(TwoEndedArray, EveryChangeLeavesWhatAVectorHolds) {
    every_change_leaves_what_a_vector_holds<std::string>(text_of, [](std::size_t) {});
    every_change_leaves_what_a_vector_holds<std::uint64_t>(
        [](int n) { return static_cast<std::uint64_t>(n) * 1000003u; }, [](std::size_t) {});
}

TEST(TwoEndedArray, EachElementMovedIsEndedWhereItWasOnce) {
    Counted::alive = 0;
    every_change_leaves_what_a_vector_holds<Counted>(
        [](int n) { return Counted(text_of(n)); },
        [](std::size_t held) { ASSERT_EQ(Counted::alive, static_cast<long>(held)); });
    EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
