// The fixture of the kept facts tests: a workspace written to by every kind of write, and
// the checks that what was kept and updated from write to write is what a fresh scan gives.
#pragma once

#include <optional>
#include <random>

#include <fmt/format.h>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "tests/app/commands/calling_fixture.hpp"

namespace kithward_test::kept_facts {

// Short names for the tests, which take this namespace in with one using-directive.
namespace json = kithward_core::json;
namespace ws = kithward_core::workspace;
namespace scan_facts = kithward_lib::commands::scan_facts;
using kithward_lib::KindChange;
using kithward_lib::ScanMemo;
using kithward_lib::commands::common::ScannedWorkspace;
using ws::EntityKind;

// A workspace written to at random by every kind of write, the commands' and another
// program's; after each write (or a few) the facts kept and updated from write to write,
// and the replies that read them, must be what a fresh scan of the folder gives to a
// program that has kept nothing.
class KeptFactsTest : public kithward_test::CallingFixture {
  protected:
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
};

inline std::string day_text(std::int64_t days_ago, int hour) {
    const auto now = kithward_core::time::now();
    return kithward_core::time::format_offset(
        kithward_core::time::Timestamp{now.seconds - days_ago * 86'400 + hour * 3'600, 0});
}

// The arguments of a call with one person at `occurred_at`: a creation's, or with `id` an
// update's of that interaction.
inline std::string call_arguments(const std::string& title, const std::string& occurred_at,
                                  std::int64_t person,
                                  std::optional<std::int64_t> id = std::nullopt) {
    const std::string payload = fmt::format(
        R"({{"title":"{}","interaction_type":"call","occurred_at":"{}","person_ids":[{}]}})", title,
        occurred_at, person);
    return id ? fmt::format(R"({{"id":{},"payload":{}}})", *id, payload)
              : fmt::format(R"({{"payload":{}}})", payload);
}

// A map of the facts (naming interactions or reminders by slot) as places, by key in key
// order.
template <typename Map, typename Less = std::less<>, typename Facts>
inline auto as_places(const Facts& facts, const Map& map) {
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

inline void expect_same_facts(const scan_facts::InteractionFacts& kept,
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
inline void expect_same_lookups(const ScannedWorkspace& kept, const ScannedWorkspace& fresh,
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

}  // namespace kithward_test::kept_facts
