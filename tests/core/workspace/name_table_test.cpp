// The name table against std::map: random additions (of any name or only of new ones),
// reassignments and removals (one at a time and many during one sweep) over names of every shape,
// compared in full after each step, so growth, shrinking, records moved into holes and compacted
// names are all met.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/workspace/name_table.hpp"

namespace {

using kithward_core::workspace::name_table::NameTable;

using Model = std::map<std::string, std::uint64_t>;

std::map<std::string, std::uint64_t> contents(const NameTable<std::uint64_t>& table) {
    std::map<std::string, std::uint64_t> out;
    table.for_each([&](std::string_view name, const std::uint64_t& value) {
        EXPECT_TRUE(out.emplace(std::string(name), value).second) << "listed twice: " << name;
    });
    return out;
}

void expect_equal(const NameTable<std::uint64_t>& table, const Model& model,
                  const std::string& what) {
    ASSERT_EQ(table.size(), model.size()) << what;
    ASSERT_EQ(contents(table), model) << what;
    for (const auto& [name, value] : model) {
        const std::uint64_t* found = table.find(name);
        ASSERT_NE(found, nullptr) << what << ": " << name;
        EXPECT_EQ(*found, value) << what << ": " << name;
    }
}

// Names as a directory may hold them and some it cannot: entity names, short and empty
// ones, bytes that are not UTF-8, an embedded NUL, names longer than a block of names.
std::string random_name(std::mt19937_64& random) {
    switch (random() % 8) {
        case 0:
            return fmt::format("{:08x}-0000-4000-8000-{:012x}.json", random() % 4096,
                               random() % 64);
        case 1:
            return fmt::format("{:08x}-0000-4000-8000-{:012x}.md", random() % 4096, random() % 64);
        case 2:
            return std::string(random() % 3, 'a');  // "", "a", "aa"
        case 3:
            return std::string("\xff\xfe", 2) + std::to_string(random() % 50);
        case 4:
            return std::string("nul\0inside", 10) + std::to_string(random() % 20);
        case 5:
            return std::string(20'000 + random() % 3, 'x');  // more than one block of names
        case 6:
            return fmt::format(".{}.tmp", random() % 30);
        default:
            return std::string(1 + random() % 300, static_cast<char>('a' + random() % 26));
    }
}

// A table made from another goes on as a table of its own: its first name erased and a new
// one added, it holds what its model holds.
void goes_on(NameTable<std::uint64_t>& table, Model& model, const std::string& added,
             std::uint64_t value, const std::string& what) {
    if (!model.empty()) {
        const std::string gone = model.begin()->first;
        EXPECT_TRUE(table.erase(gone)) << what;
        model.erase(gone);
    }
    table.assign(added, value);
    model[added] = value;
    expect_equal(table, model, what);
}

TEST(NameTableTest, RandomOperationsMatchAnOrderedMap) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        std::mt19937_64 random(seed);
        NameTable<std::uint64_t> table;
        Model model;
        for (int step = 0; step < 3000; ++step) {
            const std::string what = fmt::format("seed {} step {}", seed, step);
            const std::uint64_t value = random();
            switch (random() % 11) {
                case 0:
                case 1:
                case 2: {
                    std::string name = random_name(random);
                    table.assign(name, value);
                    model[name] = value;
                    break;
                }
                case 3: {
                    std::string name = random_name(random);
                    table[name] += value;
                    model[name] += value;
                    break;
                }
                case 4:
                case 5: {
                    std::string name = random_name(random);
                    EXPECT_EQ(table.erase(name), model.erase(name) == 1) << what;
                    break;
                }
                case 6: {
                    // Removing while sweeping: a record moved into a hole is still looked at.
                    const std::uint64_t divisor = 2 + random() % 5;
                    std::size_t erased = table.erase_if(
                        [&](std::string_view, const std::uint64_t& v) { return v % divisor == 0; });
                    std::size_t expected = std::erase_if(
                        model, [&](const auto& item) { return item.second % divisor == 0; });
                    EXPECT_EQ(erased, expected) << what;
                    break;
                }
                case 7: {
                    // Growing in a burst, then emptied now and then.
                    for (int i = 0; i < 200; ++i) {
                        std::string name = fmt::format("burst-{}-{}", step, i);
                        table.assign(name, i);
                        model[name] = i;
                    }
                    if (random() % 8 == 0) {
                        table.clear();
                        model.clear();
                    }
                    break;
                }
                case 8: {
                    // Added only when new: the record there stays as it was.
                    std::string name = random_name(random);
                    const std::uint64_t* added = table.add_new(name, value);
                    const bool is_new = model.emplace(name, value).second;
                    ASSERT_EQ(added != nullptr, is_new) << what << ": " << name;
                    if (added != nullptr) {
                        EXPECT_EQ(*added, value) << what;
                        EXPECT_EQ(table.find(name), added) << what;
                    }
                    break;
                }
                default: {
                    std::string name = random_name(random);
                    const std::uint64_t* found = table.find(name);
                    auto expected = model.find(name);
                    ASSERT_EQ(found != nullptr, expected != model.end()) << what << ": " << name;
                    if (found != nullptr) {
                        EXPECT_EQ(*found, expected->second) << what;
                    }
                    EXPECT_EQ(table.contains(name), found != nullptr) << what;
                    break;
                }
            }
            if (step % 50 == 0 || step == 2999) {
                expect_equal(table, model, what);
                // A mapped copy holds the same names with the mapped records, and goes on
                // as a table of its own: names added to it and erased from it leave the
                // original as it was.
                NameTable<std::uint64_t> mapped = table.map_values<std::uint64_t>(
                    [](std::string_view name, const std::uint64_t& v) { return v ^ name.size(); });
                Model mapped_model;
                for (const auto& [name, v] : model)
                    mapped_model.emplace(name, v ^ name.size());
                expect_equal(mapped, mapped_model, what + " mapped");
                goes_on(mapped, mapped_model, fmt::format("mapped-{}", step), step,
                        what + " mapped, changed");
                expect_equal(table, model, what + " after the mapped copy changed");
                // Mapped from a table given up: the same names move over, past whole blocks
                // of records let go, and the result goes on as a table; the given-up one is
                // empty.
                NameTable<std::uint64_t> taken = std::move(mapped).map_values<std::uint64_t>(
                    [](std::string_view, const std::uint64_t& v) { return v + 1; });
                for (auto& [name, v] : mapped_model)
                    ++v;
                expect_equal(taken, mapped_model, what + " taken");
                EXPECT_TRUE(mapped.empty()) << what;
                expect_equal(mapped, Model{}, what + " given up");
                goes_on(taken, mapped_model, fmt::format("taken-{}", step), step,
                        what + " taken, changed");
            }
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// A mapped copy shares the original's blocks of names; then each table goes on by itself,
// in turns or on two threads at once, adding names (into the block the other shares, for
// the original), erasing them, and erasing most of them so that its names are compacted
// into blocks of its own. Each must keep its own names whatever the other does.
TEST(NameTableTest, CopiesShareNamesAndGoOnApart) {
    struct Case {
        const char* what;
        bool original_goes_on;
        bool copy_goes_on;
        bool two_threads;
        bool compacts;  // erases nine names in ten at the end
    };
    const Case cases[] = {
        {"the original goes on", true, false, false, false},
        {"the copy goes on", false, true, false, false},
        {"both go on in turns", true, true, false, false},
        {"both go on at once", true, true, true, false},
        {"both go on at once and compact", true, true, true, true},
        {"the copy compacts", false, true, false, true},
    };
    for (const Case& c : cases) {
        NameTable<std::uint64_t> table;
        Model model;
        for (std::uint64_t i = 0; i < 3000; ++i) {
            const std::string name = fmt::format("{:08x}-0000-4000-8000-{:012x}.json", i, i);
            table.assign(name, i);
            model[name] = i;
        }
        NameTable<std::uint64_t> copy = table.map_values<std::uint64_t>(
            [](std::string_view, const std::uint64_t& v) { return v * 2; });
        Model copy_model;
        for (const auto& [name, v] : model)
            copy_model.emplace(name, v * 2);
        EXPECT_EQ(copy.unshared_name_bytes(), 0u) << c.what;
        EXPECT_EQ(table.unshared_name_bytes(), 0u) << c.what;

        auto go_on = [&](NameTable<std::uint64_t>& own, Model& own_model, const char* prefix) {
            for (std::uint64_t i = 0; i < 2000; ++i) {
                const std::string name =
                    fmt::format("{}-{}-{}", prefix, i, std::string(i % 50, 'n'));
                own.assign(name, i);
                own_model[name] = i;
                if (i % 3 == 0) {
                    const std::string gone = own_model.begin()->first;
                    own.erase(gone);
                    own_model.erase(gone);
                }
            }
            if (c.compacts) {
                own.erase_if([](std::string_view, const std::uint64_t& v) { return v % 10 != 0; });
                std::erase_if(own_model, [](const auto& item) { return item.second % 10 != 0; });
            }
        };
        auto original_side = [&] {
            if (c.original_goes_on)
                go_on(table, model, "original");
        };
        auto copy_side = [&] {
            if (c.copy_goes_on)
                go_on(copy, copy_model, "copy");
        };
        if (c.two_threads) {
            std::thread other(copy_side);
            original_side();
            other.join();
        } else {
            original_side();
            copy_side();
        }
        expect_equal(table, model, std::string(c.what) + ", the original");
        expect_equal(copy, copy_model, std::string(c.what) + ", the copy");
        // Either one outlives the other with its names.
        copy.clear();
        expect_equal(table, model, std::string(c.what) + ", the original alone");
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(NameTableTest, RecordsStayInPlaceWhileNamesAreAdded) {
    NameTable<std::unique_ptr<int>> table;
    int* first = (table["first"] = std::make_unique<int>(7)).get();
    std::unique_ptr<int>* record = table.find("first");
    for (int i = 0; i < 100'000; ++i)
        table.assign(fmt::format("{:036}.json", i), std::make_unique<int>(i));
    EXPECT_EQ(table.find("first"), record);
    EXPECT_EQ(record->get(), first);
    EXPECT_EQ(**table.find(fmt::format("{:036}.json", 99'999)), 99'999);
}

TEST(NameTableTest, ErasingGivesBackWhatRecordsHeld) {
    auto shared = std::make_shared<int>(1);
    NameTable<std::shared_ptr<int>> table;
    for (int i = 0; i < 1000; ++i)
        table.assign(std::to_string(i), shared);
    EXPECT_EQ(shared.use_count(), 1001);
    table.erase_if([](std::string_view name, const auto&) { return name.size() < 3; });
    EXPECT_EQ(table.size(), 900u);
    EXPECT_EQ(shared.use_count(), 901);
    EXPECT_TRUE(table.erase("999"));
    EXPECT_FALSE(table.erase("999"));
    EXPECT_EQ(shared.use_count(), 900);
    NameTable<std::shared_ptr<int>> moved = std::move(table);
    EXPECT_EQ(moved.size(), 899u);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace
