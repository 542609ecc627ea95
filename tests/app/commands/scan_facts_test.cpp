#include "app/commands/scan_facts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/commands/registry.hpp"
#include "app/commands/workspace.hpp"
#include "app/dispatch/threads.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/workspace/codec.hpp"
#include "core/workspace/storage.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/app/shell/shell_env.hpp"

namespace {

namespace json = kithward_core::json;
namespace ws = kithward_core::workspace;
namespace scan_facts = kithward_lib::commands::scan_facts;
using kithward_lib::KindChange;
using kithward_lib::ScanMemo;
using kithward_lib::commands::common::ScannedWorkspace;
using ws::EntityKind;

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto change = kithward_lib::kind_change(c.earlier, c.later, c.most);
        ASSERT_EQ(change.has_value(), c.expected.has_value());
        if (!change)
            continue;
        EXPECT_EQ(change->spans, *c.expected);
        expect_change_holds(*change, c.earlier, c.later);
    }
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
    std::mt19937_64 random(7);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
    }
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

// A workspace written to at random by every kind of write, the commands' and another
// program's; after each write (or a few) the facts kept and updated from write to write,
// and the replies that read them, must be what a fresh scan of the folder gives to a
// program that has kept nothing.
class KeptFactsTest : public kithward_test::CommandFixture {
  protected:
    void SetUp() override {
        CommandFixture::SetUp();
        ASSERT_TRUE(kithward_lib::commands::registry::register_commands(dispatcher_));
    }

    json::Value call(kithward_lib::AppState& state, const std::string& name,
                     const std::string& arguments, std::string* text = nullptr) {
        auto dispatched = kithward_test::dispatch_here(
            dispatcher_, kithward_lib::dispatch::CommandContext{state, tasks_}, name,
            kithward_test::call_args(arguments));
        EXPECT_TRUE(dispatched.handled && dispatched.reply) << name;
        if (!dispatched.reply)
            return json::Value();
        EXPECT_TRUE(dispatched.reply->ok)
            << name << " " << arguments << ": " << dispatched.reply->text();
        if (text != nullptr)
            *text = std::string(dispatched.reply->text());
        auto parsed = json::parse(dispatched.reply->text());
        return parsed ? std::move(*parsed) : json::Value();
    }
    // A write; answers the id of what it created, if anything.
    std::optional<std::int64_t> write(const std::string& name, const std::string& arguments) {
        const json::Value reply = call(state(), name, arguments);
        const json::Value* data = reply.find("data");
        const json::Value* id = data != nullptr ? data->find("id") : nullptr;
        if (id == nullptr || id->if_number() == nullptr)
            return std::nullopt;
        return id->if_number()->as_i64();
    }

    // Each read answered by this program as by one that opens the folder now.
    void expect_reads_as_fresh(const std::vector<std::pair<std::string, std::string>>& reads) {
        kithward_test::UserFolders other;
        auto opened = other.make_state();
        ASSERT_TRUE(
            kithward_lib::commands::workspace::open_workspace_blocking(root().string(), *opened));
        for (const auto& [name, arguments] : reads) {
            SCOPED_TRACE(name + " " + arguments);
            std::string from_kept;
            std::string from_fresh;
            call(state(), name, arguments, &from_kept);
            call(*opened, name, arguments, &from_fresh);
            EXPECT_EQ(from_kept, from_fresh);
        }
    }

    kithward_lib::dispatch::Dispatcher dispatcher_;
    kithward_lib::dispatch::TaskPool tasks_;
};

std::string day_text(std::int64_t days_ago, int hour) {
    const auto now = kithward_core::time::now();
    return kithward_core::time::format_offset(
        kithward_core::time::Timestamp{now.seconds - days_ago * 86'400 + hour * 3'600, 0});
}

// A map of the facts (naming interactions by slot) as places, by key in key order.
template <typename Map, typename Less = std::less<>>
auto as_places(const scan_facts::InteractionFacts& facts, const Map& map) {
    std::map<typename Map::key_type, scan_facts::InteractionFacts::Places, Less> places;
    for (const auto& [key, slots] : map)
        places.emplace(key, facts.places_of(map, key));
    return places;
}

struct UuidLess {
    bool operator()(const kithward_core::Uuid& a, const kithward_core::Uuid& b) const {
        return a.bytes < b.bytes;
    }
};

void expect_same_facts(const scan_facts::InteractionFacts& kept,
                       const scan_facts::InteractionFacts& fresh, std::size_t interactions) {
    EXPECT_EQ((as_places<decltype(kept.by_person), UuidLess>(kept, kept.by_person)),
              (as_places<decltype(fresh.by_person), UuidLess>(fresh, fresh.by_person)));
    EXPECT_EQ(as_places(kept, kept.by_person_number), as_places(fresh, fresh.by_person_number));
    EXPECT_EQ((as_places<decltype(kept.by_project), UuidLess>(kept, kept.by_project)),
              (as_places<decltype(fresh.by_project), UuidLess>(fresh, fresh.by_project)));
    // Every interaction has its slot, and every slot in use its interaction's place.
    ASSERT_EQ(kept.slot_at.size(), interactions);
    for (std::size_t place = 0; place < interactions; ++place)
        ASSERT_EQ(kept.place_of[kept.slot_at[place]], place);
    EXPECT_EQ(kept.days, fresh.days);
    EXPECT_EQ(kept.day_counts, fresh.day_counts);
    EXPECT_EQ(kept.instants, fresh.instants);
    EXPECT_EQ(kept.newest_named_exactly, fresh.newest_named_exactly);
    EXPECT_EQ(kept.last_contact, fresh.last_contact);
    ASSERT_EQ(kept.moods.size(), fresh.moods.size());
    for (std::size_t i = 0; i < kept.moods.size(); ++i) {
        EXPECT_EQ(kept.moods[i].mood, fresh.moods[i].mood);
        EXPECT_EQ(kept.moods[i].count, fresh.moods[i].count);
    }
    // Both keep a first part of one order, of their own lengths.
    const std::size_t shared = std::min(kept.recent.size(), fresh.recent.size());
    EXPECT_TRUE(
        std::equal(kept.recent.begin(), kept.recent.begin() + shared, fresh.recent.begin()));
    EXPECT_GE(kept.recent.size(), std::min<std::size_t>(16, interactions));
    EXPECT_EQ(kept.given.size(), kept.place_of.size());
    EXPECT_EQ(kept.place_of.size(), interactions + kept.free_slots.size());
}

// The lookups a command finds kept for the shared scan must point into that scan, at the
// documents a fresh scan lists, and answer every lookup as the fresh scan's do, the
// numbers of the documents that went (`gone`) included.
void expect_same_lookups(const ScannedWorkspace& kept, const ScannedWorkspace& fresh,
                         const std::vector<std::int64_t>& gone) {
    std::unordered_map<const ws::EntityDocument*, std::size_t> position_of;
    const auto elements = kept.documents().elements();
    for (std::size_t i = 0; i < elements.size(); ++i)
        position_of.emplace(elements[i], i);
    for (const EntityKind kind : ws::kAllEntityKinds) {
        SCOPED_TRACE(std::string(ws::kind_text(kind)));
        const auto& documents = kept.of_kind(kind);
        const auto& expected = fresh.of_kind(kind);
        ASSERT_EQ(documents.size(), expected.size());
        const auto& marks = kept.document_marks(kind);
        ASSERT_EQ(marks.size(), documents.size());
        const auto in_place = kept.kind_marks(kind);
        EXPECT_TRUE(std::equal(in_place.begin(), in_place.end(), marks.begin(), marks.end()));
        for (std::size_t i = 0; i < documents.size(); ++i) {
            const ws::EntityDocument* document = documents[i];
            const auto at = position_of.find(document);
            ASSERT_NE(at, position_of.end());
            ASSERT_EQ(document->envelope.id, expected[i]->envelope.id);
            EXPECT_EQ(marks[i], kept.marks().of_document(at->second));
            EXPECT_EQ(kept.mark_of(document), marks[i]);
            EXPECT_EQ(kept.find(kind, document->envelope.id), document);
            const auto number = kithward_lib::commands::common::local_id(document->envelope.id);
            const ws::EntityDocument* by_number = kept.find(kind, number);
            ASSERT_NE(by_number, nullptr);
            EXPECT_EQ(by_number->envelope.id, fresh.find(kind, number)->envelope.id);
            EXPECT_EQ(kept.find(kind, number + 1) == nullptr,
                      fresh.find(kind, number + 1) == nullptr);
        }
        for (const std::int64_t number : gone) {
            const ws::EntityDocument* found = kept.find(kind, number);
            const ws::EntityDocument* expected_found = fresh.find(kind, number);
            ASSERT_EQ(found == nullptr, expected_found == nullptr) << number;
            if (found != nullptr) {
                EXPECT_EQ(found->envelope.id, expected_found->envelope.id);
            }
        }
    }
}

TEST_F(KeptFactsTest, EveryKindOfWriteLeavesWhatAFreshScanGives) {
    std::mt19937 random(20261213);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    auto chance = [&](int percent) { return static_cast<int>(pick(100)) < percent; };
    std::map<std::string, std::vector<std::int64_t>> ids;
    auto any = [&](const std::string& kind) -> std::optional<std::int64_t> {
        const auto& list = ids[kind];
        if (list.empty())
            return std::nullopt;
        return list[pick(list.size())];
    };
    std::vector<std::int64_t> gone;
    auto forget = [&](const std::string& kind, std::int64_t id) {
        std::erase(ids[kind], id);
        gone.push_back(id);
    };
    auto person_uuid = [&]() -> std::string {
        auto person = any("person");
        if (!person)
            return "not-a-uuid";
        const auto read = call(state(), "get_person", fmt::format(R"({{"id":{}}})", *person));
        const json::Value* uuid = read.find("entity_id");
        return uuid != nullptr && uuid->if_string() ? *uuid->if_string() : "not-a-uuid";
    };
    const std::vector<std::string> occurred = {day_text(1, 2),
                                               day_text(1, 2),
                                               day_text(3, 5),
                                               day_text(10, 1),
                                               day_text(40, 4),
                                               day_text(75, 3),
                                               day_text(120, 6),
                                               day_text(400, 2),
                                               day_text(2, 0).substr(0, 10),
                                               day_text(100, 0).substr(0, 10),
                                               "not a time",
                                               ""};
    const std::vector<std::string> moods = {"", "开心", "平静", "疲惫", "happy"};
    auto people = [&](bool odd) {
        std::string members;
        const std::size_t count = pick(3);
        for (std::size_t i = 0; i < count; ++i) {
            std::string text = person_uuid();
            if (odd && chance(30))
                std::transform(text.begin(), text.end(), text.begin(), ::toupper);
            if (odd && chance(10))
                text = "{" + text + "}";
            members += (members.empty() ? "" : ",") + fmt::format(R"({{"person_id":"{}"}})", text);
            if (odd && chance(20))
                members += R"(,"loose text",{"person_id":7})";
        }
        return "[" + members + "]";
    };
    auto numbers = [&](const std::string& kind, std::size_t most) {
        std::string list;
        const std::size_t count = pick(most + 1);
        for (std::size_t i = 0; i < count; ++i) {
            if (auto id = any(kind))
                list += (list.empty() ? "" : ",") + std::to_string(*id);
        }
        return "[" + list + "]";
    };
    auto interaction_payload = [&]() {
        std::string payload = fmt::format(
            R"({{"title":"call {}","interaction_type":"call","occurred_at":"{}","person_ids":{},"project_ids":{})",
            pick(1000), occurred[pick(occurred.size())], numbers("person", 3),
            numbers("project", 2));
        if (const std::string& mood = moods[pick(moods.size())]; !mood.empty())
            payload += fmt::format(R"(,"mood":"{}")", mood);
        return payload + "}";
    };
    auto reminder_payload = [&]() {
        const char* statuses[] = {"pending", "pending", "completed", "overdue"};
        std::string payload = fmt::format(
            R"({{"title":"r {}","reminder_type":"follow_up","due_at":"{}","status":"{}")",
            pick(1000), day_text(static_cast<std::int64_t>(pick(5)) - 2, 1), statuses[pick(4)]);
        if (auto person = any("person"))
            payload += fmt::format(R"(,"person_id":{})", *person);
        return payload + "}";
    };

    // Now and then the tags a person or project carries: none, or one or two of those there
    // are (a tag deleted since stays named by number in the file).
    auto tags = [&]() -> std::string {
        if (ids["tag"].empty() || chance(40))
            return "";
        std::string list = fmt::format(R"(,"tag_ids":[{})", *any("tag"));
        if (chance(30))
            list += fmt::format(",{}", *any("tag"));
        return list + "]";
    };

    // A few of each to start with.
    for (int i = 0; i < 6; ++i)
        ids["person"].push_back(
            *write("create_person", fmt::format(R"({{"payload":{{"name":"P{}"}}}})", i)));
    for (int i = 0; i < 2; ++i) {
        ids["project"].push_back(*write(
            "create_project",
            fmt::format(R"({{"payload":{{"name":"J{}","status":"active","priority":1}}}})", i)));
        ids["organization"].push_back(
            *write("create_organization", fmt::format(R"({{"payload":{{"name":"O{}"}}}})", i)));
    }
    for (int i = 0; i < 12; ++i)
        ids["interaction"].push_back(*write(
            "create_interaction", fmt::format(R"({{"payload":{}}})", interaction_payload())));

    struct Step {
        const char* kind;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"person",
         [&] {
             if (ids["person"].size() < 3 || chance(50))
                 ids["person"].push_back(*write(
                     "create_person",
                     fmt::format(R"({{"payload":{{"name":"P{}"{}}}}})", pick(1000), tags())));
             else if (chance(50))
                 write("update_person", fmt::format(R"({{"id":{},"payload":{{"name":"Q{}"{}}}}})",
                                                    *any("person"), pick(1000), tags()));
             else {
                 const std::int64_t id = *any("person");
                 write("delete_person", fmt::format(R"({{"id":{}}})", id));
                 forget("person", id);
             }
         }},
        {"organization",
         [&] {
             if (ids["organization"].empty() || chance(40))
                 ids["organization"].push_back(
                     *write("create_organization",
                            fmt::format(R"({{"payload":{{"name":"O{}"}}}})", pick(1000))));
             else if (chance(50))
                 write("update_organization",
                       fmt::format(R"({{"id":{},"payload":{{"name":"N{}"}}}})",
                                   *any("organization"), pick(1000)));
             else {
                 const std::int64_t id = *any("organization");
                 write("delete_organization", fmt::format(R"({{"id":{}}})", id));
                 forget("organization", id);
             }
         }},
        {"tag",
         [&] {
             if (ids["tag"].empty() || chance(40))
                 ids["tag"].push_back(
                     *write("create_tag",
                            fmt::format(R"({{"payload":{{"name":"t{}","color":"#123456"}}}})",
                                        pick(100000))));
             else if (chance(50))
                 write("update_tag", fmt::format(R"({{"id":{},"payload":{{"name":"u{}"}}}})",
                                                 *any("tag"), pick(100000)));
             else {
                 const std::int64_t id = *any("tag");
                 write("delete_tag", fmt::format(R"({{"id":{}}})", id));
                 forget("tag", id);
             }
         }},
        {"relationship",
         [&] {
             if (ids["relationship"].empty() || chance(50))
                 ids["relationship"].push_back(*write(
                     "create_relationship",
                     fmt::format(
                         R"({{"payload":{{"source_person_id":{},"target_person_id":{},"relation_type":"friend"}}}})",
                         *any("person"), *any("person"))));
             else if (chance(40))
                 write(
                     "update_relationship",
                     fmt::format(
                         R"({{"id":{},"payload":{{"source_person_id":{},"target_person_id":{},"relation_type":"peer"}}}})",
                         *any("relationship"), *any("person"), *any("person")));
             else {
                 const std::int64_t id = *any("relationship");
                 write("delete_relationship", fmt::format(R"({{"id":{}}})", id));
                 forget("relationship", id);
             }
         }},
        {"interaction",
         [&] {
             if (ids["interaction"].empty() || chance(40))
                 ids["interaction"].push_back(
                     *write("create_interaction",
                            fmt::format(R"({{"payload":{}}})", interaction_payload())));
             else if (chance(50))
                 write("update_interaction",
                       fmt::format(R"({{"id":{},"payload":{}}})", *any("interaction"),
                                   interaction_payload()));
             else {
                 const std::int64_t id = *any("interaction");
                 write("delete_interaction", fmt::format(R"({{"id":{}}})", id));
                 forget("interaction", id);
             }
         }},
        {"interaction written by another program",
         [&] {
             json::Object fields;
             fields.emplace("title", std::string("odd"));
             fields.emplace("occurred_at", occurred[pick(occurred.size())]);
             auto members = json::parse(people(true));
             fields.emplace("people", std::move(*members));
             if (const std::string& mood = moods[pick(moods.size())]; !mood.empty())
                 fields.emplace("mood", std::string(mood));
             if (chance(50)) {
                 auto projects = json::parse("[\"not a uuid\",3]");
                 fields.emplace("project_ids", std::move(*projects));
             }
             const auto document = put(EntityKind::Interaction, std::move(fields));
             ids["interaction"].push_back(
                 kithward_lib::commands::common::local_id(document.envelope.id));
         }},
        {"interaction file removed",
         [&] {
             auto scanned = kithward_lib::commands::common::scan_workspace(state());
             ASSERT_TRUE(scanned);
             const auto& all = scanned->of_kind(EntityKind::Interaction);
             if (all.empty())
                 return;
             const ws::EntityDocument& chosen = *all[pick(all.size())];
             std::filesystem::remove(file_of(EntityKind::Interaction, chosen.envelope.id));
             forget("interaction", kithward_lib::commands::common::local_id(chosen.envelope.id));
         }},
        {"reminder",
         [&] {
             if (ids["reminder"].empty() || chance(40))
                 ids["reminder"].push_back(*write(
                     "create_reminder", fmt::format(R"({{"payload":{}}})", reminder_payload())));
             else if (chance(50))
                 write("update_reminder", fmt::format(R"({{"id":{},"payload":{}}})",
                                                      *any("reminder"), reminder_payload()));
             else {
                 const std::int64_t id = *any("reminder");
                 write("delete_reminder", fmt::format(R"({{"id":{}}})", id));
                 forget("reminder", id);
             }
         }},
        {"project",
         [&] {
             if (ids["project"].empty() || chance(40))
                 ids["project"].push_back(*write(
                     "create_project",
                     fmt::format(
                         R"({{"payload":{{"name":"J{}","status":"active","priority":2{}}}}})",
                         pick(1000), tags())));
             else if (chance(50))
                 write(
                     "update_project",
                     fmt::format(
                         R"({{"id":{},"payload":{{"name":"K{}","status":"paused","priority":3{}}}}})",
                         *any("project"), pick(1000), tags()));
             else {
                 const std::int64_t id = *any("project");
                 write("delete_project", fmt::format(R"({{"id":{}}})", id));
                 forget("project", id);
             }
         }},
        {"archive",
         [&] {
             if (ids["archive"].empty() || chance(60))
                 ids["archive"].push_back(*write(
                     "create_text_archive",
                     fmt::format(
                         R"({{"payload":{{"person_id":{},"title":"a","content_text":"b"}}}})",
                         *any("person"))));
             else {
                 const std::int64_t id = *any("archive");
                 write("delete_archive", fmt::format(R"({{"id":{}}})", id));
                 forget("archive", id);
             }
         }},
        {"profile",
         [&] {
             write("update_owner_profile",
                   fmt::format(R"({{"payload":{{"name":"Me {}"}}}})", pick(1000)));
         }},
    };

    // The kept facts are updated where they are, never derived again: the same object
    // answers from the first read to the last.
    const scan_facts::InteractionFacts* first_facts = nullptr;
    int updated_in_place = 0;
    int compared = 0;
    for (int round = 0; round < 140; ++round) {
        const Step& step = steps[pick(steps.size())];
        SCOPED_TRACE(fmt::format("round {}: {}", round, step.kind));
        step.run();
        // Now and then several writes come before the next read, now and then with a read
        // between them that brings the kept facts up to date and looks nothing up by number.
        if (chance(30)) {
            if (chance(50)) {
                auto between = kithward_lib::commands::common::scan_workspace(state());
                ASSERT_TRUE(between);
                scan_facts::interactions(*between);
                scan_facts::relationships(*between);
                scan_facts::tagged<EntityKind::Person>(*between);
                scan_facts::tagged<EntityKind::Project>(*between);
            }
            continue;
        }

        auto kept = kithward_lib::commands::common::scan_workspace(state());
        ASSERT_TRUE(kept);
        auto storage = ws::WorkspaceStorage::open(root());
        ASSERT_TRUE(storage);
        const ScannedWorkspace fresh(storage->scan());
        expect_same_lookups(*kept, fresh, gone);
        const auto interactions = scan_facts::interactions(*kept);
        if (first_facts == nullptr)
            first_facts = interactions.get();
        ++compared;
        if (interactions.get() == first_facts)
            ++updated_in_place;
        expect_same_facts(*interactions, scan_facts::derive_interactions(fresh),
                          fresh.of_kind(EntityKind::Interaction).size());
        EXPECT_EQ(scan_facts::relationships(*kept)->by_end_number,
                  scan_facts::derive_relationships(fresh).by_end_number);
        EXPECT_EQ(scan_facts::tagged<EntityKind::Person>(*kept)->by_tag_number,
                  scan_facts::tagged<EntityKind::Person>(fresh)->by_tag_number);
        EXPECT_EQ(scan_facts::tagged<EntityKind::Project>(*kept)->by_tag_number,
                  scan_facts::tagged<EntityKind::Project>(fresh)->by_tag_number);

        // What the page reads (the achievements are left out: each reply stamps them with
        // the clock).
        std::vector<std::pair<std::string, std::string>> reads = {
            {"get_today_overview", "{}"},
            {"get_insights", "{}"},
            {"get_heatmap", "{}"},
            {"get_heatmap", R"({"utcOffsetMinutes":480})"},
            {"get_streak", "{}"},
            {"get_mood_stats", "{}"},
            {"get_graph", "{}"},
            {"list_persons", R"({"query":{"stale_only":true}})"},
            {"list_relationships", "{}"},
            {"list_reminders", R"({"query":{}})"},
            {"list_overdue_reminders", "{}"},
            {"get_network_stats", "{}"},
            {"get_bridge_people", "{}"},
        };
        if (auto person = any("person")) {
            reads.emplace_back("list_interactions",
                               fmt::format(R"({{"query":{{"person_id":{}}}}})", *person));
            reads.emplace_back("get_person_profile", fmt::format(R"({{"id":{}}})", *person));
            reads.emplace_back("get_person", fmt::format(R"({{"id":{}}})", *person));
            reads.emplace_back("list_person_relationships",
                               fmt::format(R"({{"personId":{}}})", *person));
            reads.emplace_back("list_relationships", fmt::format(R"({{"personId":{}}})", *person));
            for (int depth : {1, 2}) {
                reads.emplace_back(
                    "get_ego_graph",
                    fmt::format(R"({{"nodeId":"person-{}","depth":{}}})", *person, depth));
            }
        }
        if (auto project = any("project")) {
            reads.emplace_back("list_interactions",
                               fmt::format(R"({{"query":{{"project_id":{}}}}})", *project));
            reads.emplace_back("get_project_profile", fmt::format(R"({{"id":{}}})", *project));
        }
        if (auto tag = any("tag"))
            reads.emplace_back("get_tag_profile", fmt::format(R"({{"id":{}}})", *tag));
        if (auto organization = any("organization")) {
            reads.emplace_back("get_organization_profile",
                               fmt::format(R"({{"id":{}}})", *organization));
            reads.emplace_back("get_organization", fmt::format(R"({{"id":{}}})", *organization));
        }
        expect_reads_as_fresh(reads);
    }
    EXPECT_EQ(updated_in_place, compared);
}

// Several writes between two reads leave changes far apart among a kind's documents (a
// document's place follows its id). On a workspace large enough that one span over them
// holds too many documents, the kept facts are still brought up to date, not derived
// again, and the replies that read them are still what a fresh program gives.
TEST_F(KeptFactsTest, LookupsByNumberFollowWritesReadOnlyByTheirMarksBetween) {
    // Persons come and go as files, and between two whole reads the scans are read for
    // their marks alone (as the kept facts read them), never looked up by number: the
    // lookups by number of the next whole read must still answer as a fresh scan's do.
    std::vector<ws::EntityDocument> persons;
    std::vector<std::int64_t> gone;
    auto person = [&](int i) {
        json::Object fields;
        fields.emplace("name", fmt::format("P{}", i));
        persons.push_back(put(EntityKind::Person, std::move(fields)));
    };
    auto whole_read = [&] {
        auto kept = kithward_lib::commands::common::scan_workspace(state());
        ASSERT_TRUE(kept);
        auto storage = ws::WorkspaceStorage::open(root());
        ASSERT_TRUE(storage);
        expect_same_lookups(*kept, ScannedWorkspace(storage->scan()), gone);
    };
    for (int i = 0; i < 8; ++i)
        person(i);
    whole_read();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (int between = 0; between < 1 + round; ++between) {
            person(100 + 10 * round + between);
            const ws::EntityDocument leaving = persons[persons.size() / 2];
            std::filesystem::remove(file_of(EntityKind::Person, leaving.envelope.id));
            gone.push_back(kithward_lib::commands::common::local_id(leaving.envelope.id));
            persons.erase(persons.begin() + static_cast<std::ptrdiff_t>(persons.size() / 2));
            auto scanned = kithward_lib::commands::common::scan_workspace(state());
            ASSERT_TRUE(scanned);
            scanned->document_marks(EntityKind::Person);
        }
        whole_read();
    }
}

TEST_F(KeptFactsTest, WritesFarApartAreTakenInOneByOne) {
    namespace common = kithward_lib::commands::common;
    std::mt19937 random(1213);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Many documents, written as plain files (the durable write's flushes would take long).
    auto plain = [&](EntityKind kind, json::Object fields) {
        auto mutation =
            common::new_entity_mutation(kind, common::actor(state()), kithward_core::time::now());
        for (auto& [key, value] : fields)
            mutation.set_field(key, std::move(value));
        const ws::EntityDocument document = mutation.materialize();
        const std::string relative = ws::entity_relative_path(kind, document.envelope.id);
        auto bytes = ws::encode_document(relative, document);
        EXPECT_TRUE(bytes.has_value());
        std::ofstream(root() / relative, std::ios::binary) << *bytes;
        return common::local_id(document.envelope.id);
    };
    auto list_of = [](const std::vector<std::int64_t>& numbers, std::size_t at, std::size_t n) {
        std::string list;
        for (std::size_t i = 0; i < n; ++i)
            list += (list.empty() ? "" : ",") + std::to_string(numbers[(at + i) % numbers.size()]);
        return "[" + list + "]";
    };
    std::vector<std::int64_t> persons;
    std::vector<std::int64_t> interactions;
    std::vector<std::int64_t> reminders;
    std::vector<std::int64_t> relationships;
    for (int i = 0; i < 500; ++i) {
        json::Object fields;
        fields.emplace("name", fmt::format("P{}", i));
        persons.push_back(plain(EntityKind::Person, std::move(fields)));
    }
    // Interactions and the rest name the persons by number, as the page does: written
    // through the commands, which also fill in what the files hold of them.
    auto interaction = [&](std::size_t i) {
        return fmt::format(
            R"({{"payload":{{"title":"call {}","interaction_type":"call","occurred_at":"{}","person_ids":{}{}}}}})",
            i, day_text(static_cast<std::int64_t>(pick(400)), static_cast<int>(pick(20))),
            list_of(persons, pick(persons.size()), 1 + pick(2)),
            pick(3) == 0 ? R"(,"mood":"开心")" : "");
    };
    auto reminder = [&](std::size_t i) {
        return fmt::format(
            R"({{"payload":{{"title":"r {}","reminder_type":"follow_up","due_at":"{}","status":"{}","person_id":{}}}}})",
            i, day_text(static_cast<std::int64_t>(pick(5)) - 2, 1),
            pick(2) == 0 ? "pending" : "overdue", persons[pick(persons.size())]);
    };
    auto relationship = [&]() {
        return fmt::format(
            R"({{"payload":{{"source_person_id":{},"target_person_id":{},"relation_type":"friend"}}}})",
            persons[pick(persons.size())], persons[pick(persons.size())]);
    };
    for (int i = 0; i < 1500; ++i) {
        json::Object fields;
        fields.emplace("title", fmt::format("odd {}", i));
        fields.emplace("occurred_at", day_text(static_cast<std::int64_t>(pick(400)), 3));
        auto members = json::parse(
            fmt::format(R"([{{"person_id":"{}"}}])", kithward_core::Uuid::new_v4().to_string()));
        fields.emplace("people", std::move(*members));
        interactions.push_back(plain(EntityKind::Interaction, std::move(fields)));
    }
    for (int i = 0; i < 40; ++i) {
        interactions.push_back(*write("create_interaction", interaction(i)));
        reminders.push_back(*write("create_reminder", reminder(i)));
        relationships.push_back(*write("create_relationship", relationship()));
    }
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"get_today_overview", "{}"},
        {"get_insights", "{}"},
        {"get_heatmap", "{}"},
        {"list_relationships", "{}"},
        {"list_reminders", R"({"query":{}})"},
        {"list_overdue_reminders", "{}"},
        {"list_interactions", fmt::format(R"({{"query":{{"person_id":{}}}}})", persons[7])},
    };
    for (const auto& [name, arguments] : reads)
        call(state(), name, arguments);
    const scan_facts::InteractionFacts* kept_facts = nullptr;
    std::vector<std::uint64_t> marks;
    {
        auto first = common::scan_workspace(state());
        ASSERT_TRUE(first);
        kept_facts = scan_facts::interactions(*first).get();
        marks = first->document_marks(EntityKind::Interaction);
    }
    int scattered = 0;

    auto take = [&](std::vector<std::int64_t>& numbers) {
        const std::size_t at = pick(numbers.size());
        const std::int64_t number = numbers[at];
        numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(at));
        return fmt::format(R"({{"id":{}}})", number);
    };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        // Three interactions written, then two writes of other kinds.
        for (int w = 0; w < 5; ++w) {
            switch (w < 3 ? pick(2) : 2 + pick(5)) {
                case 0:
                    interactions.push_back(*write("create_interaction", interaction(round)));
                    break;
                case 1:
                    write("delete_interaction", take(interactions));
                    break;
                case 2:
                    reminders.push_back(*write("create_reminder", reminder(round)));
                    break;
                case 3:
                    write("delete_reminder", take(reminders));
                    break;
                case 4:
                    relationships.push_back(*write("create_relationship", relationship()));
                    break;
                case 5:
                    persons.push_back(*write(
                        "create_person", fmt::format(R"({{"payload":{{"name":"N{}"}}}})", round)));
                    break;
                default:
                    write("delete_person", take(persons));
                    break;
            }
        }
        auto kept = common::scan_workspace(state());
        ASSERT_TRUE(kept);
        auto storage = ws::WorkspaceStorage::open(root());
        ASSERT_TRUE(storage);
        const ScannedWorkspace fresh(storage->scan());
        // The change the kept facts are brought up by, found where one span is too many.
        const auto change = scan_facts::change_since(marks, *kept, EntityKind::Interaction);
        ASSERT_TRUE(change.has_value());
        scattered += change->spans.size() > 1 ? 1 : 0;
        marks = kept->document_marks(EntityKind::Interaction);
        const auto facts = scan_facts::interactions(*kept);
        EXPECT_EQ(facts.get(), kept_facts) << "derived again";
        expect_same_facts(*facts, scan_facts::derive_interactions(fresh),
                          fresh.of_kind(EntityKind::Interaction).size());
        EXPECT_EQ(scan_facts::relationships(*kept)->by_end_number,
                  scan_facts::derive_relationships(fresh).by_end_number);

        expect_reads_as_fresh(reads);
    }
    EXPECT_GT(scattered, 0);
}

// After a command that wrote, the command thread settles the write: the kept interactions'
// facts are then already those of the scan the next read gets, and what a fresh scan gives.
TEST_F(KeptFactsTest, ASettledWriteLeavesTheFactsAsTheNextScanWantsThem) {
    namespace common = kithward_lib::commands::common;
    const std::int64_t person = *write("create_person", R"({"payload":{"name":"Settled"}})");
    auto interaction = [&](int i) {
        return fmt::format(
            R"({{"payload":{{"title":"call {}","interaction_type":"call","occurred_at":"{}","person_ids":[{}]}}}})",
            i, day_text(i, 1), person);
    };
    std::vector<std::int64_t> interactions;
    for (int i = 0; i < 4; ++i)
        interactions.push_back(*write("create_interaction", interaction(i)));
    // Nothing is kept yet: a settle brings nothing up.
    scan_facts::settle_writes(state());
    EXPECT_EQ(state().scan_memo.last<scan_facts::InteractionFacts>(), nullptr);
    call(state(), "get_insights", "{}");

    struct Step {
        std::string name;
        std::function<void()> write;
    };
    const std::vector<Step> steps = {
        {"an interaction created",
         [&] { interactions.push_back(*write("create_interaction", interaction(7))); }},
        {"an interaction deleted",
         [&] {
             write("delete_interaction", fmt::format(R"({{"id":{}}})", interactions.front()));
             interactions.erase(interactions.begin());
         }},
        {"an interaction updated",
         [&] {
             write(
                 "update_interaction",
                 fmt::format(
                     R"({{"id":{},"payload":{{"title":"later","interaction_type":"call","occurred_at":"{}","person_ids":[{}]}}}})",
                     interactions.back(), day_text(0, 3), person));
         }},
        {"a person created", [&] { write("create_person", R"({"payload":{"name":"Other"}})"); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.write();
        scan_facts::settle_writes(state());
        const auto kept = state().scan_memo.last<scan_facts::InteractionFacts>();
        ASSERT_NE(kept, nullptr);
        auto next = common::scan_workspace(state());
        ASSERT_TRUE(next);
        EXPECT_EQ(kept->kind_mark, next->marks().of(EntityKind::Interaction));
        EXPECT_EQ(scan_facts::interactions(*next), kept) << "brought up again by the read";
        auto storage = ws::WorkspaceStorage::open(root());
        ASSERT_TRUE(storage);
        const ScannedWorkspace fresh(storage->scan());
        expect_same_facts(*kept, scan_facts::derive_interactions(fresh),
                          fresh.of_kind(EntityKind::Interaction).size());
    }
}

}  // namespace
