/*
 * Checks that the facts and list orders kept between reads, updated in place as writes happen,
 * always match what a fresh scan of the folder derives. The random test picks one step per round
 * from a fixed set: command writes of every kind, or files written and removed directly. About a
 * third of rounds skip the comparison, so several writes pile up before one read. Every other
 * round compares lookups, interaction and relationship facts, tag indexes, person and interaction
 * list orders and a wide set of command replies between the kept scan and a freshly opened
 * storage. The other two tests cover a batch person edit and writes at every place of the
 * interaction run.
 */
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/list_facts.hpp"
#include "app/commands/scan/scan_facts.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/app/commands/kept_facts_fixture.hpp"
#include "tests/support/random_picks.hpp"

namespace {

using namespace kithward_test::kept_facts;

TEST_F(KeptFactsTest, EveryKindOfWriteLeavesWhatAFreshScanGives) {
    // A fixed seed keeps every round the same from run to run. Each helper below draws from this
    // one sequence, so adding or reordering a draw changes every round after it.
    kithward_test::RandomPicks pick(20261213);
    // True when a draw from pick(100) falls below the percent. For example, chance(30) holds for
    // the draws 0 to 29, which is 30 of the 100 possible values.
    auto chance = [&](int percent) { return static_cast<int>(pick(100)) < percent; };
    // The numbers the test believes exist, by kind name. operator[] makes an empty list the first
    // time a kind is named, so `any` on a kind never created gives nullopt.
    std::map<std::string, std::vector<std::int64_t>> ids;
    // Gives one of the kind's known numbers, drawn with pick as an index, or nullopt when there
    // are none. Callers that write `*any(...)` depend on their own branch having checked the kind
    // is not empty.
    auto any = [&](const std::string& kind) -> std::optional<std::int64_t> {
        const auto& list = ids[kind];
        if (list.empty())
            return std::nullopt;
        return list[pick(list.size())];
    };
    // Every number removed so far, in any kind. It is handed to expect_same_lookups together with
    // both scans.
    std::vector<std::int64_t> gone;
    // std::erase drops every copy of the id, so no later step names the removed document; the id
    // is also recorded in `gone`.
    auto forget = [&](const std::string& kind, std::int64_t id) {
        std::erase(ids[kind], id);
        gone.push_back(id);
    };
    // Reads a random person through get_person and returns its entity_id text. When there is no
    // person, or the reply holds no string entity_id, it returns "not-a-uuid", so the member entry
    // still names nobody.
    auto person_uuid = [&]() -> std::string {
        auto person = any("person");
        if (!person)
            return "not-a-uuid";
        const auto read = call(state(), "get_person", fmt::format(R"({{"id":{}}})", *person));
        const json::Value* uuid = read.find("entity_id");
        return uuid != nullptr && uuid->if_string() ? uuid->if_string()->str() : "not-a-uuid";
    };
    // The same day text appears twice, so interactions can share a time. There are also texts cut
    // to their first ten characters, one text that is no time at all, and an empty one.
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
    // An empty mood means the payload carries no mood field at all. The others mix non-ASCII and
    // ASCII text.
    const std::vector<std::string> moods = {"", "开心", "平静", "疲惫", "happy"};
    // Builds a JSON array of zero to two members, since pick(3) is below 3. With `odd`, a uuid may
    // be upper-cased or wrapped in braces, and a loose string plus a member whose person_id is a
    // number may follow. The text stays valid JSON.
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
    // Up to `most` numbers of the kind, drawn with repeats allowed. When the kind has none, every
    // draw yields nothing and the list is "[]".
    auto numbers = [&](const std::string& kind, std::size_t most) {
        std::string list;
        const std::size_t count = pick(most + 1);
        for (std::size_t i = 0; i < count; ++i) {
            if (auto id = any(kind))
                list += (list.empty() ? "" : ",") + std::to_string(*id);
        }
        return "[" + list + "]";
    };
    // The format leaves the object open, so an optional mood can be appended before the closing
    // brace is added.
    auto interaction_payload = [&]() {
        std::string payload = fmt::format(
            R"({{"title":"call {}","interaction_type":"call","occurred_at":"{}","person_ids":{},"project_ids":{})",
            pick(1000), occurred[pick(occurred.size())], numbers("person", 3),
            numbers("project", 2));
        if (const std::string& mood = moods[pick(moods.size())]; !mood.empty())
            payload += fmt::format(R"(,"mood":"{}")", mood);
        return payload + "}";
    };
    // The cast to a signed type comes before subtracting two. A draw of 0 gives day -2, where
    // unsigned arithmetic would wrap to a huge value. "pending" is listed twice, so it is drawn
    // twice as often as the other statuses.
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
        // Gives no tag field when there are no tags, or in 40 of 100 draws.
        if (ids["tag"].empty() || chance(40))
            return "";
        // `any` cannot be empty here because the check above returned first. The optional second
        // draw may name the same tag twice.
        std::string list = fmt::format(R"(,"tag_ids":[{})", *any("tag"));
        if (chance(30))
            list += fmt::format(",{}", *any("tag"));
        return list + "]";
    };

    // A few of each to start with.
    for (int i = 0; i < 6; ++i)
        ids["person"].push_back(
            *write("create_person", fmt::format(R"({{"payload":{{"name":"P{}"}}}})", i)));
    // Projects and organizations are made after the persons and before the interactions, so
    // interaction payloads can name people and projects from the start.
    for (int i = 0; i < 2; ++i) {
        ids["project"].push_back(*write(
            "create_project",
            fmt::format(R"({{"payload":{{"name":"J{}","status":"active","priority":1}}}})", i)));
        ids["organization"].push_back(
            *write("create_organization", fmt::format(R"({{"payload":{{"name":"O{}"}}}})", i)));
    }
    // Twelve interactions give the first comparisons a run of several documents to order.
    for (int i = 0; i < 12; ++i)
        ids["interaction"].push_back(*write(
            "create_interaction", fmt::format(R"({{"payload":{}}})", interaction_payload())));

    // A labelled action; `kind` only names the round in the trace.
    struct Step {
        const char* kind;
        std::function<void()> run;
    };
    // Each round picks one step with pick(steps.size()). Steps for another program act on the
    // files directly and bypass the write commands.
    const std::vector<Step> steps = {
        {"person",
         [&] {
             // Below three persons it always creates. Otherwise it creates half the time, updates
             // a quarter and deletes a quarter, and the update may change tags.
             if (ids["person"].size() < 3 || chance(50))
                 ids["person"].push_back(*write(
                     "create_person",
                     fmt::format(R"({{"payload":{{"name":"P{}"{}}}}})", pick(1000), tags())));
             else if (chance(50))
                 write("update_person", fmt::format(R"({{"id":{},"payload":{{"name":"Q{}"{}}}}})",
                                                    *any("person"), pick(1000), tags()));
             else {
                 // The deleted number leaves `ids`, so later payloads and reads stop naming it.
                 const std::int64_t id = *any("person");
                 write("delete_person", fmt::format(R"({{"id":{}}})", id));
                 forget("person", id);
             }
         }},
        {"organization",
         [&] {
             // With some organizations present: create 40, update 30 and delete 30 out of 100.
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
             // Tag names draw from 100000 values, so two tags rarely share a name.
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
             // Source and target are drawn independently and can be the same person. Split: create
             // 50, update 20, delete 30.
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
                 // Only relationships made by this step are deleted here, and each deleted number
                 // is forgotten.
                 const std::int64_t id = *any("relationship");
                 write("delete_relationship", fmt::format(R"({{"id":{}}})", id));
                 forget("relationship", id);
             }
         }},
        {"interaction",
         [&] {
             // The same 40/30/30 split. Updates replace the whole payload, times and links
             // included.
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
        {"persons written and removed by another program",
         [&] {
             // Now and then more at once than the kept order puts in one by one, with names
             // that share a character and phones searched as stored.
             const std::size_t count = chance(25) ? 20 : 1 + pick(3);
             // Each document is written with put, then its number is taken from the envelope id.
             // Names start with "李" or "p", and phones with "+86 138", so the text filters read
             // below find some of them.
             for (std::size_t i = 0; i < count; ++i) {
                 json::Object fields;
                 fields.emplace("name", fmt::format("{}{}", chance(50) ? "李" : "p", pick(1000)));
                 if (chance(40))
                     fields.emplace("phone", fmt::format("+86 138{}", pick(1000)));
                 // put bypasses the commands, so the kept facts learn of these documents only from
                 // the folder.
                 const auto document = put(EntityKind::Person, std::move(fields));
                 ids["person"].push_back(
                     kithward_lib::commands::common::local_id(document.envelope.id));
             }
             // The scan is taken after the new files are written, so they may be chosen for
             // removal too.
             auto scanned = kithward_lib::commands::common::scan_workspace(state());
             ASSERT_TRUE(scanned);
             const auto& all = scanned->of_kind(EntityKind::Person);
             // Half the time it removes up to `count` persons, and the loop stops at once when the
             // run is not larger than 3 + i. Because `all` does not change as files go, a run of
             // 15 with count 20 removes nothing, while a run of 10 with count 3 removes up to
             // three.
             for (std::size_t i = chance(50) ? count : 0; i > 0 && all.size() > 3 + i; --i) {
                 const ws::EntityDocument& chosen = *all[pick(all.size())];
                 const std::int64_t number =
                     kithward_lib::commands::common::local_id(chosen.envelope.id);
                 // One document can be drawn twice. The second remove finds no file and returns
                 // false, so the number is forgotten only once.
                 if (std::filesystem::remove(file_of(EntityKind::Person, chosen.envelope.id)))
                     forget("person", number);
             }
         }},
        {"interaction written by another program",
         [&] {
             // Written directly with fields no command writes: a "people" array of odd members
             // and, half the time, project_ids holding a non-uuid string and a number.
             json::Object fields;
             fields.emplace("title", std::string("odd"));
             fields.emplace("occurred_at", occurred[pick(occurred.size())]);
             // people always yields a JSON array, which the dereference depends on.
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
             // Removes one interaction file chosen from a current scan, and does nothing when
             // there is none.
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
             // The same 40/30/30 split. due_at spans two days before to two days after, so
             // overdue, today and later reminders all arise.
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
             // Creates carry priority 2 and updates priority 3 with status paused; both may change
             // tags.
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
             // Archives are only created (60 of 100) or deleted, each one tied to a drawn person.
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
             // Runs on every pick and keeps no number, since there is one owner profile.
             write("update_owner_profile",
                   fmt::format(R"({{"payload":{{"name":"Me {}"}}}})", pick(1000)));
         }},
    };

    // The kept facts are updated where they are, never derived again: the same object
    // answers from the first read to the last.
    const scan_facts::InteractionFacts* first_facts = nullptr;
    // Counts the compared rounds whose interaction facts were the very object of the first
    // comparison. The end of the test requires every compared round to count.
    int updated_in_place = 0;
    int compared = 0;
    // 140 rounds, each with one step; comparisons follow about 70 of 100 of them.
    for (int round = 0; round < 140; ++round) {
        const Step& step = steps[pick(steps.size())];
        SCOPED_TRACE(fmt::format("round {}: {}", round, step.kind));
        step.run();
        // Now and then several writes come before the next read, now and then with a read
        // between them that brings the kept facts up to date and looks nothing up by number.
        if (chance(30)) {
            // Half the skipped rounds read all four fact sets between writes, updating them
            // without comparing. The next comparison then checks that an update after some writes
            // and another after more writes add up correctly.
            if (chance(50)) {
                auto between = kithward_lib::commands::common::scan_workspace(state());
                ASSERT_TRUE(between);
                scan_facts::interactions(*between);
                scan_facts::relationships(*between);
                scan_facts::tagged<EntityKind::Person>(*between);
                scan_facts::tagged<EntityKind::Project>(*between);
            }
            // Skips the comparison so the next step's writes join these before one read.
            continue;
        }

        // `kept` goes through the app's state and its kept facts. `fresh` comes from newly opened
        // storage scanned directly, so each comparison is kept against fresh.
        auto kept = kithward_lib::commands::common::scan_workspace(state());
        ASSERT_TRUE(kept);
        auto storage = ws::WorkspaceStorage::open(root());
        ASSERT_TRUE(storage);
        const ScannedWorkspace fresh(storage->scan());
        expect_same_lookups(*kept, fresh, gone);
        // The first compared round fixes the pointer that every later round is checked against.
        const auto interactions = scan_facts::interactions(*kept);
        if (first_facts == nullptr)
            first_facts = interactions.get();
        ++compared;
        if (interactions.get() == first_facts)
            ++updated_in_place;
        // Besides the derived facts, it is given the number of interaction documents in the fresh
        // scan.
        expect_same_facts(*interactions, scan_facts::derive_interactions(fresh),
                          fresh.of_kind(EntityKind::Interaction).size());
        // Relationship ends and the person and project tag indexes are compared whole against
        // fresh derivations.
        EXPECT_EQ(scan_facts::relationships(*kept)->by_end_number,
                  scan_facts::derive_relationships(fresh).by_end_number);
        EXPECT_EQ(scan_facts::tagged<EntityKind::Person>(*kept)->by_tag_number,
                  scan_facts::tagged<EntityKind::Person>(fresh)->by_tag_number);
        EXPECT_EQ(scan_facts::tagged<EntityKind::Project>(*kept)->by_tag_number,
                  scan_facts::tagged<EntityKind::Project>(fresh)->by_tag_number);
        {
            // The lists' kept texts and orders, place by place, as derived afresh.
            namespace list_facts = kithward_lib::commands::list_facts;
            // The person list's name order and ranks, name keys, lowered names and phones are
            // compared place by place.
            const auto persons = list_facts::persons(*kept);
            const auto fresh_persons = list_facts::derive_persons(fresh);
            EXPECT_EQ(persons->by_name.places, fresh_persons.by_name.places);
            EXPECT_EQ(persons->by_name.rank, fresh_persons.by_name.rank);
            EXPECT_EQ(persons->name_keys, fresh_persons.name_keys);
            ASSERT_EQ(persons->lowered.size(), fresh_persons.lowered.size());
            for (std::uint32_t place = 0; place < persons->lowered.size(); ++place) {
                EXPECT_EQ(persons->lowered.at(place), fresh_persons.lowered.at(place));
                EXPECT_EQ(persons->phones.at(place), fresh_persons.phones.at(place));
            }
            // The interaction list's newest-first places, ranks and titles are compared against a
            // fresh derivation.
            const auto listed = list_facts::interactions(*kept);
            const auto fresh_listed = list_facts::derive_interactions(fresh);
            EXPECT_EQ(listed->newest_first.places, fresh_listed.newest_first.places);
            EXPECT_EQ(listed->newest_first.rank, fresh_listed.newest_first.rank);
            ASSERT_EQ(listed->titles.size(), fresh_listed.titles.size());
            for (std::uint32_t place = 0; place < listed->titles.size(); ++place)
                EXPECT_EQ(listed->titles.at(place), fresh_listed.titles.at(place));
        }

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
            {"list_persons", R"({"query":{}})"},
            {"list_persons", R"({"query":{"stale_only":true}})"},
            // The text filters: one character, several, a page further on.
            {"list_persons", R"({"query":{"q":"p"}})"},
            {"list_persons", R"({"query":{"q":"Q1","offset":1,"limit":3}})"},
            {"list_persons", R"({"query":{"q":"李","offset":2,"limit":4}})"},
            {"list_persons", R"({"query":{"q":"+86 1381"}})"},
            {"list_interactions", R"({"query":{"q":"1"}})"},
            {"list_interactions", R"({"query":{"q":"ll 2","offset":1,"limit":2}})"},
            {"list_relationships", "{}"},
            {"list_reminders", R"({"query":{}})"},
            {"list_overdue_reminders", "{}"},
            {"list_today_reminders", "{}"},
            {"get_network_stats", "{}"},
            {"get_bridge_people", "{}"},
        };
        // Reads naming one known person, the same one for every read this round.
        if (auto person = any("person")) {
            reads.emplace_back("list_interactions",
                               fmt::format(R"({{"query":{{"person_id":{}}}}})", *person));
            reads.emplace_back("get_person_profile", fmt::format(R"({{"id":{}}})", *person));
            reads.emplace_back("get_person", fmt::format(R"({{"id":{}}})", *person));
            reads.emplace_back("list_person_relationships",
                               fmt::format(R"({{"personId":{}}})", *person));
            reads.emplace_back("list_relationships", fmt::format(R"({{"personId":{}}})", *person));
            // Ego graphs at depth 1 and 2 name the node as "person-" followed by the number.
            for (int depth : {1, 2}) {
                reads.emplace_back(
                    "get_ego_graph",
                    fmt::format(R"({{"nodeId":"person-{}","depth":{}}})", *person, depth));
            }
        }
        // Interactions filtered by a project, and that project's profile.
        if (auto project = any("project")) {
            reads.emplace_back("list_interactions",
                               fmt::format(R"({{"query":{{"project_id":{}}}}})", *project));
            reads.emplace_back("get_project_profile", fmt::format(R"({{"id":{}}})", *project));
        }
        // The tag filter may name a tag already deleted in another round's files, which is why
        // fresh results are compared rather than fixed counts.
        if (auto tag = any("tag")) {
            reads.emplace_back("get_tag_profile", fmt::format(R"({{"id":{}}})", *tag));
            // Put in the list's order by the kept ranks.
            reads.emplace_back("list_persons", fmt::format(R"({{"query":{{"tag_id":{}}}}})", *tag));
        }
        if (auto organization = any("organization")) {
            reads.emplace_back("get_organization_profile",
                               fmt::format(R"({{"id":{}}})", *organization));
            reads.emplace_back("get_organization", fmt::format(R"({{"id":{}}})", *organization));
        }
        // Each read, those above and those added for known numbers, is handed to
        // expect_reads_as_fresh.
        expect_reads_as_fresh(reads);
    }
    // Equal counts mean the interaction facts were the same object in every compared round.
    EXPECT_EQ(updated_in_place, compared);
}

// A batch edit writes many persons at once: the lists, filters, overview and graph that
// read the kept facts show it at once, as a program that opens the folder afterwards does.
TEST_F(KeptFactsTest, ABatchEditIsSeenByEveryReadOfItsPersons) {
    // Gives the list's total for the query, or -1 when the reply has no numeric total, so a
    // missing total fails the checks below instead of being read.
    auto count = [&](const std::string& query) {
        const json::Value reply = call(state(), "list_persons", "{\"query\":" + query + "}");
        const json::Value* total = reply.find("total");
        return total != nullptr && total->if_number() ? total->if_number()->as_i64() : -1;
    };
    // Two tags and one organization, so the batch can move persons from one tag to the other and
    // into the organization.
    const std::int64_t old_tag =
        *write("create_tag", R"({"payload":{"name":"old","color":"#111111"}})");
    const std::int64_t new_tag =
        *write("create_tag", R"({"payload":{"name":"new","color":"#222222"}})");
    const std::int64_t organization =
        *write("create_organization", R"({"payload":{"name":"Acme"}})");
    std::vector<std::int64_t> persons;
    // Four persons all carry the old tag; the batch touches only the first three.
    for (int i = 0; i < 4; ++i)
        persons.push_back(
            *write("create_person",
                   fmt::format(R"({{"payload":{{"name":"P{}","tag_ids":[{}]}}}})", i, old_tag)));
    // A relationship from the first person, who is in the batch, to the fourth, who is not, so the
    // ego graph and network reads span both sides.
    write(
        "create_relationship",
        fmt::format(
            R"({{"payload":{{"source_person_id":{},"target_person_id":{},"relation_type":"friend"}}}})",
            persons[0], persons[3]));
    // Reads over every list filter the batch affects, profiles of both tags and of the
    // organization, and the graph views.
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"get_today_overview", "{}"},
        {"get_graph", "{}"},
        {"get_network_stats", "{}"},
        {"list_persons", "{}"},
        {"list_persons", R"({"query":{"q":"p"}})"},
        {"list_persons", fmt::format(R"({{"query":{{"tag_id":{}}}}})", old_tag)},
        {"list_persons", fmt::format(R"({{"query":{{"tag_id":{}}}}})", new_tag)},
        {"list_persons", fmt::format(R"({{"query":{{"organization_id":{}}}}})", organization)},
        {"list_persons", R"({"query":{"city":"Rome","is_starred":true,"min_importance":5}})"},
        {"get_tag_profile", fmt::format(R"({{"id":{}}})", old_tag)},
        {"get_tag_profile", fmt::format(R"({{"id":{}}})", new_tag)},
        {"get_organization_profile", fmt::format(R"({{"id":{}}})", organization)},
        {"get_ego_graph", fmt::format(R"({{"nodeId":"person-{}","depth":1}})", persons[0])},
        {"get_person_profile", fmt::format(R"({{"id":{}}})", persons[0])},
    };
    // Every read once first, so that what they keep is there to be brought up to date.
    expect_reads_as_fresh(reads);

    // One write changes organization, city, source, star, importance, closeness and trust, and
    // adds the new tag while removing the old one from three persons.
    write(
        "batch_update_persons",
        fmt::format(R"({{"payload":{{"person_ids":[{},{},{}],"organization_id":{},)"
                    R"("city":"Rome","source":"club","is_starred":true,"importance":5,)"
                    R"("closeness":5,"trust_level":4,"add_tag_ids":[{}],"remove_tag_ids":[{}]}}}})",
                    persons[0], persons[1], persons[2], organization, new_tag, old_tag));
    // The second pass shows whether every kept answer took in the batch.
    expect_reads_as_fresh(reads);
    // Worked numbers: persons 0 to 2 gained the new tag (3) and lost the old one, leaving only
    // person 3 with it (1). The organization and the Rome, starred, importance-5 filter each match
    // the same three.
    EXPECT_EQ(count(fmt::format(R"({{"tag_id":{}}})", new_tag)), 3);
    EXPECT_EQ(count(fmt::format(R"({{"tag_id":{}}})", old_tag)), 1);
    EXPECT_EQ(count(fmt::format(R"({{"organization_id":{}}})", organization)), 3);
    EXPECT_EQ(count(R"({"city":"Rome","is_starred":true,"min_importance":5})"), 3);
    // The first person's stored source and tag list are compared as JSON text. A missing field
    // becomes an empty Value, so the check fails instead of dereferencing null.
    const json::Value first =
        call(state(), "get_person", fmt::format(R"({{"id":{}}})", persons[0]));
    EXPECT_EQ(json::to_string(first.find("source") ? *first.find("source") : json::Value()),
              R"("club")");
    EXPECT_EQ(json::to_string(first.find("tag_ids") ? *first.find("tag_ids") : json::Value()),
              fmt::format("[{}]", new_tag));
}

// The newest-first order of the interaction list, brought up to each write where it is:
// writes at the ends of the kind's run, of its only document, and several before one read,
// each leave the order and its ranks as a fresh scan derives them.
TEST_F(KeptFactsTest, TheListOrderFollowsWritesAtEveryPlaceOfTheRun) {
    namespace list_facts = kithward_lib::commands::list_facts;
    // Times come from n % 5 and n % 3, which repeat every 15 numbers: for example, 0 and 15 both
    // give day_text(0, 0). Later creations therefore tie with earlier ones.
    auto create = [&](int n) {
        return *write("create_interaction",
                      fmt::format(R"({{"payload":{{"title":"c{}","interaction_type":"call",)"
                                  R"("occurred_at":"{}"}}}})",
                                  n, day_text(n % 5, n % 3)));
    };
    // The number of the interaction at a place of the run (in id order), -1 for the last.
    auto at_place = [&](std::ptrdiff_t place) {
        // Scans afresh on each call and indexes the run directly, so it needs more documents than
        // the place asked for. The fixed step order below always leaves enough.
        auto scan = kithward_lib::commands::common::scan_workspace(state());
        const auto& documents = scan->of_kind(EntityKind::Interaction);
        const auto* document =
            documents[place < 0 ? documents.size() - 1 : static_cast<std::size_t>(place)];
        return kithward_lib::commands::common::local_id(document->envelope.id);
    };
    // Deletes through the command, so the kept order sees the deletion as a write.
    auto remove = [&](std::int64_t id) {
        write("delete_interaction", fmt::format(R"({{"id":{}}})", id));
    };
    // Updates use n % 7 for the day, so an updated document can move anywhere in the newest-first
    // order.
    auto update = [&](std::int64_t id, int n) {
        write("update_interaction",
              fmt::format(R"({{"id":{},"payload":{{"title":"u{}","interaction_type":"call",)"
                          R"("occurred_at":"{}"}}}})",
                          id, n, day_text(n % 7, 1)));
    };
    // Advances on each create and update, so every title carries its own number.
    int made = 0;
    // Compares the kept newest-first places and ranks, and the count of kept times, with a fresh
    // derivation.
    auto expect_fresh = [&] {
        auto kept = kithward_lib::commands::common::scan_workspace(state());
        ASSERT_TRUE(kept);
        auto storage = ws::WorkspaceStorage::open(root());
        ASSERT_TRUE(storage);
        const ScannedWorkspace fresh(storage->scan());
        const auto listed = list_facts::interactions(*kept);
        const auto derived = list_facts::derive_interactions(fresh);
        EXPECT_EQ(listed->newest_first.places, derived.newest_first.places);
        EXPECT_EQ(listed->newest_first.rank, derived.newest_first.rank);
        EXPECT_EQ(listed->occurred.size(), derived.occurred.size());
    };
    // Runs in this fixed order: a single document made, updated and deleted, growth from none,
    // then writes at the first and last places.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"the only one created", [&] { create(made++); }},
        {"the only one updated", [&] { update(at_place(0), made++); }},
        {"the only one deleted", [&] { remove(at_place(0)); }},
        {"one created into none", [&] { create(made++); }},
        {"more created",
         [&] {
             // Compares after each of the six creations, so each one is checked on its own.
             for (int i = 0; i < 6; ++i) {
                 create(made++);
                 expect_fresh();
             }
         }},
        {"the first deleted", [&] { remove(at_place(0)); }},
        {"the last deleted", [&] { remove(at_place(-1)); }},
        {"the first updated", [&] { update(at_place(0), made++); }},
        {"the last updated", [&] { update(at_place(-1), made++); }},
        {"a deletion then a creation",
         [&] {
             // Place 1 needs at least two documents; five are there at this point.
             remove(at_place(1));
             create(made++);
         }},
        {"a creation then a deletion",
         [&] {
             create(made++);
             remove(at_place(-1));
         }},
        {"several writes",
         [&] {
             // Four writes before one read: a creation, an update at place 2, the first deleted
             // and another creation.
             create(made++);
             update(at_place(2), made++);
             remove(at_place(0));
             create(made++);
         }},
        {"as many created at once as are kept",
         [&] {
             for (int i = 0; i < 20; ++i)
                 create(made++);
         }},
        {"the first and last deleted",
         [&] {
             // Both ends of the run change before one read.
             remove(at_place(0));
             remove(at_place(-1));
         }},
    };
    // One comparison after each step, so multi-write steps are seen only once all their writes are
    // done.
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        expect_fresh();
    }
}

}  // namespace
