// The stable array against a model that remembers where each element was made: random
// insertions and erasures anywhere, appends, elements taken out whole and put back, swaps,
// reorders, resizes, copies and moves, compared in full after each step. Each element must
// keep the address it was made at for as long as it stays in the array (lookups kept from a
// scan rely on it), and each must be ended exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/workspace/stable_array.hpp"
#include "tests/core/workspace/counted_text.hpp"
#include "tests/support/random_picks.hpp"

namespace {

using kithward_core::workspace::StableArray;
using kithward_test::Counted;
using kithward_test::text_of;

static_assert(std::random_access_iterator<StableArray<std::string>::iterator>);
static_assert(std::random_access_iterator<StableArray<std::string>::const_iterator>);

struct Modelled {
    std::string text;
    const Counted* address = nullptr;  // where the array made it
    bool in_block = false;             // made by append_block or append_made
};

void expect_same(const StableArray<Counted>& array, const std::vector<Modelled>& model) {
    ASSERT_EQ(array.size(), model.size());
    ASSERT_EQ(array.empty(), model.empty());
    ASSERT_EQ(array.elements().size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(array[i].text, model[i].text) << i;
        ASSERT_EQ(&array[i], model[i].address) << i;
        ASSERT_EQ(array.elements()[i], model[i].address) << i;
        ASSERT_EQ(&*(array.begin() + static_cast<std::ptrdiff_t>(i)), model[i].address) << i;
    }
}

TEST(StableArray, EveryElementKeepsItsAddressWhileItStays) {
    Counted::alive = 0;
    {
        kithward_test::RandomPicks pick(20261214);
        StableArray<Counted> array;
        std::vector<Modelled> model;
        int made = 0;
        for (int step = 0; step < 4000; ++step) {
            const std::size_t what = pick(100);
            SCOPED_TRACE(fmt::format("step {}: {} of {}", step, what, model.size()));
            if (what < 35) {  // one put in, near the front, near the back or anywhere
                const std::size_t at = kithward_test::insertion_place(pick, what, model.size());
                const std::string text = text_of(++made);
                auto it =
                    array.insert(array.begin() + static_cast<std::ptrdiff_t>(at), Counted(text));
                ASSERT_EQ(it, array.begin() + static_cast<std::ptrdiff_t>(at));
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {text, &*it});
            } else if (what < 60 && !model.empty()) {  // one taken out
                const std::size_t at = pick(model.size());
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                auto it = array.erase(array.begin() + static_cast<std::ptrdiff_t>(at));
                ASSERT_EQ(it, array.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (what < 68 && !model.empty()) {  // one taken out whole, put back elsewhere
                const std::size_t from = pick(model.size());
                std::unique_ptr<Counted> taken =
                    array.take(array.begin() + static_cast<std::ptrdiff_t>(from));
                ASSERT_EQ(taken->text, model[from].text);
                // An element of its own leaves whole; one made in a block gives its value to one.
                if (!model[from].in_block) {
                    ASSERT_EQ(taken.get(), model[from].address);
                }
                const Modelled moved{model[from].text, taken.get(), false};
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(from));
                const std::size_t to = pick(model.size() + 1);
                array.insert(array.begin() + static_cast<std::ptrdiff_t>(to), std::move(taken));
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), moved);
            } else if (what < 80) {  // appended
                const std::string text = text_of(++made);
                array.push_back(Counted(text));
                model.push_back({text, &array.back()});
            } else if (what < 84 && !model.empty()) {  // a run taken out
                const std::size_t from = pick(model.size());
                const std::size_t to = from + pick(model.size() - from + 1);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(from),
                            model.begin() + static_cast<std::ptrdiff_t>(to));
                array.erase(array.begin() + static_cast<std::ptrdiff_t>(from),
                            array.begin() + static_cast<std::ptrdiff_t>(to));
            } else if (what < 88 && !model.empty()) {  // two change places
                const std::size_t a = pick(model.size());
                const std::size_t b = pick(model.size());
                array.swap_slots(a, b);
                std::swap(model[a], model[b]);
            } else if (what < 90) {  // put in another order
                std::vector<std::size_t> order(model.size());
                std::iota(order.begin(), order.end(), std::size_t{0});
                std::shuffle(order.begin(), order.end(), pick.engine());
                array.reorder(order);
                std::vector<Modelled> reordered;
                for (std::size_t i : order)
                    reordered.push_back(model[i]);
                model = std::move(reordered);
            } else if (what < 93) {  // resized: new elements are default ones
                const std::size_t size = pick(model.size() + 40);
                array.resize(size);
                model.resize(std::min(size, model.size()));
                for (std::size_t i = model.size(); i < size; ++i)
                    model.push_back({"", &array[i]});
            } else if (what < 95) {  // copied: equal, elsewhere; moved back: where it was
                StableArray<Counted> copy = array;
                ASSERT_EQ(copy.size(), model.size());
                EXPECT_TRUE(copy == array);
                for (std::size_t i = 0; i < model.size(); ++i)
                    ASSERT_NE(&copy[i], model[i].address);
                StableArray<Counted> moved = std::move(array);
                array = std::move(moved);
            } else if (what < 96) {  // emptied
                model.clear();
                array.clear();
            } else if (what < 97) {  // room made
                array.reserve(model.size() + pick(100));
            } else {  // appended in one allocation: default elements then given values, or
                      // made by the caller with them
                const std::size_t count = pick(30);
                const std::size_t from = model.size();
                std::vector<std::string> texts;
                for (std::size_t i = from; i < from + count; ++i)
                    texts.push_back(i % 2 == 0 ? text_of(++made) : "");
                if (step % 2 == 0) {
                    array.append_block(count);
                    for (std::size_t i = 0; i < count; ++i)
                        array[from + i].text = texts[i];
                } else {
                    // Last to first: the array asks for no order.
                    array.append_made(count, [&](Counted* places) {
                        for (std::size_t i = count; i-- > 0;)
                            new (places + i) Counted(texts[i]);
                    });
                }
                for (std::size_t i = 0; i < count; ++i)
                    model.push_back({texts[i], &array[from + i], true});
            }
            expect_same(array, model);
            ASSERT_EQ(Counted::alive, static_cast<long>(model.size()));
        }
    }
    EXPECT_EQ(Counted::alive, 0);
}

// An element let go of whole leaves an empty slot, which may be swapped along and erased: the
// closing-up of a scan's documents into the next one does that.
TEST(StableArray, EmptiedSlotsMayBeSwappedAwayAndErased) {
    Counted::alive = 0;
    {
        StableArray<Counted> array;
        for (int n = 0; n < 6; ++n)
            array.push_back(Counted(text_of(n)));
        const Counted* kept = &array[4];
        std::unique_ptr<Counted> left = array.release(1);
        EXPECT_EQ(left->text, text_of(1));
        array.swap_slots(1, 4);  // the empty slot goes back, the fifth element forward
        EXPECT_EQ(&array[1], kept);
        array.erase(array.begin() + 4);
        ASSERT_EQ(array.size(), 5u);
        EXPECT_EQ(array[1].text, text_of(4));
        EXPECT_EQ(Counted::alive, 6);  // five in the array, one let go of
    }
    EXPECT_EQ(Counted::alive, 0);
}

// Elements made in one block are ended where they lie, each once, and the block goes with
// the last of them; one taken out of the array leaves as an element of its own.
TEST(StableArray, ElementsMadeInABlockAreEndedWhereTheyLie) {
    Counted::alive = 0;
    {
        StableArray<Counted> array;
        array.push_back(Counted("own"));
        std::size_t prepared = 0;
        array.append_block(4, [&](void* data, std::size_t bytes) {
            EXPECT_NE(data, nullptr);
            prepared = bytes;
        });
        EXPECT_EQ(prepared, 4 * sizeof(Counted));
        ASSERT_EQ(array.size(), 5u);
        EXPECT_EQ(Counted::alive, 5);
        for (std::size_t i = 1; i < 5; ++i) {
            EXPECT_EQ(&array[i], &array[1] + (i - 1)) << "side by side";
            array[i].text = text_of(static_cast<int>(i));
        }
        // Room left in the block takes the next ones; past it, a new block twice as large.
        prepared = 0;
        array.append_block(
            2, [&](void*, std::size_t bytes) { prepared = bytes; }, 8);
        EXPECT_EQ(prepared, 8 * sizeof(Counted));
        array.append_block(6, [&](void*, std::size_t bytes) { prepared = bytes; });
        EXPECT_EQ(prepared, 8 * sizeof(Counted));
        EXPECT_EQ(&array[7], &array[5] + 2);
        array.append_block(1, [&](void*, std::size_t bytes) { prepared = bytes; });
        EXPECT_EQ(prepared, 16 * sizeof(Counted));
        EXPECT_EQ(Counted::alive, 14);
        array.erase(array.begin() + 5, array.end());
        EXPECT_EQ(Counted::alive, 5);
        const Counted* third = &array[3];
        array.erase(array.begin() + 2);
        EXPECT_EQ(&array[2], third);
        EXPECT_EQ(Counted::alive, 4);
        std::unique_ptr<Counted> taken = array.take(array.begin() + 2);
        EXPECT_EQ(taken->text, text_of(3));
        EXPECT_EQ(Counted::alive, 4);  // three in the array, one taken
        taken.reset();
        std::unique_ptr<Counted> released = array.release(1);
        EXPECT_EQ(released->text, text_of(1));
        array.erase(array.begin() + 1);  // the emptied slot
        ASSERT_EQ(array.size(), 2u);
        EXPECT_EQ(array[1].text, text_of(4));
        StableArray<Counted> moved = std::move(array);
        EXPECT_EQ(moved[1].text, text_of(4));
        EXPECT_EQ(Counted::alive, 3);
    }
    EXPECT_EQ(Counted::alive, 0);
}

// Elements the caller makes, on threads of its own, go into the same blocks as default ones:
// into the room the last block has left, else a new one twice as large.
TEST(StableArray, ElementsMadeByTheCallerGoIntoTheBlocks) {
    Counted::alive = 0;
    {
        StableArray<Counted> array;
        std::size_t prepared = 0;
        array.append_block(
            2, [&](void*, std::size_t bytes) { prepared = bytes; }, 8);
        EXPECT_EQ(prepared, 8 * sizeof(Counted));
        const auto make_on_two_threads = [](std::size_t count, int first) {
            return [count, first](Counted* places) {
                std::thread other([&] {
                    for (std::size_t i = 0; i < count; i += 2)
                        new (places + i) Counted(text_of(first + static_cast<int>(i)));
                });
                for (std::size_t i = 1; i < count; i += 2)
                    new (places + i) Counted(text_of(first + static_cast<int>(i)));
                other.join();
            };
        };
        array.append_made(5, make_on_two_threads(5, 2));
        ASSERT_EQ(array.size(), 7u);
        EXPECT_EQ(Counted::alive, 7);
        for (std::size_t i = 2; i < 7; ++i) {
            EXPECT_EQ(array[i].text, text_of(static_cast<int>(i)));
            EXPECT_EQ(&array[i], &array[0] + i) << "in the room left";
        }
        array.append_made(3, make_on_two_threads(3, 7));  // past the room: a new block
        ASSERT_EQ(array.size(), 10u);
        EXPECT_EQ(array[9].text, text_of(9));
        EXPECT_EQ(&array[9], &array[7] + 2);
        prepared = 0;
        array.append_block(1, [&](void*, std::size_t bytes) { prepared = bytes; });
        EXPECT_EQ(prepared, 0u) << "the new block has room left";
        EXPECT_EQ(&array[10], &array[7] + 3);
        array.erase(array.begin(), array.begin() + 5);
        EXPECT_EQ(Counted::alive, 6);
        EXPECT_EQ(array[0].text, text_of(5));
    }
    EXPECT_EQ(Counted::alive, 0);
}

// The standard algorithms the scan's users run over it move contents, as over a vector.
TEST(StableArray, AlgorithmsWorkOnTheElements) {
    StableArray<std::string> array = std::vector<std::string>{"d", "a", "c", "b", "a"};
    std::reverse(array.begin(), array.end());
    EXPECT_TRUE(array == StableArray<std::string>({"a", "b", "c", "a", "d"}));
    array.erase(std::remove(array.begin(), array.end(), "a"), array.end());
    EXPECT_TRUE(array == StableArray<std::string>({"b", "c", "d"}));
    const StableArray<std::string>& held = array;
    auto found = std::lower_bound(held.begin(), held.end(), "c");
    EXPECT_EQ(found - held.begin(), 1);
    EXPECT_EQ(found->size(), 1u);
    StableArray<std::string>::const_iterator mutable_to_const = array.begin();
    EXPECT_TRUE(mutable_to_const == held.begin());
}

}  // namespace
