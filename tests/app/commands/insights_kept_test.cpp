/*
 * Checks that the counts behind get_insights and get_heatmap, kept from one scan to the next, keep
 * matching what a newly opened workspace answers, and that the interaction facts record which
 * persons each recent update touched. The first test runs an ordered list of steps through the
 * KeptFactsTest fixture's write helpers and calls expect_reads_as_fresh on three reads after each
 * step. The steps share the persons and interactions vectors, so later steps index into whatever
 * earlier ones left. The second test takes scan_facts::interactions after batches of creates and
 * checks updates_since against the marks the facts report and against facts derived afresh.
 */
#include "app/commands/scan/scan_facts.hpp"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "app/commands/shared/writes.hpp"
#include "core/workspace/codec.hpp"
#include "tests/app/commands/kept_facts_fixture.hpp"

namespace {

using namespace kithward_test::kept_facts;
namespace common = kithward_lib::commands::common;

// The insights and the heat map keep what they count from the persons and the interactions
// and follow the writes from there: after every kind of write, one at a time or several
// before one read, and after another program's deletion and creation taken in at once,
// they answer as a program that opens the folder now.
TEST_F(KeptFactsTest, InsightsAndTheHeatMapFollowEveryWriteAsAFreshOpenAnswers) {
    // The three reads checked after every step. The heat map is read once with defaults and once
    // over three days at an offset of 480 minutes, which is the UTC+8 that the midnight below is
    // taken in.
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"get_insights", "{}"},
        {"get_heatmap", "{}"},
        {"get_heatmap", R"({"days":3,"utcOffsetMinutes":480})"},
    };
    const auto now = kithward_core::time::now();
    // The last midnight in Asia/Shanghai (UTC+8), and the instants either side of it.
    const std::int64_t midnight = (now.seconds + 8 * 3600) / 86'400 * 86'400 - 8 * 3600;
    // Formats a whole number of seconds as text through format_offset, so steps can give
    // occurred_at values at exact instants around that midnight.
    const auto instant = [](std::int64_t seconds) {
        return kithward_core::time::format_offset(kithward_core::time::Timestamp{seconds, 0});
    };

    // Numbers returned by the create writes, in creation order. Steps erase whatever they delete,
    // so later indexes keep naming live records.
    std::vector<std::int64_t> persons;
    std::vector<std::int64_t> interactions;
    // Gives the UUID text that the get_person reply holds under entity_id, or an empty string when
    // the reply has no such text. The last step reads both UUIDs it needs before it removes
    // anything.
    const auto uuid_of = [&](std::int64_t person) {
        const auto read = call(state(), "get_person", fmt::format(R"({{"id":{}}})", person));
        const json::Value* uuid = read.find("entity_id");
        return uuid != nullptr && uuid->if_string() ? uuid->if_string()->str() : std::string();
    };
    const auto add_person = [&](const std::string& name) {
        persons.push_back(
            *write("create_person", fmt::format(R"({{"payload":{{"name":"{}"}}}})", name)));
    };
    // Each contact is a "call" at the given time, linked to one person. Its number joins
    // interactions so later steps can update or delete it.
    const auto add_interaction = [&](const std::string& occurred_at, std::int64_t person) {
        interactions.push_back(
            *write("create_interaction", call_arguments("call", occurred_at, person)));
    };
    // The file of the interaction with this number, as the scan knows it.
    const auto interaction_file = [&](std::int64_t number) {
        // Scans afresh to map an interaction's number to its document's UUID. When the scan fails
        // or the number is unknown, the path is empty, so the removal that uses it returns false
        // and fails its assertion.
        const auto scanned = common::scan_workspace(state());
        const ws::EntityDocument* found =
            scanned ? scanned->find(EntityKind::Interaction, number) : nullptr;
        return found != nullptr ? file_of(EntityKind::Interaction, found->envelope.id)
                                : std::filesystem::path();
    };
    // A document another program wrote, with fields given as JSON text.
    const auto outside = [&](EntityKind kind,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
        // Builds the document through new_entity_mutation and encode_document and writes the bytes
        // straight to its path under root(). No command runs for it, so the app meets it only in
        // the folder's files.
        auto mutation = common::new_entity_mutation(kind, common::actor(state()), now);
        for (const auto& [key, text] : fields)
            mutation.set_field(key, *json::parse(text));
        ws::EntityDocument document = mutation.materialize();
        const std::string relative = ws::entity_relative_path(kind, document.envelope.id);
        auto bytes = ws::encode_document(relative, document);
        ASSERT_TRUE(bytes.has_value());
        std::ofstream(root() / relative, std::ios::binary) << *bytes;
    };
    const auto file_named = [&](EntityKind kind, const std::string& uuid) {
        return file_of(kind, *kithward_core::Uuid::parse(uuid));
    };

    // The only person, without a contact, counted first.
    add_person("Only");
    // The baseline: one person, no interactions, checked before any step runs.
    expect_reads_as_fresh(reads);

    struct Step {
        std::string what;
        std::function<void()> writes;
    };
    // The steps run in this order. The third step deletes the only person, so from the fourth step
    // on, indexes 0 to 3 name the four persons P0 to P3 made there.
    const std::vector<Step> steps = {
        {"the only person's first contact", [&] { add_interaction(day_text(1, 2), persons[0]); }},
        {"the only person's contact turned old",
         [&] {
             // Moves the contact just created to an older day. Its number, interactions.back(),
             // stays the same.
             write("update_interaction",
                   call_arguments("call", day_text(120, 2), persons[0], interactions.back()));
         }},
        {"the only person deleted",
         [&] {
             write("delete_person", fmt::format(R"({{"id":{}}})", persons.back()));
             persons.pop_back();
         }},
        {"persons created, one with a contact, before one read",
         [&] {
             for (int i = 0; i < 4; ++i)
                 add_person(fmt::format("P{}", i));
             add_interaction(day_text(2, 1), persons[1]);
         }},
        {"several interaction writes before one read",
         [&] {
             add_interaction(day_text(0, 1), persons[0]);
             add_interaction(day_text(200, 1), persons[2]);
             // Deletes the oldest contact still in the vector, the first one created, whose person
             // is already deleted. Erasing the front keeps the vector in step.
             write("delete_interaction", fmt::format(R"({{"id":{}}})", interactions.front()));
             interactions.erase(interactions.begin());
             add_interaction(day_text(30, 1), persons[2]);
         }},
        {"more interaction writes before one read than the facts keep",
         [&] {
             // Forty contacts five days apart, spread over the four persons by i % 4. For example,
             // i = 6 goes to persons[2] with day_text(30, 1).
             for (int i = 0; i < 40; ++i)
                 add_interaction(day_text(i * 5, 1), persons[static_cast<std::size_t>(i) % 4]);
         }},
        {"a person written and its contacts deleted before one read",
         [&] {
             write("update_person",
                   fmt::format(R"({{"id":{},"payload":{{"name":"Renamed"}}}})", persons[1]));
             // Deletes the twelve newest contacts, all from the previous step's forty: 4 + 40 − 12
             // leaves 32 numbers in the vector.
             for (int i = 0; i < 12; ++i) {
                 write("delete_interaction", fmt::format(R"({{"id":{}}})", interactions.back()));
                 interactions.pop_back();
             }
         }},
        {"contacts either side of midnight in Asia/Shanghai",
         [&] {
             // One second before midnight, exactly midnight, and one day earlier, so contacts fall
             // on both sides of a day boundary at UTC+8.
             add_interaction(instant(midnight - 1), persons[3]);
             add_interaction(instant(midnight), persons[3]);
             add_interaction(instant(midnight - 86'400), persons[0]);
         }},
        {"another program's person and interaction deleted and made in one settle",
         [&] {
             // Read before the erase below. After the erase, index 2 would name the fourth person,
             // not the third.
             const std::string named = uuid_of(persons[2]);
             ASSERT_TRUE(
                 std::filesystem::remove(file_named(EntityKind::Person, uuid_of(persons[0]))));
             persons.erase(persons.begin());
             // The newest contact is the one placed a day before midnight for the person just
             // removed.
             ASSERT_TRUE(std::filesystem::remove(interaction_file(interactions.back())));
             interactions.pop_back();
             // A new person and a new interaction linked to the UUID saved in named, both written
             // before the next read takes all four changes in at once.
             outside(EntityKind::Person, {{"name", R"("Outside")"}});
             outside(EntityKind::Interaction,
                     {{"title", R"("outside")"},
                      {"interaction_type", R"("call")"},
                      {"occurred_at", "\"" + instant(midnight + 60) + "\""},
                      {"people", fmt::format(R"([{{"person_id":"{}"}}])", named)}});
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.writes();
        expect_reads_as_fresh(reads);
        // An ASSERT inside a step's lambda ends only that lambda, so HasFailure is what stops the
        // loop. Later steps index vectors that a failed step may have left short.
        if (HasFailure())
            return;
    }
}

// The interaction facts keep the persons each of their last updates touched, so that a
// value kept over a scan a few writes back looks at those persons alone; past what they
// keep, or after the facts were derived afresh, they say they cannot tell.
TEST_F(KeptFactsTest, TheInteractionFactsTellThePersonsTheirRecentUpdatesTouched) {
    const std::int64_t person = *write("create_person", R"({"payload":{"name":"Touched"}})");
    const auto add_interaction = [&] {
        return *write("create_interaction", call_arguments("call", day_text(1, 1), person));
    };
    // One interaction exists before the first facts are taken, so they already carry a non-zero
    // mark.
    add_interaction();
    const auto facts_now = [&] {
        // Each call scans again and takes the interaction facts from that scan.
        return scan_facts::interactions(common::scan_workspace(state()).value());
    };
    const auto first = facts_now();
    const std::uint64_t first_mark = first->kind_mark;
    ASSERT_NE(first_mark, 0u);
    // Asking from the facts' own mark yields an empty list, not nullopt.
    const auto same = scan_facts::updates_since(*first, first_mark);
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(same->empty());

    for (int i = 0; i < 3; ++i)
        add_interaction();
    const auto later = facts_now();
    // Three creates give three updates chained from first_mark to the newest mark, each touching
    // the one linked person.
    const auto three = scan_facts::updates_since(*later, first_mark);
    ASSERT_TRUE(three.has_value());
    ASSERT_EQ(three->size(), 3u);
    EXPECT_EQ(three->front().from, first_mark);
    EXPECT_EQ(three->back().to, later->kind_mark);
    for (const auto& update : *three)
        EXPECT_EQ(update.touched.size(), 1u);
    // A mark the facts never had.
    EXPECT_FALSE(scan_facts::updates_since(*later, first_mark + 1'000'000).has_value());

    // After these forty, 43 updates lie past first_mark, more than the facts keep, so the answer
    // is nullopt.
    for (int i = 0; i < 40; ++i)
        add_interaction();
    EXPECT_FALSE(scan_facts::updates_since(*facts_now(), first_mark).has_value());

    // Facts derived straight from a scan carry no update history, so even a mark seen earlier gets
    // nullopt.
    const auto derived = scan_facts::derive_interactions(common::scan_workspace(state()).value());
    EXPECT_TRUE(derived.updates.empty());
    EXPECT_FALSE(scan_facts::updates_since(derived, first_mark).has_value());
}

}  // namespace
