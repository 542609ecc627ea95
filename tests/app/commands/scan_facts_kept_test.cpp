#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/list_facts.hpp"
#include "app/commands/scan/scan_facts.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/workspace/codec.hpp"
#include "testkit/generate_workspace.hpp"
#include "tests/app/commands/kept_facts_fixture.hpp"
#include "tests/support/random_picks.hpp"

namespace {

using namespace kithward_test::kept_facts;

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
    kithward_test::RandomPicks pick(1213);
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

// The reminders by what they link, after each kind of reminder write: an update, a
// creation at the run's end (a new id sorts last) and a deletion there, a deletion
// elsewhere, and a reminder another program made whose id sorts anywhere, which moves every
// later place. Each time the facts name the places a fresh scan derives.
TEST_F(KeptFactsTest, RemindersByLinkFollowEveryReminderWrite) {
    namespace common = kithward_lib::commands::common;
    kithward_test::RandomPicks pick(4711);
    std::vector<std::int64_t> persons;
    for (int i = 0; i < 6; ++i)
        persons.push_back(
            *write("create_person", fmt::format(R"({{"payload":{{"name":"P{}"}}}})", i)));
    const std::int64_t organization =
        *write("create_organization", R"({"payload":{"name":"Org"}})");
    auto payload = [&](int i) {
        std::string links;
        if (pick(4) != 0)
            links += fmt::format(R"(,"person_id":{})", persons[pick(persons.size())]);
        if (pick(3) == 0)
            links += fmt::format(R"(,"organization_id":{})", organization);
        return fmt::format(
            R"({{"title":"r {}","reminder_type":"follow_up","due_at":"2025-03-0{}T10:00:00Z"{}}})",
            i, 1 + pick(9), links);
    };
    std::vector<std::int64_t> reminders;
    for (int i = 0; i < 30; ++i)
        reminders.push_back(
            *write("create_reminder", fmt::format(R"({{"payload":{}}})", payload(i))));
    auto expect_fresh = [&] {
        auto kept = common::scan_workspace(state());
        ASSERT_TRUE(kept);
        auto storage = ws::WorkspaceStorage::open(root());
        ASSERT_TRUE(storage);
        const ScannedWorkspace fresh(storage->scan());
        const auto facts = scan_facts::reminders(*kept);
        const auto derived = scan_facts::reminders(fresh);
        for (auto map :
             {&scan_facts::ReminderFacts::by_person, &scan_facts::ReminderFacts::by_organization,
              &scan_facts::ReminderFacts::by_project})
            EXPECT_EQ((as_places<scan_facts::ByUuid<scan_facts::ReminderFacts::Slots>, UuidLess>(
                          *facts, (*facts).*map)),
                      (as_places<scan_facts::ByUuid<scan_facts::ReminderFacts::Slots>, UuidLess>(
                          *derived, (*derived).*map)));
        const std::size_t count = fresh.of_kind(EntityKind::Reminder).size();
        ASSERT_EQ(facts->slot_at.size(), count);
        for (std::uint32_t place = 0; place < count; ++place) {
            const std::uint32_t slot = facts->slot_at[place];
            ASSERT_EQ(facts->place_of[slot], place);
            EXPECT_EQ(facts->given[slot].person, derived->given[place].person) << place;
            EXPECT_EQ(facts->given[slot].organization, derived->given[place].organization) << place;
            EXPECT_EQ(facts->given[slot].project, derived->given[place].project) << place;
        }
        EXPECT_EQ(facts->place_of.size(), count + facts->free_slots.size());
    };
    // A reminder file another program wrote, with an id of the kind that sorts anywhere.
    const std::array<kithward_core::Uuid, 3> linked = {kithward_core::Uuid::new_v4(),
                                                       kithward_core::Uuid::new_v4(),
                                                       kithward_core::Uuid::new_v4()};
    auto outside = [&](int i) {
        auto mutation = common::new_entity_mutation(EntityKind::Reminder, common::actor(state()),
                                                    kithward_core::time::now());
        mutation.set_field("title", json::Value(fmt::format("outside {}", i)));
        mutation.set_field("person_id", json::Value(linked[pick(2)].to_string()));
        if (pick(2) == 0)
            mutation.set_field("project_id", json::Value(linked[2].to_string()));
        ws::EntityDocument document = mutation.materialize();
        document.envelope.id = kithward_core::Uuid::new_v4();
        const std::string relative =
            ws::entity_relative_path(EntityKind::Reminder, document.envelope.id);
        auto bytes = ws::encode_document(relative, document);
        EXPECT_TRUE(bytes.has_value());
        if (bytes)
            std::ofstream(root() / relative, std::ios::binary) << *bytes;
        return relative;
    };
    std::vector<std::string> outside_files;
    for (int i = 0; i < 8; ++i)
        outside_files.push_back(outside(i));
    expect_fresh();
    const struct {
        const char* what;
        std::function<void(int)> write;
    } writes[] = {
        {"one made",
         [&](int i) {
             reminders.push_back(
                 *write("create_reminder", fmt::format(R"({{"payload":{}}})", payload(100 + i))));
         }},
        {"one changed",
         [&](int i) {
             write("update_reminder",
                   fmt::format(R"({{"id":{},"payload":{}}})", reminders[pick(reminders.size())],
                               payload(200 + i)));
         }},
        {"the last deleted",
         [&](int) {
             write("delete_reminder", fmt::format(R"({{"id":{}}})", reminders.back()));
             reminders.pop_back();
         }},
        {"another program's made", [&](int i) { outside_files.push_back(outside(50 + i)); }},
        {"another program's removed",
         [&](int) {
             const std::size_t at = pick(outside_files.size());
             std::filesystem::remove(root() / outside_files[at]);
             outside_files.erase(outside_files.begin() + static_cast<std::ptrdiff_t>(at));
         }},
        {"one in the middle deleted",
         [&](int) {
             const std::size_t at = pick(reminders.size() - 1);
             write("delete_reminder", fmt::format(R"({{"id":{}}})", reminders[at]));
             reminders.erase(reminders.begin() + static_cast<std::ptrdiff_t>(at));
         }},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& each : writes) {
            SCOPED_TRACE(fmt::format("round {}: {}", round, each.what));
            each.write(round);
            expect_fresh();
            if (HasFailure())
                return;
        }
    }
}

// A scan assembled again with every person and interaction as it was (what the watcher's
// report of a write already taken in gives) renews the kinds' marks alone: the lists' kept
// facts take it as they stand, in place, and the lists still answer as a fresh program does.
TEST_F(KeptFactsTest, AScanAssembledAgainWithNothingChangedLeavesTheListFactsAsTheyWere) {
    namespace common = kithward_lib::commands::common;
    namespace list_facts = kithward_lib::commands::list_facts;
    for (int i = 0; i < 6; ++i) {
        const std::int64_t person =
            *write("create_person", fmt::format(R"({{"payload":{{"name":"李{}"}}}})", i));
        write("create_interaction",
              call_arguments(fmt::format("call {}", i), day_text(i, 1), person));
    }
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"list_persons", R"({"query":{}})"},
        {"list_persons", R"({"query":{"q":"李","offset":1,"limit":3}})"},
        {"list_interactions", R"({"query":{"q":"call"}})"},
    };
    for (const auto& [name, arguments] : reads)
        call(state(), name, arguments);
    const list_facts::PersonListFacts* persons = nullptr;
    const list_facts::InteractionListFacts* interactions = nullptr;
    std::uint64_t person_mark = 0;
    std::vector<std::uint64_t> person_marks;
    // Where the kept texts lie: taken as they stand, they are not written again.
    const char* person_texts = nullptr;
    const char* titles = nullptr;
    {
        auto before = common::scan_workspace(state());
        ASSERT_TRUE(before);
        persons = list_facts::persons(*before).get();
        interactions = list_facts::interactions(*before).get();
        person_mark = before->marks().of(EntityKind::Person);
        person_marks = before->document_marks(EntityKind::Person);
        person_texts = persons->lowered.at(0).data();
        titles = interactions->titles.at(0).data();
    }
    // A file among the persons' that reads as no document changes what the scan reports,
    // not one document: the scan is assembled again.
    std::ofstream(file_of(EntityKind::Person, kithward_core::Uuid::new_v4()), std::ios::binary)
        << "not a person";
    auto after = common::scan_workspace(state());
    ASSERT_TRUE(after);
    ASSERT_NE(after->marks().of(EntityKind::Person), person_mark);
    ASSERT_EQ(after->document_marks(EntityKind::Person), person_marks);
    EXPECT_EQ(list_facts::persons(*after).get(), persons);
    EXPECT_EQ(list_facts::interactions(*after).get(), interactions);
    EXPECT_EQ(persons->lowered.at(0).data(), person_texts);
    EXPECT_EQ(interactions->titles.at(0).data(), titles);
    expect_reads_as_fresh(reads);
}

// Interactions enough for several blocks of reads: the lists by person and by project
// gathered in shares of the keys, a thread to each, are those gathered in one share, which
// the tests above hold to what writes one by one leave.
TEST_F(KeptFactsTest, FactsGatheredInSharesAreTheFactsGatheredWhole) {
    kithward_bench::WorkspaceSize size;
    size.persons = 300;
    size.organizations = 4;
    size.tags = 4;
    size.projects = 40;
    size.interactions = 7000;
    const auto folder = user_.place("shares");
    ASSERT_TRUE(kithward_bench::generate_workspace(folder, size).has_value());
    auto storage = ws::WorkspaceStorage::open(folder);
    ASSERT_TRUE(storage);
    const ScannedWorkspace scanned(storage->scan());
    const std::size_t interactions = scanned.of_kind(EntityKind::Interaction).size();
    ASSERT_EQ(interactions, size.interactions);
    const auto whole = scan_facts::derive_interactions(scanned, 1);
    EXPECT_EQ(whole.by_person.size(), size.persons);
    EXPECT_FALSE(whole.by_project.empty());
    EXPECT_FALSE(whole.moods.empty());
    for (const std::size_t shares : {2, 3, 8}) {
        SCOPED_TRACE(shares);
        const auto split = scan_facts::derive_interactions(scanned, shares);
        expect_same_facts(split, whole, interactions);
        EXPECT_EQ(split.named, whole.named);
        ASSERT_EQ(split.given.size(), whole.given.size());
        std::size_t differing = 0;
        for (std::size_t slot = 0; slot < whole.given.size(); ++slot) {
            const auto& a = split.given[slot];
            const auto& b = whole.given[slot];
            differing += a.first != b.first || a.persons != b.persons || a.projects != b.projects ||
                                 a.dated != b.dated || a.day != b.day || a.second != b.second ||
                                 a.mood != b.mood
                             ? 1
                             : 0;
        }
        EXPECT_EQ(differing, 0u);
    }
}

// After a command that wrote, the command thread settles the write: the kept interactions'
// facts are then already those of the scan the next read gets, and what a fresh scan gives.
TEST_F(KeptFactsTest, ASettledWriteLeavesTheFactsAsTheNextScanWantsThem) {
    namespace common = kithward_lib::commands::common;
    const std::int64_t person = *write("create_person", R"({"payload":{"name":"Settled"}})");
    auto interaction = [&](int i) {
        return call_arguments(fmt::format("call {}", i), day_text(i, 1), person);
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
             write("update_interaction",
                   call_arguments("later", day_text(0, 3), person, interactions.back()));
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
