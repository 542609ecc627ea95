#include "app/commands/scan/scan_facts.hpp"

#include "tests/app/commands/kept_facts_fixture.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/random_picks.hpp"

namespace {

using namespace kithward_test::kept_facts;

// What a change must keep its word on, whatever spans it found: the later run is the
// earlier one with each span's earlier documents replaced by its later ones, and every
// place outside the spans moves to the same mark.
void expect_change_holds(const KindChange& change, const std::vector<std::uint64_t>& earlier,
                         const std::vector<std::uint64_t>& later) {
    for (std::size_t i = 0; i < change.spans.size(); ++i) {
        const KindChange::Span& span = change.spans[i];
        EXPECT_LE(span.old_begin, span.old_end);
        EXPECT_LE(span.new_begin, span.new_end);
        if (i > 0) {
            EXPECT_LT(change.spans[i - 1].old_end, span.old_begin) << "spans apart";
            EXPECT_LT(change.spans[i - 1].new_end, span.new_begin) << "spans apart";
        }
    }
    std::vector<std::uint64_t> came;
    change.for_each_came([&](std::uint32_t place) { came.push_back(later[place]); });
    ASSERT_EQ(came.size(), change.came_count());
    std::vector<std::uint64_t> spliced = earlier;
    change.splice(spliced, came);
    EXPECT_EQ(spliced, later);
    std::size_t gone = 0;
    change.for_each_gone([&](std::uint32_t place) {
        EXPECT_TRUE(change.gone(place)) << place;
        ++gone;
    });
    std::vector<std::uint32_t> stayed;
    for (std::uint32_t place = 0; place < earlier.size(); ++place) {
        if (!change.gone(place)) {
            EXPECT_EQ(later[change.moved(place)], earlier[place]) << place;
            stayed.push_back(change.moved(place));
        }
    }
    std::vector<std::uint32_t> map;
    change.place_map(map, earlier.size());
    ASSERT_EQ(map.size(), earlier.size());
    for (std::uint32_t place = 0; place < earlier.size(); ++place)
        EXPECT_EQ(map[place], change.gone(place) ? KindChange::kGone : change.moved(place))
            << place;
    std::vector<std::uint32_t> places(earlier.size());
    for (std::uint32_t place = 0; place < places.size(); ++place)
        places[place] = place;
    change.apply(places);
    EXPECT_EQ(places, stayed);
    EXPECT_EQ(places.size(), earlier.size() - gone);
}

TEST(KindChange, FindsTheSpansBetweenTheDocumentsThatStayed) {
    using Span = KindChange::Span;
    struct Case {
        const char* name;
        std::vector<std::uint64_t> earlier;
        std::vector<std::uint64_t> later;
        std::size_t most;
        std::optional<std::vector<Span>> expected;
    };
    const std::vector<Case> cases = {
        {"nothing changed", {1, 2, 3}, {1, 2, 3}, 8, std::vector{Span{3, 3, 3, 3}}},
        {"one came in the middle", {1, 2, 3}, {1, 9, 2, 3}, 8, std::vector{Span{1, 1, 1, 2}}},
        {"one came first", {1, 2}, {9, 1, 2}, 8, std::vector{Span{0, 0, 0, 1}}},
        {"one came last", {1, 2}, {1, 2, 9}, 8, std::vector{Span{2, 2, 2, 3}}},
        {"one went", {1, 2, 3}, {1, 3}, 8, std::vector{Span{1, 2, 1, 1}}},
        {"one changed", {1, 2, 3}, {1, 7, 3}, 8, std::vector{Span{1, 2, 1, 2}}},
        {"two far apart", {1, 2, 3, 4, 5}, {1, 8, 3, 4, 9}, 8, std::vector{Span{1, 5, 1, 5}}},
        {"all went", {1, 2}, {}, 8, std::vector{Span{0, 2, 0, 0}}},
        {"from none", {}, {1, 2}, 8, std::vector{Span{0, 0, 0, 2}}},
        {"a repeated mark", {1, 1, 1}, {1, 1}, 8, std::vector{Span{2, 3, 2, 2}}},
        {"too many changed", {1, 2, 3, 4}, {5, 6, 7, 8}, 7, std::nullopt},
        // Past `most` as one span, the changes are found one by one.
        {"two changed far apart",
         {1, 2, 3, 4, 5},
         {1, 8, 3, 4, 9},
         4,
         std::vector{Span{1, 2, 1, 2}, Span{4, 5, 4, 5}}},
        {"one came and one went far apart",
         {1, 2, 3, 4, 5, 6},
         {1, 9, 2, 3, 4, 6},
         3,
         std::vector{Span{1, 1, 1, 2}, Span{4, 5, 5, 5}}},
        {"a run of several came and one went",
         {1, 2, 3, 4, 5, 6, 7},
         {10, 11, 1, 2, 3, 4, 6, 7},
         4,
         std::vector{Span{0, 0, 0, 2}, Span{4, 5, 6, 6}}},
        {"two swapped: one counts as gone, one as come",
         {1, 2, 3, 4},
         {1, 3, 2, 4},
         2,
         std::vector{Span{1, 1, 1, 2}, Span{2, 3, 3, 3}}},
        {"too many changed far apart", {1, 2, 3, 4, 5}, {1, 8, 3, 4, 9}, 3, std::nullopt},
        {"order lost", {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, 6, std::nullopt},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const auto change = kithward_lib::kind_change(c.earlier, c.later, c.most);
        ASSERT_EQ(change.has_value(), c.expected.has_value());
        if (!change)
            return;
        EXPECT_EQ(change->spans, *c.expected);
        EXPECT_EQ(change->none(), c.earlier == c.later);
        expect_change_holds(*change, c.earlier, c.later);
    });
}

// Long runs, as a large kind's are, are compared a block at a time: one document that
// came, went or changed is found exactly wherever it lies, the edges of the blocks too.
TEST(KindChange, OneChangeInALongRunIsFoundWhereverItLies) {
    using Span = KindChange::Span;
    constexpr std::uint32_t kLength = 2000;
    std::vector<std::uint64_t> earlier(kLength);
    std::iota(earlier.begin(), earlier.end(), std::uint64_t{1});
    for (std::uint32_t at :
         {0u, 1u, 510u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 1487u, 1488u, 1489u, 1999u}) {
        SCOPED_TRACE(fmt::format("at {}", at));
        std::vector<std::uint64_t> came = earlier;
        came.insert(came.begin() + at, 9999);
        std::vector<std::uint64_t> went = earlier;
        went.erase(went.begin() + at);
        std::vector<std::uint64_t> changed = earlier;
        changed[at] = 9999;
        const std::vector<std::pair<const std::vector<std::uint64_t>*, Span>> cases = {
            {&came, Span{at, at, at, at + 1}},
            {&went, Span{at, at + 1, at, at}},
            {&changed, Span{at, at + 1, at, at + 1}},
        };
        for (const auto& [later, expected] : cases) {
            const auto change = kithward_lib::kind_change(earlier, *later, 8);
            ASSERT_TRUE(change.has_value());
            EXPECT_EQ(change->spans, std::vector{expected});
            expect_change_holds(*change, earlier, *later);
        }
    }
}

// Random runs: a few documents come, go or change at random places, as several writes
// between two reads leave them; the spans found must account for exactly that.
TEST(KindChange, ScatteredChangesKeepEveryOtherPlace) {
    kithward_test::RandomPicks<std::mt19937_64> pick(7);
    std::uint64_t next_mark = 1;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        std::vector<std::uint64_t> earlier(pick(400));
        for (std::uint64_t& mark : earlier)
            mark = next_mark++;
        std::vector<std::uint64_t> later = earlier;
        const std::size_t changes = 1 + pick(8);
        for (std::size_t k = 0; k < changes; ++k) {
            const std::size_t at = pick(later.size() + 1);
            switch (pick(3)) {
                case 0:
                    later.insert(later.begin() + static_cast<std::ptrdiff_t>(at), next_mark++);
                    break;
                case 1:
                    if (at < later.size())
                        later.erase(later.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                default:
                    if (at < later.size())
                        later[at] = next_mark++;
                    break;
            }
        }
        // Room for every change, never for one span over the whole run.
        const std::size_t most = 2 * changes;
        const auto change = kithward_lib::kind_change(earlier, later, most);
        ASSERT_TRUE(change.has_value());
        expect_change_holds(*change, earlier, later);
    }
}

// Long runs with changes far apart: runs of documents that came or went together (an
// import, a folder cleaned up) longer than the nearest match is looked for, beside single
// ones, and equal stretches across the edges of the blocks compared at once.
TEST(KindChange, LongRunsOfChangesFarApartAreFoundExactly) {
    using Span = KindChange::Span;
    constexpr std::uint32_t kLength = 3000;
    std::vector<std::uint64_t> earlier(kLength);
    std::iota(earlier.begin(), earlier.end(), std::uint64_t{1});
    std::uint64_t next_mark = 100000;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> came_at;  // earlier places, each a run of `came` before it
        std::uint32_t came;
        std::uint32_t went_at;  // a run of `went` from here
        std::uint32_t went;
        std::vector<Span> expected;
    };
    const std::vector<Case> cases = {
        {"one came, one went", {700}, 1, 2100, 1, {{700, 700, 700, 701}, {2100, 2101, 2101, 2101}}},
        {"a run of 50 came, one went",
         {511},
         50,
         1536,
         1,
         {{511, 511, 511, 561}, {1536, 1537, 1586, 1586}}},
        {"one came, a run of 40 went",
         {3},
         1,
         2999 - 40,
         40,
         {{3, 3, 3, 4}, {2959, 2999, 2960, 2960}}},
        {"runs of 33 came at two places, a run of 33 went",
         {100, 1024},
         33,
         2048,
         33,
         {{100, 100, 100, 133}, {1024, 1024, 1057, 1090}, {2048, 2081, 2114, 2114}}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        std::vector<std::uint64_t> later;
        for (std::uint32_t place = 0; place < kLength; ++place) {
            if (std::find(c.came_at.begin(), c.came_at.end(), place) != c.came_at.end()) {
                for (std::uint32_t k = 0; k < c.came; ++k)
                    later.push_back(next_mark++);
            }
            if (place < c.went_at || place >= c.went_at + c.went)
                later.push_back(earlier[place]);
        }
        const auto change = kithward_lib::kind_change(earlier, later, 200);
        ASSERT_TRUE(change.has_value());
        EXPECT_EQ(change->spans, c.expected);
        expect_change_holds(*change, earlier, later);
    });
}

TEST(ScanMemo, UpdatesWhatItKeepsInPlaceUnlessSomeoneHoldsIt) {
    const ScanMemo memo;
    int computed = 0;
    auto value = [&](std::uint64_t mark, bool can_update) {
        return memo.get_updated<std::vector<int>>(
            {mark},
            [&](std::vector<int>& kept) {
                kept.push_back(static_cast<int>(mark));
                return can_update;
            },
            [&] {
                ++computed;
                return std::vector<int>{static_cast<int>(mark)};
            });
    };
    const std::vector<int>* first = value(1, true).get();
    EXPECT_EQ(computed, 1);
    // Nobody holds it: brought up to mark 2 where it is.
    auto second = value(2, true);
    EXPECT_EQ(second.get(), first);
    EXPECT_EQ(*second, (std::vector<int>{1, 2}));
    EXPECT_EQ(value(2, true).get(), first);  // the same marks: the kept value as it is
    // Held by the caller: the holder keeps what it has; a copy is updated.
    auto third = value(3, true);
    EXPECT_NE(third.get(), second.get());
    EXPECT_EQ(*second, (std::vector<int>{1, 2}));
    EXPECT_EQ(*third, (std::vector<int>{1, 2, 3}));
    // An update that cannot: computed afresh.
    second.reset();
    third.reset();
    EXPECT_EQ(*value(4, false), (std::vector<int>{4}));
    EXPECT_EQ(computed, 2);
    // Unmarked content is never kept nor updated.
    EXPECT_EQ(*value(0, true), (std::vector<int>{0}));
    EXPECT_EQ(computed, 3);
}

}  // namespace
