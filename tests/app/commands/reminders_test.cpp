/*
 * Tests the reminder commands against a real workspace. The core check is effective_status, which
 * turns a stored status into overdue by comparing the due text and the now text as plain text. The
 * list tests check how filters match stored values and how records are ordered by due text. Most
 * of the checks compare a kept reply, from reminders_reply or overdue_reminders_reply, with the
 * reference page rendered as JSON and escaped to ASCII. They repeat this across clocks, across
 * every kind of write the list reads, across random writes, and across the watcher's echo of a
 * write. held_as shows when two replies share the same held text. The remaining tests cover
 * create, update, the status changes, notifications, writes kept in the outbox, and the argument
 * readers.
 */
#include "app/commands/activity/reminders.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/commands/people/persons.hpp"
#include "app/commands/scan/list_facts.hpp"
#include "app/dispatch/ascii_json.hpp"
#include "app/platform/notifications.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/workspace/storage.hpp"
#include "testkit/list_reference.hpp"
#include "tests/app/commands/activity_fixture.hpp"
#include "tests/app/commands/durable_writes.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::reminders {
namespace {

using namespace kithward_test::short_names;
using kithward_test::change;
using kithward_test::remove;
using platform::notifications::RecordingNotifier;

// A reply's text, written in one piece or sent as pieces.
std::string text_of(const common::ReplyText& reply) {
    // Exactly one of json and pieces is expected to be set; the pieced form is flattened into one
    // string.
    return reply.json ? *reply.json : reply.pieces->flat();
}
// What a reply's text is held as: the same for a text handed out again.
const void* held_as(const common::ReplyText& reply) {
    // Compares where the text is held, not its bytes: equal addresses mean the same kept text was
    // handed out again.
    return reply.json ? static_cast<const void*>(reply.json.get()) : reply.pieces.get();
}

// Only a stored pending can turn overdue, and only when the due text sorts strictly below the now
// text, compared character by character. Every other status is copied, and an empty due is never
// overdue.
TEST(EffectiveStatus, DueTextAgainstNowText) {
    struct Case {
        const char* name;
        std::string status;
        std::string due;
        std::string now;
        std::string expected;
    };
    // Worked examples: "2025-03-07" is a prefix of now, so it sorts lower and is overdue. At the
    // first difference, due's 'Z' sorts above now's '.', so that one stays pending. 't' sorts
    // above '2', so a word is never overdue.
    const Case cases[] = {
        {"pending, due earlier", "pending", "2025-03-06T09:00:00Z", "2025-03-07T08:00:00+00:00",
         "overdue"},
        {"pending, due later", "pending", "2025-03-07T09:00", "2025-03-07T08:00:00+00:00",
         "pending"},
        {"a bare date is a prefix of now, so lower", "pending", "2025-03-07",
         "2025-03-07T08:00:00+00:00", "overdue"},
        {"Z sorts after the full stop", "pending", "2025-03-07T10:00:00Z",
         "2025-03-07T10:00:00.250+00:00", "pending"},
        {"an explicit fraction below now", "pending", "2025-03-07T10:00:00.000Z",
         "2025-03-07T10:00:00.250+00:00", "overdue"},
        {"equal texts are not overdue", "pending", "2025-03-07T10:00:00+00:00",
         "2025-03-07T10:00:00+00:00", "pending"},
        {"a word sorts after every digit", "pending", "tomorrow", "2025-03-07T10:00:00+00:00",
         "pending"},
        {"no due time is never overdue", "pending", "", "2025-03-07T10:00:00+00:00", "pending"},
        {"completed stays completed", "completed", "2000-01-01", "2025-03-07T10:00:00+00:00",
         "completed"},
        {"ignored stays ignored", "ignored", "2000-01-01", "2025-03-07T10:00:00+00:00", "ignored"},
        {"a stored overdue is copied", "overdue", "2999-01-01", "2025-03-07T10:00:00+00:00",
         "overdue"},
        {"no status", "", "2000-01-01", "2025-03-07T10:00:00+00:00", ""},
        {"status is case-sensitive", "Pending", "2000-01-01", "2025-03-07T10:00:00+00:00",
         "Pending"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        EXPECT_EQ(effective_status(c.status, c.due, c.now), c.expected);
    });
}

// Builds reminders and their linked records through the activity fixture, and reads files back
// from that fixture.
class ReminderCommandsTest : public kithward_test::ActivityFixture {
  protected:
    // Stores a reminder document under a new id and returns that id; the number the commands take
    // comes from number(id).
    Uuid reminder(json::Object fields) { return put_id(EntityKind::Reminder, std::move(fields)); }
    // An empty due leaves out the due_at key entirely, so such records have no due field rather
    // than an empty one.
    Uuid reminder_due(std::string title, std::string due, std::string status = "pending") {
        json::Object fields;
        fields.emplace("title", std::move(title));
        if (!due.empty()) {
            fields.emplace("due_at", std::move(due));
        }
        fields.emplace("status", std::move(status));
        return reminder(std::move(fields));
    }

    // Fills only title, reminder_type and due_at, the three fields the payload reader requires
    // (see QueryPayloadAndSnoozeReaders); 跟进 is the type the file checks expect.
    static ReminderPayload payload(std::string title, std::string due) {
        ReminderPayload p;
        p.title = std::move(title);
        p.reminder_type = "跟进";
        p.due_at = std::move(due);
        return p;
    }

    // A failed page records a test failure and yields no titles, so the caller's comparison fails
    // instead of reading an error as a page.
    static std::vector<std::string> titles(
        const CommandResult<common::PaginatedResponse<Reminder>>& page) {
        EXPECT_TRUE(page.has_value());
        std::vector<std::string> out;
        if (page) {
            for (const Reminder& item : page->items) {
                out.push_back(item.title);
            }
        }
        return out;
    }

    // The state as the shell leaves it: a handle, and a notifier that keeps what it shows.
    std::shared_ptr<RecordingNotifier> listen() {
        auto notifier = std::make_shared<RecordingNotifier>();
        // Both must be set for a completion to show anything; WithoutTheShellsHandleNothingIsShown
        // sets only the notifier and sees nothing.
        state().set_app_handle(std::make_shared<kithward_test::RecordingSink>());
        state().set_notifier(notifier);
        return notifier;
    }

    json::Object stored(const Uuid& id) const { return read_json(EntityKind::Reminder, id); }
};

// Links are read only from UUID text, in any letter case. An integer or empty link is none, and a
// link to a missing record keeps its number but has no brief. A title of the wrong type reads as
// empty text, and empty notes read as null.
TEST_F(ReminderCommandsTest, RecordsReadLinksAsUuidTextsOnly) {
    const Uuid ann = named(EntityKind::Person, "Ann");
    const Uuid acme = named(EntityKind::Organization, "Acme");
    const Uuid launch = named(EntityKind::Project, "Launch");
    const Uuid gone = Uuid::new_v4();
    std::string upper = ann.to_string();
    // Upper-casing the person's UUID checks that links are matched regardless of case.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    json::Object fields;
    fields.emplace("title", "Linked");
    fields.emplace("person_id", upper);
    fields.emplace("organization_id", acme.to_string());
    fields.emplace("project_id", launch.to_string());
    fields.emplace("interaction_id", gone.to_string());
    fields.emplace("notes", "");
    reminder(std::move(fields));
    json::Object odd;
    odd.emplace("person_id", gone.to_string());  // a deleted person: number, no brief
    odd.emplace("organization_id", 7);           // an integer is no link
    odd.emplace("project_id", "");
    odd.emplace("title", 5);
    odd.emplace("status", json::Array{});
    reminder(std::move(odd));

    auto listed = reference::list_reminders({}, state());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->items.size(), 2u);
    const auto linked = std::find_if(listed->items.begin(), listed->items.end(),
                                     [](const Reminder& r) { return r.title == "Linked"; });
    const auto other = std::find_if(listed->items.begin(), listed->items.end(),
                                    [](const Reminder& r) { return r.title.empty(); });
    ASSERT_NE(linked, listed->items.end());
    ASSERT_NE(other, listed->items.end());

    EXPECT_EQ(linked->person_id, number(ann));
    ASSERT_TRUE(linked->person);
    EXPECT_EQ(linked->person->name, "Ann");
    ASSERT_TRUE(linked->organization);
    EXPECT_EQ(linked->organization->name, "Acme");
    ASSERT_TRUE(linked->project);
    EXPECT_EQ(linked->project->id, number(launch));
    EXPECT_EQ(linked->interaction_id, number(gone));
    EXPECT_EQ(linked->notes, std::nullopt);
    EXPECT_EQ(linked->effective_status, "");  // no status stored

    EXPECT_EQ(other->person_id, number(gone));
    EXPECT_FALSE(other->person);
    EXPECT_EQ(other->organization_id, std::nullopt);
    EXPECT_EQ(other->project_id, std::nullopt);
    EXPECT_EQ(other->status, "");
    EXPECT_EQ(other->due_at, "");
    EXPECT_EQ(other->created_at, "");
    // The record has no updated_at field, yet it still gets a time in the +00:00 form.
    EXPECT_TRUE(other->updated_at.ends_with("+00:00"));

    // Keys in record order, briefs last as person, organization, project.
    const std::string text = json::to_string(kithward_lib::commands::common::reply_json(*linked));
    EXPECT_TRUE(text.starts_with(R"({"id":)")) << text;
    // effective_status is written right after status-related keys and before notes, and empty
    // notes are written as null.
    EXPECT_NE(text.find(R"("effective_status":"","notes":null,"created_at":"")"), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(,"person":{"id":)"), std::string::npos);
    EXPECT_LT(text.find(R"("person":{)"), text.find(R"("organization":{)"));
    EXPECT_LT(text.find(R"("organization":{)"), text.find(R"("project":{)"));
}

// Filters compare stored values: a filter of pending also finds records that are past due, and the
// overdue filter finds only the stored text overdue. An empty status finds the record with no
// status key. Ordering sorts by due text, and ties keep scan order.
TEST_F(ReminderCommandsTest, ListsFilterOnStoredValuesAndSortByDueText) {
    const Uuid ann = named(EntityKind::Person, "Ann");
    reminder_due("A", "2025-03-02");
    const Uuid b = reminder_due("B", "");
    reminder_due("C", "2025-03-01T09:00:00+00:00", "completed");
    const Uuid d = reminder_due("D", "");
    json::Object fields;
    fields.emplace("title", "E");
    fields.emplace("due_at", "2025-03-02");
    fields.emplace("person_id", ann.to_string());
    reminder(std::move(fields));  // no status stored
    // The scan's order of the reminders, used to predict the order of records whose due texts are
    // equal.
    const std::vector<Uuid> scan_order = ids_of(EntityKind::Reminder);

    // The expected order follows scan order among equal due texts.
    auto scan_position = [&](const Uuid& id) {
        return std::find(scan_order.begin(), scan_order.end(), id) - scan_order.begin();
    };
    std::vector<std::string> empty_due = {"B", "D"};
    // B and D both lack a due, so their expected order is whichever of them the scan met first.
    if (scan_position(d) < scan_position(b)) {
        std::swap(empty_due[0], empty_due[1]);
    }
    struct Case {
        const char* name;
        ReminderQuery query;
        std::vector<std::string> expected;  // sorted by title where the order is the scan's
        bool sort_titles;
    };
    // Every case sorts the titles, so only membership is checked here; the order is checked
    // separately below.
    const Case cases[] = {
        {"everything", {}, {"A", "B", "C", "D", "E"}, true},
        {"stored pending, overdue ones included",
         {"pending", std::nullopt, std::nullopt},
         {"A", "B", "D"},
         true},
        {"empty status finds documents without one", {"", std::nullopt, std::nullopt}, {"E"}, true},
        {"the stored text overdue", {"overdue", std::nullopt, std::nullopt}, {}, true},
        {"person", {std::nullopt, number(ann), std::nullopt}, {"E"}, true},
        {"person 0", {std::nullopt, 0, std::nullopt}, {}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> got = titles(reference::list_reminders(k.query, state()));
        if (k.sort_titles) {
            std::sort(got.begin(), got.end());
        }
        EXPECT_EQ(got, k.expected);
    }

    // Due order: C, then A and E (equal due, scan order), then B and D (empty, scan order).
    auto listed = reference::list_reminders({}, state());
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> got = titles(listed);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "C");
    // An empty due would sort lowest as text, yet records with no due come after every dated one.
    EXPECT_EQ((std::vector<std::string>{got[3], got[4]}), empty_due);
    EXPECT_EQ(std::set<std::string>({got[1], got[2]}), std::set<std::string>({"A", "E"}));
    EXPECT_EQ(listed->total, 5);
    // The limit reads 50 even though all five are listed; ListsAreNeverPaged shows the same with
    // 120.
    EXPECT_EQ(listed->limit, 50);
    EXPECT_EQ(listed->offset, 0);
}

// Each kept reply must equal the freshly written reference for seven queries at three clocks,
// first as built and then when asked again. The same must hold after each kind of write the list
// reads. The names and notes use CJK, quotes and backslashes, so escaping to ASCII is covered.
TEST_F(ReminderCommandsTest, TheKeptReplyIsTheListWrittenInAsciiAtEveryClockAndChange) {
    const Uuid ann = named(EntityKind::Person, "安妮");
    const Uuid bob = named(EntityKind::Person, "Bob \"the\" builder");
    const Uuid acme = named(EntityKind::Organization, "Acme 公司");
    const Uuid launch = named(EntityKind::Project, "Launch");
    auto linked = [&](std::string title, std::string due, std::string status,
                      std::optional<Uuid> person, std::optional<Uuid> project) {
        json::Object fields;
        fields.emplace("title", std::move(title));
        if (!due.empty())
            fields.emplace("due_at", std::move(due));
        fields.emplace("status", std::move(status));
        fields.emplace("notes", "注意 \"引号\" 和 \\ 反斜杠");
        if (person)
            fields.emplace("person_id", person->to_string());
        if (project)
            fields.emplace("project_id", project->to_string());
        fields.emplace("organization_id", acme.to_string());
        return reminder(std::move(fields));
    };
    linked("电话", "2025-03-01T09:00:00+08:00", "pending", ann, launch);
    // A title that looks like a JSON fragment must come out escaped inside its string, not spliced
    // into the record.
    linked("\"effective_status\":\"\"", "2025-03-05", "pending", bob, std::nullopt);
    linked("done", "2025-02-01", "completed", ann, std::nullopt);
    const Uuid later = linked("later", "2025-04-01", "pending", std::nullopt, launch);
    linked("no due", "", "pending", bob, std::nullopt);
    linked("stored overdue", "2999-01-01", "overdue", std::nullopt, std::nullopt);
    linked("summer", "2025-06-01", "pending", bob, launch);
    // Due exactly at one of the clocks below: not overdue at that clock.
    linked("on the clock", "2026-01-01T00:00:00+08:00", "pending", ann, std::nullopt);

    // The reference page is built from the same scan and clock as the reply under test, then
    // written and escaped the same way.
    auto fresh = [](const ScannedWorkspace& workspace, const ReminderQuery& query,
                    std::string_view now) {
        const std::string written =
            json::to_string(common::reply_json(reference::reminders_page(workspace, query, now)));
        std::string ascii;
        dispatch::append_ascii(ascii, written);
        return ascii;
    };
    struct Case {
        const char* name;
        ReminderQuery query;
    };
    const Case cases[] = {
        {"everything", {}},
        {"pending", {"pending", std::nullopt, std::nullopt}},
        {"no status matches nothing here", {"", std::nullopt, std::nullopt}},
        {"one person", {std::nullopt, number(ann), std::nullopt}},
        {"person and project", {std::nullopt, number(ann), number(launch)}},
        {"a project", {std::nullopt, std::nullopt, number(launch)}},
        {"completed of a person", {"completed", number(ann), std::nullopt}},
    };
    // The third clock is exactly the due of "on the clock", which must therefore stay pending at
    // that clock.
    const char* clocks[] = {"2025-01-01T00:00:00+08:00", "2025-03-03T12:00:00+08:00",
                            "2026-01-01T00:00:00+08:00"};
    // Each stage scans again. Every query and clock is compared, and the overdue list is asked
    // twice per clock so that the second answer comes from the kept copy.
    auto compare_all = [&](const char* stage) {
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        ASSERT_NE(workspace->marks().whole(), 0u) << "the memo keeps only marked scans";
        for (const Case& c : cases) {
            for (const char* now : clocks) {
                SCOPED_TRACE(std::string(stage) + ", " + c.name + ", at " + now);
                const common::ReplyText reply = reminders_reply(*workspace, c.query, now);
                EXPECT_EQ(text_of(reply), fresh(*workspace, c.query, now));
                EXPECT_TRUE(reply.ascii) << "sent as it is, in the ASCII form it is written in";
            }
        }
        // The overdue list from the same kept records, at each clock and asked twice.
        for (const char* now : clocks) {
            for (int ask = 0; ask < 2; ++ask) {
                SCOPED_TRACE(std::string(stage) + ", overdue at " + now);
                const std::string written = json::to_string(
                    common::reply_json(reference::overdue_reminders_page(*workspace, now)));
                std::string ascii;
                dispatch::append_ascii(ascii, written);
                EXPECT_EQ(*overdue_reminders_reply(*workspace, now).json, ascii);
            }
        }
    };
    compare_all("as written");
    // This run finds the replies kept by the first run and must hand out the same bytes.
    compare_all("asked again");

    // The same query while the clock passes no due time is the kept text; a due time passed
    // writes it anew.
    {
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        // Between 2025-03-03T12:00 and 2025-03-04T23:00 no due text is passed. The next due,
        // "2025-03-05", still sorts above "2025-03-04T23…", so the same held text comes back.
        const auto first = reminders_reply(*workspace, {}, "2025-03-03T12:00:00+08:00");
        EXPECT_EQ(held_as(reminders_reply(*workspace, {}, "2025-03-04T23:00:00+08:00")),
                  held_as(first));
        // "2025-03-05" is a prefix of this now, so it sorts lower and turns overdue: the text must
        // be written anew.
        const auto passed = reminders_reply(*workspace, {}, "2025-03-05T12:00:00+08:00");
        EXPECT_NE(held_as(passed), held_as(first));
        EXPECT_EQ(text_of(passed), fresh(*workspace, {}, "2025-03-05T12:00:00+08:00"));
        // A different query is kept on its own, apart from the whole list at the same clock.
        const auto other = reminders_reply(*workspace, {"pending", std::nullopt, std::nullopt},
                                           "2025-03-05T12:00:00+08:00");
        EXPECT_NE(held_as(other), held_as(passed));
        EXPECT_EQ(text_of(other), fresh(*workspace, {"pending", std::nullopt, std::nullopt},
                                        "2025-03-05T12:00:00+08:00"));
    }

    // A renamed person, a changed reminder and a new one are in the next answer.
    persons::PersonPayload renamed;
    renamed.name = "安妮 改名";
    ASSERT_TRUE(persons::update_person(number(ann), renamed, state()).has_value());
    ASSERT_TRUE(complete_reminder(number(later), state()).has_value());
    // Eight reminders plus this one make the total of 9 checked below.
    linked("新的", "2025-03-02", "pending", ann, std::nullopt);
    compare_all("after changes");
    auto now_reply = list_reminders_reply({}, state());
    ASSERT_TRUE(now_reply.has_value());
    const std::string now_text = text_of(*now_reply);
    EXPECT_NE(now_text.find(R"("name":"\u5b89\u59ae \u6539\u540d")"), std::string::npos)
        << now_text;
    EXPECT_NE(now_text.find(R"("total":9,"limit":50,"offset":0})"), std::string::npos);

    // The kept list brought up to date after each kind of write that moves a record (each
    // after the clocks above left clock-bound statuses in the kept text) is the list
    // written afresh.
    auto document = [](const Uuid& id) {
        ws::EntityDocument named_document;
        named_document.envelope.id = id;
        return named_document;
    };
    // Used first as a link to a person who does not exist, and then created as that person, so the
    // kept list must pick up the brief appearing.
    const Uuid unborn = Uuid::new_v4();
    // Due the same day as the quoted-title reminder, so the later "tie" write has an equal due to
    // sort against.
    const Uuid same_due = linked("same due", "2025-03-05", "pending", std::nullopt, launch);
    struct Write {
        const char* name;
        std::function<void()> write;
    };
    // The writes run in order on the same workspace, and some depend on earlier ones: the unborn
    // person is made after the reminder that links it.
    const Write writes[] = {
        {"a person renamed",
         [&] {
             change(state(), EntityKind::Person, document(bob), {{"name", json::Value("B2")}});
         }},
        {"an organization renamed",
         [&] {
             change(state(), EntityKind::Organization, document(acme),
                    {{"name", json::Value("Acme 2")}});
         }},
        {"a project renamed",
         [&] {
             change(state(), EntityKind::Project, document(launch), {{"name", json::Value("L2")}});
         }},
        {"a reminder due as another, after it",
         [&] { linked("tie", "2025-03-05", "pending", ann, std::nullopt); }},
        {"a reminder's due moved before the others",
         [&] {
             change(state(), EntityKind::Reminder, document(same_due),
                    {{"due_at", json::Value("2025-01-15")}});
         }},
        {"a reminder linking a person not yet there",
         [&] {
             json::Object fields;
             fields.emplace("title", "unborn");
             fields.emplace("due_at", "2025-03-05");
             fields.emplace("status", "pending");
             fields.emplace("person_id", unborn.to_string());
             reminder(std::move(fields));
         }},
        {"that person made",
         [&] {
             put(EntityKind::Person, {{"name", json::Value("U")}}, unborn);
         }},
        {"a reminder deleted", [&] { remove(state(), EntityKind::Reminder, document(same_due)); }},
        {"a person deleted", [&] { remove(state(), EntityKind::Person, document(bob)); }},
        {"an organization deleted",
         [&] { remove(state(), EntityKind::Organization, document(acme)); }},
        {"a project deleted", [&] { remove(state(), EntityKind::Project, document(launch)); }},
        {"two writes, no read between",
         [&] {
             linked("one", "", "pending", ann, std::nullopt);
             change(state(), EntityKind::Person, document(ann), {{"name", json::Value("A3")}});
         }},
        // Twenty renames, the list read after each (the storage a write leaves alone is
        // taken over: RandomWritesLeaveTheListAsWrittenAfresh, over several blocks).
        {"twenty renames, the list read after each",
         [&] {
             // Each rename is followed by a read, so every later rename updates a list that has
             // just been handed out in pieces.
             for (int i = 0; i < 20; ++i) {
                 change(state(), EntityKind::Person, document(ann),
                        {{"name", json::Value("A" + std::to_string(i))}});
                 auto reply = list_reminders_reply({}, state());
                 ASSERT_TRUE(reply.has_value());
                 ASSERT_NE(reply->pieces, nullptr);
             }
         }},
    };
    // Every write is followed by a full comparison at all clocks, so clock-bound statuses kept
    // from earlier clocks are checked too.
    for (const Write& write : writes) {
        write.write();
        compare_all(write.name);
    }
}

// Random writes of every kind the list reads (reminders made, changed, completed and
// deleted; the persons, organizations and projects they link made, renamed and deleted),
// over more reminders than one block of the kept list holds: after each, every list is the
// one written afresh, byte for byte, and a write leaves the text of the blocks it did not
// touch where it was.
TEST_F(ReminderCommandsTest, RandomWritesLeaveTheListAsWrittenAfresh) {
    // A fixed seed makes the sequence of writes the same on every run.
    std::mt19937 random(69);
    // Uniform over 0 to size-1, so size must be at least 1; the linked lists are never emptied
    // (see the delete case).
    auto pick = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
    };
    // Six persons, six organizations and six projects, which the reminders link at random.
    std::vector<Uuid> linked[3];
    const EntityKind kinds[] = {EntityKind::Person, EntityKind::Organization, EntityKind::Project};
    for (std::size_t k = 0; k < 3; ++k) {
        for (int i = 0; i < 6; ++i)
            linked[k].push_back(
                named(kinds[k], "链接 " + std::to_string(k) + "-" + std::to_string(i)));
    }
    const char* dues[] = {"",           "2025-03-01", "2025-03-01T09:00:00+08:00",
                          "2025-03-02", "2025-06-01", "2026-01-01T00:00:00+08:00",
                          "2999-01-01"};
    const char* statuses[] = {"pending", "pending", "pending", "completed", "ignored", "overdue"};
    const char* keys[] = {"person_id", "organization_id", "project_id"};
    auto fields_of = [&](int n) {
        json::Object fields;
        fields.emplace("title", "提醒 " + std::to_string(n));
        if (const std::string due = dues[pick(std::size(dues))]; !due.empty())
            fields.emplace("due_at", due);
        fields.emplace("status", statuses[pick(std::size(statuses))]);
        for (std::size_t k = 0; k < 3; ++k) {
            // Some link nothing, some a record not there (or gone).
            const std::size_t which = pick(linked[k].size() + 2);
            if (which < linked[k].size())
                fields.emplace(keys[k], linked[k][which].to_string());
            else if (which == linked[k].size())
                fields.emplace(keys[k], Uuid::new_v4().to_string());
        }
        return fields;
    };
    std::vector<Uuid> reminders;
    int made = 0;
    // 1200 reminders, more than one block of the kept list holds, so a write can leave whole
    // blocks untouched.
    for (; made < 1200; ++made)
        reminders.push_back(reminder(fields_of(made)));

    auto document = [](const Uuid& id) {
        ws::EntityDocument named_document;
        named_document.envelope.id = id;
        return named_document;
    };
    const ReminderQuery queries[] = {{},
                                     {"pending", std::nullopt, std::nullopt},
                                     {std::nullopt, number(linked[0][0]), std::nullopt}};
    const char* clocks[] = {"2025-03-01T12:00:00+08:00", "2026-01-01T00:00:00+08:00"};
    // The pieces of the previous whole-list reply at the first clock, used to see which blocks a
    // later reply still shares.
    std::shared_ptr<const dispatch::PiecedText> last;
    int taken_over = 0;
    for (int step = 0; step < 90; ++step) {
        std::string what;
        // Cases 4 and 5 both rename, so renames come up twice as often as any other write.
        switch (pick(8)) {
            case 0:
                what = "a reminder made";
                reminders.push_back(reminder(fields_of(made++)));
                break;
            case 1: {
                what = "a reminder changed";
                json::Object fields = fields_of(made++);
                change(state(), EntityKind::Reminder, document(reminders[pick(reminders.size())]),
                       std::move(fields));
                break;
            }
            case 2:
                what = "a reminder completed";
                ASSERT_TRUE(complete_reminder(number(reminders[pick(reminders.size())]), state())
                                .has_value());
                break;
            case 3: {
                what = "a reminder deleted";
                const std::size_t at = pick(reminders.size());
                remove(state(), EntityKind::Reminder, document(reminders[at]));
                reminders.erase(reminders.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            }
            case 4:
            case 5: {
                const std::size_t k = pick(3);
                what = "a linked record renamed";
                change(state(), kinds[k], document(linked[k][pick(linked[k].size())]),
                       {{"name", json::Value("改名 " + std::to_string(step))}});
                break;
            }
            case 6: {
                const std::size_t k = pick(3);
                what = "a linked record deleted";
                // At least one record of each kind is kept, so pick on that list never gets a size
                // of 0.
                if (linked[k].size() > 1) {
                    const std::size_t at = pick(linked[k].size());
                    remove(state(), kinds[k], document(linked[k][at]));
                    linked[k].erase(linked[k].begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            }
            default: {
                const std::size_t k = pick(3);
                what = "a linked record made";
                linked[k].push_back(named(kinds[k], "新 " + std::to_string(step)));
                break;
            }
        }
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        for (const char* now : clocks) {
            for (const ReminderQuery& query : queries) {
                SCOPED_TRACE("step " + std::to_string(step) + ", " + what + ", at " + now);
                const std::string written = json::to_string(
                    common::reply_json(reference::reminders_page(*workspace, query, now)));
                std::string ascii;
                dispatch::append_ascii(ascii, written);
                const common::ReplyText reply = reminders_reply(*workspace, query, now);
                ASSERT_EQ(text_of(reply), ascii);
                // Sharing is tracked only for the unfiltered list at the first clock, and that
                // reply must come in pieces.
                if (!query.status && !query.person_id && now == clocks[0]) {
                    ASSERT_NE(reply.pieces, nullptr);
                    // A step counts when any piece owner larger than 1000 also appears among the
                    // previous reply's owners.
                    if (last && std::ranges::any_of(reply.pieces->owners, [&](const auto& owner) {
                            return owner->size() > 1000 &&
                                   std::ranges::find(last->owners, owner) != last->owners.end();
                        }))
                        ++taken_over;
                    last = reply.pieces;
                }
            }
            const std::string overdue = json::to_string(
                common::reply_json(reference::overdue_reminders_page(*workspace, now)));
            std::string ascii;
            dispatch::append_ascii(ascii, overdue);
            ASSERT_EQ(*overdue_reminders_reply(*workspace, now).json, ascii) << what;
        }
    }
    // At least 60 of the 90 steps must reuse some large block of the previous reply.
    EXPECT_GE(taken_over, 60) << "a write leaves the blocks it did not touch";
}

// The watcher reports each of the program's own writes back a moment later, and the file
// read again says what the program took in already: every kept list (the whole list, a
// filtered one, the overdue one, the persons' list facts and their search texts) stays the
// very one handed out before.
TEST_F(ReminderCommandsTest, TheEchoOfAWriteTakenInAlreadyLeavesEveryKeptListAsItWas) {
    // The completion and the rename are the program's own writes, and their results are already
    // taken in before the kept lists are recorded.
    const Uuid ann = named(EntityKind::Person, "安妮");
    const Uuid first = reminder_due("一", "2025-03-01");
    reminder_due("二", "2025-03-02");
    ASSERT_TRUE(complete_reminder(number(first), state()).has_value());
    persons::PersonPayload renamed;
    renamed.name = "安妮 改名";
    ASSERT_TRUE(persons::update_person(number(ann), renamed, state()).has_value());

    const char* now = "2025-03-01T12:00:00+08:00";
    const ReminderQuery pending{"pending", std::nullopt, std::nullopt};
    struct Kept {
        const void* whole;
        const void* filtered;
        const void* overdue;
        const void* persons;
    };
    // Each call scans again and records where four kept texts are held: the whole list, the
    // pending list, the overdue list and the persons' list facts.
    auto kept = [&] {
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        const auto whole = reminders_reply(*workspace, {}, now);
        return Kept{held_as(whole), held_as(reminders_reply(*workspace, pending, now)),
                    held_as(overdue_reminders_reply(*workspace, now)),
                    list_facts::persons(*workspace).get()};
    };
    const Kept before = kept();
    // The echoes: the file written again with the same bytes, and with the same content in
    // other bytes (keys sorted, laid out anew).
    for (const auto& [kind, id] :
         {std::pair(EntityKind::Reminder, first), std::pair(EntityKind::Person, ann)}) {
        // Writes the file back with the exact bytes it already holds, truncating it first.
        const std::string bytes = read(file_of(kind, id));
        std::ofstream(file_of(kind, id), std::ios::binary | std::ios::trunc) << bytes;
    }
    // Writes the same content again through write_json, which can lay out the bytes differently.
    write_json(EntityKind::Reminder, first, read_json(EntityKind::Reminder, first));
    const Kept echoed = kept();
    EXPECT_EQ(echoed.whole, before.whole);
    EXPECT_EQ(echoed.filtered, before.filtered);
    EXPECT_EQ(echoed.overdue, before.overdue);
    EXPECT_EQ(echoed.persons, before.persons);
}

// The whole list's kept text stays the same only while the clock passes no due text. It is
// rewritten when the clock moves past one, in either direction. Texts handed out earlier keep
// their bytes.
TEST_F(ReminderCommandsTest, TheWholeListFollowsTheClockBothWaysAndLeavesTextsHandedOut) {
    const Uuid ann = named(EntityKind::Person, "Ann");
    json::Object linked;
    linked.emplace("title", "Ann's");
    linked.emplace("due_at", "2025-03-02");
    linked.emplace("status", "pending");
    linked.emplace("person_id", ann.to_string());
    reminder(std::move(linked));
    reminder_due("first", "2025-03-01T09:00:00+00:00");
    reminder_due("done early", "2025-03-01T10:00:00+00:00", "completed");
    reminder_due("third", "2025-03-03");
    reminder_due("stored overdue", "2999-01-01", "overdue");
    reminder_due("undated", "");

    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    auto fresh = [&](const ReminderQuery& query, std::string_view now) {
        std::string ascii;
        dispatch::append_ascii(
            ascii,
            json::to_string(common::reply_json(reference::reminders_page(*workspace, query, now))));
        return ascii;
    };
    auto fresh_overdue = [&](std::string_view now) {
        std::string ascii;
        dispatch::append_ascii(ascii, json::to_string(common::reply_json(
                                          reference::overdue_reminders_page(*workspace, now))));
        return ascii;
    };
    struct Step {
        const char* name;
        const char* now;
        bool same_whole;  // the whole list handed out at the step before is sent again
    };
    // The clock passes due texts forward, goes back before all of them and passes them again;
    // a clock equal to a due text passes it not.
    const Step steps[] = {
        {"before every due text", "2025-01-01T00:00:00+00:00", false},
        {"still before", "2025-02-01T00:00:00+00:00", true},
        {"at the first due text", "2025-03-01T09:00:00+00:00", true},
        {"past the first", "2025-03-01T09:30:00+00:00", false},
        {"past all but the last", "2025-03-02T12:00:00+00:00", false},
        {"past every one", "2026-01-01T00:00:00+00:00", false},
        {"back before every one", "2024-01-01T00:00:00+00:00", false},
        {"past two again", "2025-03-02T12:00:00+00:00", false},
    };
    const ReminderQuery pending{"pending", std::nullopt, std::nullopt};
    const ReminderQuery ann_only{std::nullopt, number(ann), std::nullopt};
    // Every whole-list reply is kept with its bytes at the time, so the end can check that later
    // steps did not write over them.
    std::vector<std::pair<common::ReplyText, std::string>> handed_out;
    const void* before = nullptr;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.name) + " at " + step.now);
        const common::ReplyText whole = reminders_reply(*workspace, {}, step.now);
        EXPECT_EQ(text_of(whole), fresh({}, step.now));
        // At "at the first due text", the clock equals the due of "first" and does not pass it, so
        // the text is reused. At 09:30 it passes that due, so a new text is built.
        EXPECT_EQ(held_as(whole) == before, step.same_whole);
        before = held_as(whole);
        handed_out.emplace_back(whole, text_of(whole));
        EXPECT_EQ(*reminders_reply(*workspace, pending, step.now).json, fresh(pending, step.now));
        EXPECT_EQ(*reminders_reply(*workspace, ann_only, step.now).json, fresh(ann_only, step.now));
        EXPECT_EQ(*overdue_reminders_reply(*workspace, step.now).json, fresh_overdue(step.now));
    }
    // A text handed out is never written over when the clock moves on: a carrier may still
    // be sending it.
    for (const auto& [reply, bytes] : handed_out)
        EXPECT_EQ(text_of(reply), bytes);
}

// Every record is returned in one page, while the limit still reads 50.
TEST_F(ReminderCommandsTest, ListsAreNeverPaged) {
    for (int i = 0; i < 120; ++i) {
        reminder_due("r" + std::to_string(i), "2025-01-01");
    }
    for (const auto& page :
         {reference::list_reminders({}, state()), reference::list_overdue_reminders(state())}) {
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->items.size(), 120u);
        EXPECT_EQ(page->total, 120);
        EXPECT_EQ(page->limit, 50);
        EXPECT_EQ(page->offset, 0);
    }
}

// Today's list includes completed records and is ordered by due text, in which "T00:00:00Z" <
// "T12:00:00Z" < "T23:30:00-05:00". The overdue list takes stored pending records past the now
// text. Ignored and completed records are excluded, and so is the one stored as overdue, since
// past pending and today early hold the first two places.
TEST_F(ReminderCommandsTest, TodayAndOverdueLists) {
    const std::string today = time::format_date(time::now());
    reminder_due("today late, other offset", today + "T23:30:00-05:00");
    reminder_due("today early", today + "T00:00:00Z");
    reminder_due("today completed", today + "T12:00:00Z", "completed");
    reminder_due("past pending", "2000-01-01");
    reminder_due("past ignored", "2000-01-01", "ignored");
    reminder_due("stored overdue", "2000-01-01", "overdue");
    reminder_due("future", "2999-01-01");
    reminder_due("no due", "");

    EXPECT_EQ(
        titles(list_today_reminders(state())),
        (std::vector<std::string>{"today early", "today completed", "today late, other offset"}));
    auto overdue = reference::list_overdue_reminders(state());
    ASSERT_TRUE(overdue.has_value());
    // The day's early one is behind the clock already; the late one only when run late.
    std::vector<std::string> got = titles(overdue);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "past pending");
    EXPECT_EQ(got[1], "today early");
    for (const Reminder& item : overdue->items) {
        EXPECT_EQ(item.effective_status, "overdue") << item.title;
    }
}

TEST_F(ReminderCommandsTest, LifeCycleWritesExactRecordsAndFiles) {
    const Uuid ann = named(EntityKind::Person, "Ann");
    // Listening starts before the create, so the counts in the steps below include every
    // notification from this test.
    auto notes = listen();
    ReminderPayload p = payload("Call Ann", "2999-01-01T09:00:00+08:00");
    p.person_id = number(ann);
    p.notes = "bring the photos";

    auto created = create_reminder(p, state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(created->persistence, common::PersistenceStatus::Committed);
    const Reminder first = created->data;
    const std::vector<Uuid> ids = ids_of(EntityKind::Reminder);
    ASSERT_EQ(ids.size(), 1u);
    const Uuid id = ids[0];
    EXPECT_EQ(first.id, number(id));
    EXPECT_EQ(first.status, "pending");
    EXPECT_EQ(first.effective_status, "pending");
    EXPECT_EQ(first.created_at, first.updated_at);
    ASSERT_TRUE(first.person);
    EXPECT_EQ(first.person->name, "Ann");

    // The file: the envelope's six keys and the reminder's fields, nothing else.
    auto file_keys = [&] {
        std::vector<std::string> keys;
        for (const auto& [key, value] : stored(id)) {
            keys.push_back(key);
        }
        return keys;
    };
    // The envelope's six keys and the seven reminder fields, in the order the stored object yields
    // them.
    const std::vector<std::string> keys = {
        "created_at",     "due_at", "id",    "notes", "person_id",  "reminder_type", "revision",
        "schema_version", "status", "title", "type",  "updated_at", "updated_by"};
    EXPECT_EQ(file_keys(), keys);
    json::Object file = stored(id);
    EXPECT_EQ(*file.at("person_id").if_string(), ann.to_string());
    EXPECT_EQ(*file.at("reminder_type").if_string(), "跟进");
    EXPECT_EQ(*file.at("notes").if_string(), "bring the photos");
    EXPECT_EQ(json::to_string(file.at("revision")), "1");

    struct Step {
        const char* name;
        std::function<CommandResult<common::MutationResult<Reminder>>()> run;
        std::string status;
        std::string due;
        std::size_t notifications;
    };
    // The notification counts are cumulative: each complete shows one notification, and a snooze
    // or ignore shows none. A snooze to a past due keeps the stored status pending while the
    // effective one is overdue.
    const Step steps[] = {
        {"snooze", [&] { return snooze_reminder(first.id, {"2000-01-01T00:00:00Z"}, state()); },
         "pending", "2000-01-01T00:00:00Z", 0},
        {"complete", [&] { return complete_reminder(first.id, state()); }, "completed",
         "2000-01-01T00:00:00Z", 1},
        {"ignore", [&] { return ignore_reminder(first.id, state()); }, "ignored",
         "2000-01-01T00:00:00Z", 1},
        {"snooze back to pending",
         [&] { return snooze_reminder(first.id, {"2999-02-02"}, state()); }, "pending",
         "2999-02-02", 1},
        {"complete again", [&] { return complete_reminder(first.id, state()); }, "completed",
         "2999-02-02", 2},
    };
    // The file starts at revision 1, and each successful step must raise it by exactly one.
    std::uint64_t revision = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto result = step.run();
        ASSERT_TRUE(result.has_value()) << result.error().message;
        ++revision;
        const Reminder& record = result->data;
        EXPECT_EQ(record.status, step.status);
        EXPECT_EQ(record.due_at, step.due);
        if (step.name == std::string("snooze")) {
            EXPECT_EQ(record.effective_status, "overdue");
        } else {
            EXPECT_EQ(record.effective_status, step.status);
        }
        EXPECT_EQ(record.created_at, first.created_at);
        EXPECT_EQ(record.notes, "bring the photos");
        ASSERT_TRUE(record.person);
        file = stored(id);
        EXPECT_EQ(file_keys(), keys);
        EXPECT_EQ(json::to_string(file.at("revision")), std::to_string(revision));
        EXPECT_EQ(*file.at("status").if_string(), step.status);
        EXPECT_EQ(*file.at("due_at").if_string(), step.due);
        EXPECT_EQ(*file.at("created_at").if_string(), first.created_at);
        // The field time and the envelope's time are one instant in two forms.
        std::string envelope_time = file.at("updated_at").if_string()->str();
        // The envelope's time ends in Z; replacing that last character, for example "…05Z" to
        // "…05+00:00", gives the record's form.
        envelope_time.replace(envelope_time.size() - 1, 1, "+00:00");
        EXPECT_EQ(record.updated_at, envelope_time);
        // The record as listed afterwards is the one answered.
        auto listed = reference::list_reminders({}, state());
        ASSERT_EQ(listed->items.size(), 1u);
        EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(listed->items[0])),
                  json::to_string(kithward_lib::commands::common::reply_json(record)));
        EXPECT_EQ(notes->shown().size(), step.notifications);
    }
    // The first notification is from the first complete and quotes the title as stored.
    EXPECT_EQ(notes->shown()[0],
              (RecordingNotifier::Shown{"提醒已完成", "「Call Ann」已标记为完成"}));

    ASSERT_TRUE(delete_reminder(first.id, state()));
    EXPECT_TRUE(ids_of(EntityKind::Reminder).empty());
}

// One create resolves every link kind, and each is stored as UUID text. An empty title and a due
// that is not a date are kept as given, the status comes from the payload, and notes are left out.
TEST_F(ReminderCommandsTest, CreateResolvesEveryLinkFromOneScan) {
    const Uuid ann = named(EntityKind::Person, "Ann");
    const Uuid acme = named(EntityKind::Organization, "Acme");
    const Uuid launch = named(EntityKind::Project, "Launch");
    const Uuid talk = put_id(EntityKind::Interaction, json::Object{{"title", "Talk"}});

    ReminderPayload all = payload("", "tomorrow");
    all.person_id = number(ann);
    all.organization_id = number(acme);
    all.interaction_id = number(talk);
    all.project_id = number(launch);
    all.status = "completed";
    auto created = create_reminder(all, state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const Reminder& record = created->data;
    EXPECT_EQ(record.title, "");
    EXPECT_EQ(record.due_at, "tomorrow");
    EXPECT_EQ(record.status, "completed");
    EXPECT_EQ(record.interaction_id, number(talk));
    ASSERT_TRUE(record.person && record.organization && record.project);
    EXPECT_EQ(record.project->name, "Launch");
    const json::Object file = stored(ids_of(EntityKind::Reminder)[0]);
    EXPECT_EQ(*file.at("interaction_id").if_string(), talk.to_string());
    EXPECT_EQ(*file.at("organization_id").if_string(), acme.to_string());
    EXPECT_FALSE(file.contains("notes"));

    // A number of another kind, or of nobody, writes no link.
    ReminderPayload wrong = payload("Wrong", "tomorrow");
    wrong.person_id = number(acme);
    wrong.project_id = 999;
    auto unlinked = create_reminder(wrong, state());
    ASSERT_TRUE(unlinked.has_value());
    EXPECT_EQ(unlinked->data.person_id, std::nullopt);
    EXPECT_FALSE(unlinked->data.person);
    EXPECT_EQ(unlinked->data.effective_status, "pending");
    // Finds the second reminder's UUID by matching numbers, since the order of ids_of is not
    // assumed.
    Uuid second_id{};
    for (const Uuid& id : ids_of(EntityKind::Reminder)) {
        if (number(id) == unlinked->data.id) {
            second_id = id;
        }
    }
    const json::Object second = stored(second_id);
    EXPECT_FALSE(second.contains("person_id"));
    EXPECT_FALSE(second.contains("project_id"));
    EXPECT_EQ(*second.at("status").if_string(), "pending");
}

// An update replaces the title and due, and removes the project and notes when the payload leaves
// them out. It keeps the stored status when none is sent. A person number that finds nobody keeps
// the stored link.
TEST_F(ReminderCommandsTest, UpdateReplacesWhatThePayloadDescribes) {
    const Uuid ann = named(EntityKind::Person, "Ann");
    const Uuid launch = named(EntityKind::Project, "Launch");
    ReminderPayload p = payload("Call", "2999-01-01");
    p.person_id = number(ann);
    p.project_id = number(launch);
    p.notes = "n";
    p.status = "ignored";
    auto created = create_reminder(p, state());
    ASSERT_TRUE(created.has_value());

    ReminderPayload next = payload("Call again", "2999-02-01");
    next.person_id = 999;  // finds nobody: the stored link stays
    // project_id not given: removed; notes not given: removed; status not given: kept.
    auto updated = update_reminder(created->data.id, next, state());
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    const json::Object file = stored(ids_of(EntityKind::Reminder)[0]);
    EXPECT_EQ(*file.at("person_id").if_string(), ann.to_string());
    EXPECT_FALSE(file.contains("project_id"));
    EXPECT_FALSE(file.contains("notes"));
    EXPECT_EQ(*file.at("status").if_string(), "ignored");
    EXPECT_EQ(*file.at("title").if_string(), "Call again");
    EXPECT_EQ(*file.at("created_at").if_string(), created->data.created_at);
    EXPECT_EQ(updated->data.person_id, number(ann));
    EXPECT_FALSE(updated->data.project);

    // No person_id at all removes the stored link, unlike the unknown number above.
    ReminderPayload cleared = payload("Call again", "2999-02-01");
    auto unlinked = update_reminder(created->data.id, cleared, state());
    ASSERT_TRUE(unlinked.has_value());
    EXPECT_FALSE(stored(ids_of(EntityKind::Reminder)[0]).contains("person_id"));
}

// Every command on a deleted reminder gives the same non-retryable error, and so does number 0.
// None of them shows a notification.
TEST_F(ReminderCommandsTest, MissingRemindersFailAndShowNothing) {
    auto notes = listen();
    const Uuid id = reminder_due("Once", "2999-01-01");
    ASSERT_TRUE(delete_reminder(number(id), state()));
    const std::int64_t n = number(id);
    using Run = std::function<CommandError()>;
    // On an unexpected success, it returns a default error so that the JSON comparison fails.
    auto error_of = [](auto result) {
        EXPECT_FALSE(result.has_value());
        return result ? CommandError{} : result.error();
    };
    const std::pair<const char*, Run> cases[] = {
        {"update", [&] { return error_of(update_reminder(n, payload("x", "y"), state())); }},
        {"ignore", [&] { return error_of(ignore_reminder(n, state())); }},
        {"snooze", [&] { return error_of(snooze_reminder(n, {"2030-01-01"}, state())); }},
        {"complete", [&] { return error_of(complete_reminder(n, state())); }},
        {"delete twice", [&] { return error_of(delete_reminder(n, state())); }},
        {"number zero", [&] { return error_of(complete_reminder(0, state())); }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(json::to_string(run().to_json()),
                  R"({"code":"internal","message":"提醒不存在或已被删除。","retryable":false})");
    }
    EXPECT_TRUE(notes->shown().empty());
}

// A completion made while the folder is away is refused and shows nothing. Once the folder is
// back, the completion is written together with the change waiting in the outbox. The notification
// quotes the title as it then stands, without escaping.
TEST_F(ReminderCommandsTest, ACompletionThatIsNotWrittenShowsNoNotification) {
    auto notes = listen();
    const Uuid id = reminder_due("Quote \" and <b>", "2999-01-01");

    // A change of the reminder still waits in the outbox (made while the folder was away):
    // the scan shows revision 2 while the file holds revision 1.
    take_folder_away();
    auto scanned = common::scan_workspace(state());
    ASSERT_TRUE(scanned.has_value());
    bring_folder_back();
    // The stored version is read while the folder is present; the queued change is checked against
    // it.
    auto version = state().workspace.with_storage([&](const ws::WorkspaceStorage& storage) {
        return storage.read_entity_with_version(ws::entity_relative_path(EntityKind::Reminder, id));
    });
    ASSERT_TRUE(version.has_value());
    take_folder_away();
    auto change = ws::EntityMutation::from_document(version->document);
    // Revision 2 against a precondition on revision 1's version makes the queued write the one the
    // next completion has to take along.
    change.envelope.revision = 2;
    change.set_field("title", "changed offline");
    auto queued = common::write_entity_durably(state(), EntityKind::Reminder, change,
                                               ws::WritePrecondition::matches(version->version),
                                               common::Empty{});
    ASSERT_TRUE(queued.has_value());
    ASSERT_EQ(queued->persistence, common::PersistenceStatus::PendingWorkspace);

    // While the folder is away the stored version cannot be read.
    auto away = complete_reminder(number(id), state());
    ASSERT_FALSE(away.has_value());
    EXPECT_EQ(away.error().code, ErrorCode::WorkspaceUnavailable);
    EXPECT_TRUE(notes->shown().empty());

    // Once the folder is back, the completion is one write with the waiting change: both
    // are written, and it is told with the title as stored then, whole.
    bring_folder_back();
    ASSERT_TRUE(complete_reminder(number(id), state()));
    EXPECT_EQ(*stored(id).at("status").if_string(), "completed");
    EXPECT_TRUE(state().workspace.pending_operations()->empty());
    // Quotes, angle brackets and a backslash in a title must reach the notification text
    // unchanged.
    const Uuid quoted = reminder_due("Quote \" and <b> \\ end", "2999-01-01");
    ASSERT_TRUE(complete_reminder(number(quoted), state()));
    EXPECT_EQ(notes->shown(), (std::vector<RecordingNotifier::Shown>{
                                  {"提醒已完成", "「changed offline」已标记为完成"},
                                  {"提醒已完成", "「Quote \" and <b> \\ end」已标记为完成"}}));
}

TEST_F(ReminderCommandsTest, WithoutTheShellsHandleNothingIsShown) {
    auto notifier = std::make_shared<RecordingNotifier>();
    state().set_notifier(notifier);  // no handle stored yet
    const Uuid id = reminder_due("Early", "2999-01-01");
    auto completed = complete_reminder(number(id), state());
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(completed->data.status, "completed");
    EXPECT_TRUE(notifier->shown().empty());
}

// A create made while the folder is away succeeds as PendingWorkspace, with an operation id and
// one warning, and the list already shows it. A retry then writes the file with the same
// created_at.
TEST_F(ReminderCommandsTest, WritesWaitInTheOutboxWhileTheFolderIsAway) {
    take_folder_away();
    auto created = create_reminder(payload("Offline", "2999-01-01"), state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(created->persistence, common::PersistenceStatus::PendingWorkspace);
    ASSERT_TRUE(created->operation_id);
    ASSERT_EQ(created->warnings.size(), 1u);
    EXPECT_EQ(created->warnings[0].message, "已保存在本机，将在 Workspace 恢复可写后自动重试。");
    EXPECT_EQ(titles(reference::list_reminders({}, state())), std::vector<std::string>{"Offline"});

    bring_folder_back();
    ASSERT_TRUE(commands::workspace::retry_pending_operations(state()));
    const json::Object file = stored(ids_of(EntityKind::Reminder)[0]);
    EXPECT_EQ(*file.at("title").if_string(), "Offline");
    EXPECT_EQ(*file.at("created_at").if_string(), created->data.created_at);
}

// A default AppState has no workspace open. Each list then fails as workspace_unavailable, which
// is marked retryable.
TEST_F(ReminderCommandsTest, NoWorkspaceMeansUnavailable) {
    AppState closed;
    for (const auto& result : {reference::list_reminders({}, closed), list_today_reminders(closed),
                               reference::list_overdue_reminders(closed)}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(
            json::to_string(result.error().to_json()),
            R"({"code":"workspace_unavailable","message":"Workspace 未连接。","retryable":true})");
    }
}

// Each reader takes an object or an array. An array must have exactly as many elements as the
// record has fields. A repeated key, a missing required field or a value of the wrong type is
// refused with the message shown.
TEST(ReminderArguments, QueryPayloadAndSnoozeReaders) {
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(const json::Value&)> read;
        std::string text;
        std::string error;  // empty: accepted
    };
    // Turns a reader into a function that returns the error message, or nothing when the read
    // succeeds.
    auto error_of = [](auto reader) {
        return [reader](const json::Value& v) -> std::optional<std::string> {
            auto read = reader(v);
            return read ? std::nullopt : std::optional<std::string>(read.error().message);
        };
    };
    const auto query = error_of(common::read_record<ReminderQuery>);
    const auto payload = error_of(common::read_record<ReminderPayload>);
    const auto snooze = error_of(common::read_record<SnoozePayload>);
    const Case cases[] = {
        {"empty query", query, "{}", ""},
        {"query array", query, R"(["pending",null,3])", ""},
        {"query array of two", query, R"(["pending",null])",
         "invalid length 2, expected struct ReminderQuery with 3 elements"},
        {"status must be text", query, R"({"status":1})",
         "invalid type: integer `1`, expected a string"},
        {"id must be an integer", query, R"({"person_id":"3"})",
         R"(invalid type: string "3", expected i64)"},
        {"query text", query, R"("all")",
         R"(invalid type: string "all", expected struct ReminderQuery)"},
        {"payload minimal", payload, R"({"title":"t","reminder_type":"r","due_at":"d"})", ""},
        {"payload without due", payload, R"({"title":"t","reminder_type":"r"})",
         "missing field `due_at`"},
        {"payload repeated key", payload,
         R"({"title":"t","reminder_type":"r","due_at":"d","due_at":"e"})",
         "duplicate field `due_at`"},
        {"payload array of nine", payload, R"(["t","r","d",1,null,null,null,"pending","n"])", ""},
        {"payload array of eight", payload, R"(["t","r","d",1,null,null,null,"pending"])",
         "invalid length 8, expected struct ReminderPayload with 9 elements"},
        {"snooze", snooze, R"({"due_at":"2030-01-01"})", ""},
        {"snooze array", snooze, R"(["2030-01-01"])", ""},
        {"snooze empty array", snooze, "[]",
         "invalid length 0, expected struct SnoozePayload with 1 element"},
        {"snooze without due", snooze, "{}", "missing field `due_at`"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // The repeated-key case needs the parsed value to still hold both due_at keys, so that the
        // reader can report the duplicate.
        auto error = c.read(*json::parse_ordered(c.text));
        EXPECT_EQ(error.value_or(""), c.error);
    });
}

}  // namespace
}  // namespace kithward_lib::commands::reminders
