// The kept today overview: after every write, outside edit and moment its reply is the
// overview a fresh scan gives, and it is sent from few pieces.
#include "app/commands/activity/today.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>

#include "app/commands/activity/today_kept.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "tests/app/commands/durable_writes.hpp"
#include "tests/app/commands/today_test_util.hpp"
#include "tests/support/random_picks.hpp"

namespace kithward_lib::commands::today {
namespace {

using namespace today_test;

time::Timestamp at(std::string_view text) {
    return *time::parse_rfc3339(text);
}

// The reminders the overview may list are kept between scans and brought up to each write
// of a few of them; after every write the lists are those of the reminders as scanned,
// chosen by their stored status and due text and sorted by due text, scan order among
// equal texts (many of them tie here).
TEST_F(TodayOverviewTest, TheReminderListsFollowEveryWriteOfTheirReminders) {
    // Today is 2025-03-07 and now 10:00Z.
    const std::vector<std::string> dues = {
        "",          "2025-03-01", "2025-03-07", "2025-03-07T08:00:00Z", "2025-03-07T11:00:00Z",
        "2025-04-01"};
    const std::vector<std::string> statuses = {"pending", "pending", "overdue", "completed"};
    std::mt19937 random(7);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<Uuid> made;
    for (int i = 0; i < 12; ++i)
        made.push_back(reminder("r", dues[pick(dues.size())], statuses[pick(statuses.size())]));
    const std::string now_text = time::format_offset(test_now());
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE(step);
        const std::size_t what = pick(3);
        if (what == 0 || made.size() < 4) {
            made.push_back(reminder("r", dues[pick(dues.size())], statuses[pick(statuses.size())]));
        } else if (what == 1) {
            const std::size_t at = pick(made.size());
            std::filesystem::remove(file_of(EntityKind::Reminder, made[at]));
            made.erase(made.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            const Uuid& id = made[pick(made.size())];
            json::Object content = read_json(EntityKind::Reminder, id);
            content.insert_or_assign("due_at", dues[pick(dues.size())]);
            content.insert_or_assign("status", statuses[pick(statuses.size())]);
            write_json(EntityKind::Reminder, id, content);
        }

        const TodayOverview o = overview();
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        std::vector<const ws::EntityDocument*> today;
        std::vector<const ws::EntityDocument*> overdue;
        for (const ws::EntityDocument* r : workspace->of_kind(EntityKind::Reminder)) {
            const std::string status = reminders::stored_status(*r);
            if (status == "pending" && reminders::is_due_on(*r, "2025-03-07"))
                today.push_back(r);
            if (reminders::effective_status(status, reminders::stored_due_at(*r), now_text) ==
                "overdue")
                overdue.push_back(r);
        }
        reminders::sort_by_due(today, false);
        reminders::sort_by_due(overdue, false);
        auto ids = [](const auto& list) {
            std::vector<std::int64_t> out;
            for (const auto& item : list) {
                if constexpr (std::is_pointer_v<std::decay_t<decltype(item)>>)
                    out.push_back(number(item->envelope.id));
                else
                    out.push_back(item.id);
            }
            return out;
        };
        EXPECT_EQ(ids(o.today_reminders), ids(today));
        EXPECT_EQ(ids(o.overdue_reminders), ids(overdue));
        EXPECT_EQ(kept_reply(), fresh_reply(*workspace, test_now()));
        if (HasFailure())
            return;
    }
}

TEST_F(TodayOverviewTest, TheKeptReplyIsTheOverviewOfEveryMoment) {
    // Each reading lies just before or after an instant at which the overview changes.
    person("Ann", json::Value("2025-01-06T10:00:00Z"));  // stale from 2025-03-07T10:00:00Z
    person("Bob", json::Value("2025-01-06T12:00:00.5Z"));
    person("Cy 雪");  // always stale
    reminder("noon", "2025-03-07T12:00:00Z", "pending");
    reminder("bare date", "2025-03-08", "pending");
    reminder("tomorrow morning", "2025-03-08T09:00:00+00:00", "pending");
    reminder("done", "2025-03-07T11:00:00Z", "completed");
    struct Case {
        const char* name;
        const char* now;
        bool kept;  // answered with the text kept at the reading before
    };
    const Case cases[] = {
        {"before Ann's cut-off", "2025-03-07T09:59:59.999999999Z", false},
        {"Ann turns stale", "2025-03-07T10:00:00.000000001Z", false},
        {"a minute later", "2025-03-07T10:01:00Z", true},
        {"just before noon", "2025-03-07T11:59:59.999Z", true},
        {"noon", "2025-03-07T12:00:00Z", false},
        {"the noon reminder falls due", "2025-03-07T12:00:01Z", false},
        {"Bob at his cut-off", "2025-03-07T12:00:00.5Z", false},
        {"Bob turns stale", "2025-03-07T12:00:00.500000001Z", false},
        {"the evening", "2025-03-07T23:59:59.999Z", false},
        {"a new UTC day", "2025-03-08T00:00:00Z", false},
        {"the clock goes back", "2025-03-07T11:00:00Z", false},
        {"tomorrow morning", "2025-03-08T09:00:00.001Z", false},
        {"a second later", "2025-03-08T09:00:01.001Z", true},
    };
    std::shared_ptr<const dispatch::PiecedText> before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        const common::ReplyText reply = today_overview_reply(*workspace, at(c.now));
        const std::string text = reply.pieces->flat();
        EXPECT_EQ(text, fresh_reply(*workspace, at(c.now)));
        // Said to be in the ASCII form, it is sent as it is: "Cy 雪" must be escaped in it.
        EXPECT_TRUE(reply.ascii);
        EXPECT_EQ(dispatch::ascii_size(text), text.size());
        if (c.kept) {
            EXPECT_EQ(reply.pieces, before);
        }
        before = reply.pieces;
    }
}

TEST_F(TodayOverviewTest, EveryStatusTextIsListedByItsEffectiveStatusKeptOrNot) {
    // Today is 2025-03-07 and now 10:00Z.
    const std::vector<std::string> statuses = {"pending", "overdue", "completed", "ignored",
                                               "",        "Overdue", "snoozed"};
    const std::vector<std::pair<std::string, std::string>> dues = {
        {"past", "2025-03-01T00:00:00Z"},
        {"earlier today", "2025-03-07T09:00:00Z"},
        {"later today", "2025-03-07T11:00:00Z"},
        {"future", "2025-04-01"},
        {"none", ""},
    };
    for (const std::string& status : statuses) {
        for (const auto& [when, due] : dues) {
            reminder(status + " / " + when, due, status);
        }
    }
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    const TodayOverview fresh = compute_today_overview(*workspace, test_now());
    std::vector<std::string> listed;
    for (const auto& item : fresh.overdue_reminders) {
        listed.push_back(item.title);
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    const std::string now_text = time::format_offset(test_now());
    for (const std::string& status : statuses) {
        for (const auto& [when, due] : dues) {
            if (reminders::effective_status(status, due, now_text) == "overdue") {
                expected.push_back(status + " / " + when);
            }
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    ASSERT_EQ(expected.size(), 7u);  // five stored "overdue", two pending and past due

    // The kept reply, first written and then taken over, says the same.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto again = common::scan_workspace(state());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(today_overview_reply(*again, test_now()).pieces->flat(),
                  fresh_reply(*again, test_now()));
    }
}

TEST_F(TodayOverviewTest, TheKeptReplyShowsEveryOutsideEdit) {
    const Uuid ann = person("Ann");
    json::Object bo_fields;
    bo_fields.emplace("name", "Bo");
    bo_fields.emplace("is_starred", false);
    bo_fields.emplace("importance", 2);
    const Uuid bo = put_id(EntityKind::Person, std::move(bo_fields));
    person("泽德 🦓");
    const Uuid met = interaction("met", "2024-01-01T00:00:00Z", {ann});
    const Uuid acme = named(EntityKind::Organization, "Acme");
    const Uuid launch = named(EntityKind::Project, "Launch");
    // An overdue reminder whose record shows the person, organization and project it names.
    const Uuid call =
        reminder("call", "2025-03-06T00:00:00Z", "pending",
                 {{"person_id", ann}, {"organization_id", acme}, {"project_id", launch}});
    reminder("due today", "2025-03-07T23:59:59Z", "pending", {{"person_id", bo}});
    const Uuid di = Uuid::new_v4();
    const Uuid flo = Uuid::new_v4();
    auto rewrite = [&](EntityKind kind, const Uuid& id, std::string_view from,
                       std::string_view to) {
        std::string text = read(file_of(kind, id));
        const auto where = text.find(from);
        ASSERT_NE(where, std::string::npos) << text;
        text.replace(where, from.size(), to);
        std::ofstream(file_of(kind, id), std::ios::binary | std::ios::trunc) << text;
    };
    struct Step {
        const char* name;
        std::function<void()> edit;
    };
    const Step steps[] = {
        {"a person renamed in place",
         [&] { rewrite(EntityKind::Person, ann, "name: Ann", "name: Anne 安妮 🌸"); }},
        {"the interaction moved to last week: Anne is no longer stale",
         [&] {
             rewrite(EntityKind::Interaction, met, "2024-01-01T00:00:00Z", before_now(7 * kDay));
         }},
        {"a person starred in place: first in the list",
         [&] { rewrite(EntityKind::Person, bo, "is_starred: false", "is_starred: true"); }},
        {"a person's importance raised in place",
         [&] { rewrite(EntityKind::Person, bo, "importance: 2", "importance: 5"); }},
        {"a new person beside the kept ones", [&] { person("Ann"); }},
        {"the reminder retitled",
         [&] { rewrite(EntityKind::Reminder, call, R"("title": "call")", R"("title": "回电")"); }},
        {"the reminder's organization renamed",
         [&] { rewrite(EntityKind::Organization, acme, "name: Acme", "name: Acme 公司"); }},
        {"the reminder's project removed",
         [&] { std::filesystem::remove(file_of(EntityKind::Project, launch)); }},
        {"the project back under another name",
         [&] {
             json::Object fields;
             fields.emplace("name", "Relaunch");
             put(EntityKind::Project, std::move(fields), launch);
         }},
        {"the person of today's reminder renamed",
         [&] { rewrite(EntityKind::Person, bo, "name: Bo", "name: Bo 波"); }},
        {"a new reminder", [&] { reminder("write", "2025-03-07T09:00:00Z", "pending"); }},
        {"the interaction removed: Anne is stale again",
         [&] { std::filesystem::remove(file_of(EntityKind::Interaction, met)); }},
        {"a reminder naming a person not written yet",
         [&] {
             reminder("meet Di", "2025-03-07T08:00:00Z", "pending", {{"person_id", di}});
         }},
        {"that person written",
         [&] {
             json::Object fields;
             fields.emplace("name", "Di");
             put(EntityKind::Person, std::move(fields), di);
         }},
        {"a recent interaction naming a person not written yet",
         [&] { interaction("met Flo", before_now(kDay), {flo}); }},
        {"that person written: the interaction shows her",
         [&] {
             json::Object fields;
             fields.emplace("name", "Flo");
             put(EntityKind::Person, std::move(fields), flo);
         }},
    };
    std::string before = kept_reply();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        const std::string reply = today_overview_reply(*workspace, test_now()).pieces->flat();
        // Computed from a copy of the scan, which nothing is kept for.
        const common::ScannedWorkspace unkept(state().workspace.scan().value());
        EXPECT_EQ(reply, fresh_reply(unkept, test_now()));
        EXPECT_EQ(today_overview_reply(unkept, test_now()).pieces->flat(), reply);
        EXPECT_NE(reply, before);
        before = reply;
    }
}

TEST_F(TodayOverviewTest, TheKeptStaleOrderFollowsEveryEditOfItsPersons) {
    // Persons with few distinct keys, so that most of the order rests on ties, edited one
    // at a time by another program: each reply after an edit is taken over from the last
    // one and must equal the overview computed afresh.
    std::mt19937 random(7);
    std::vector<Uuid> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(
            put_id(EntityKind::Person, tied_person_fields(static_cast<int>(random() % 60))));
    kept_reply();
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const std::size_t which = random() % ids.size();
        const int variant = static_cast<int>(random() % 60);
        switch (random() % 4) {
            case 0:  // a new person
                ids.push_back(put_id(EntityKind::Person, tied_person_fields(variant)));
                break;
            case 1:  // a person removed
                std::filesystem::remove(file_of(EntityKind::Person, ids[which]));
                ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(which));
                break;
            default:  // a person rewritten with other keys, or the same ones
                std::filesystem::remove(file_of(EntityKind::Person, ids[which]));
                put(EntityKind::Person, tied_person_fields(variant), ids[which]);
                break;
        }
        const std::string kept = kept_reply();
        const common::ScannedWorkspace unkept(state().workspace.scan().value());
        ASSERT_EQ(kept, fresh_reply(unkept, test_now()));
        // The entries the list is edited by, brought up to each edit in place, are those
        // made afresh: their marks, their places by mark and their order.
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        const auto entries = workspace->last_remembered<detail::StaleEntries>();
        ASSERT_NE(entries, nullptr);
        const detail::StaleEntries made = detail::stale_entries(*workspace, nullptr);
        ASSERT_EQ(entries->marks, made.marks);
        ASSERT_EQ(entries->by_mark, made.by_mark);
        ASSERT_EQ(entries->sorted, made.sorted);
    }
}

TEST_F(TodayOverviewTest, ATextAfterAFewWritesIsSentFromTheBytesOfTheLastOne) {
    // Persons created, removed and renamed one at a time, and now and then a reminder: each
    // text must equal the overview computed afresh, most of its bytes must lie where the
    // last text's lay (its own storage holds what changed), and the pieces it is sent in
    // must not grow without bound: now and then a text is written whole again.
    std::vector<Uuid> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(person("P" + std::to_string(i)));
    reminder("call", "2025-03-06T00:00:00Z", "pending", {{"person_id", ids[0]}});
    kept_reply();
    std::size_t most_pieces = 0;
    std::size_t last_pieces = 0;
    int written_whole = 0;
    int taken_over = 0;
    const int steps = 150;
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(step);
        const std::size_t which = static_cast<std::size_t>(step * 7) % ids.size();
        switch (step % 5) {
            case 0:
            case 1:
                ids.push_back(person("N" + std::to_string(step)));
                break;
            case 2:
                std::filesystem::remove(file_of(EntityKind::Person, ids[which]));
                ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(which));
                break;
            case 3: {
                std::filesystem::remove(file_of(EntityKind::Person, ids[which]));
                json::Object fields;
                fields.emplace("name", "R" + std::to_string(step));
                put(EntityKind::Person, std::move(fields), ids[which]);
                break;
            }
            default:
                reminder("r" + std::to_string(step), "2025-03-06T00:00:00Z", "pending",
                         {{"person_id", ids[which]}});
                break;
        }
        const common::ReplyText reply = checked_reply();
        if (HasFailure())
            return;
        const std::string text = reply.pieces->flat();
        const std::size_t pieces = reply.pieces->pieces.size();
        most_pieces = std::max(most_pieces, pieces);
        if (pieces < last_pieces)
            ++written_whole;
        last_pieces = pieces;
        // The text's own storage comes first among its owners.
        if (reply.pieces->owners.front()->size() * 4 < text.size())
            ++taken_over;
    }
    EXPECT_LE(most_pieces, 64u);
    EXPECT_GE(written_whole, 2);
    EXPECT_GE(taken_over, steps * 3 / 4);
}

TEST_F(TodayOverviewTest, RemindersInBothListsStayInFewPiecesAfterAReminderWrite) {
    // A reminder due earlier today is listed both today and overdue, written alike in both.
    // The next text takes each list's items over from one of the two, the same one for every
    // item, so that neighbours stay neighbours: a text that took each item from either list
    // at random was sent in two pieces per such reminder, and was written whole again after
    // nearly every reminder write.
    const Uuid someone = person("P", json::Value(before_now(kDay)));
    for (int i = 0; i < 40; ++i) {
        reminder("today " + std::to_string(i), before_now(3600 + i), "pending",
                 {{"person_id", someone}});
    }
    for (int i = 0; i < 10; ++i)
        reminder("earlier " + std::to_string(i), before_now(9 * kDay + i), "pending");
    kept_reply();
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        if (step % 3 == 2) {
            person("Q" + std::to_string(step));
        } else {
            reminder("more " + std::to_string(step), before_now(1800 + step), "pending",
                     {{"person_id", someone}});
        }
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        const common::ReplyText reply = today_overview_reply(*workspace, test_now());
        const common::ScannedWorkspace unkept(state().workspace.scan().value());
        ASSERT_EQ(reply.pieces->flat(), fresh_reply(unkept, test_now()));
        // A few runs per list for each write so far, not one per listed reminder.
        EXPECT_LE(reply.pieces->pieces.size(), 12u + 4u * static_cast<std::size_t>(step));
    }
}

TEST_F(TodayOverviewTest, TheKeptStaleListFollowsEveryInteractionWrite) {
    // Interactions written, rewritten and removed one at a time by another program, each
    // naming a person or two with a contact recent or long past, so that persons cross the
    // stale cutoff both ways, and stale persons move within the list by their last contact
    // (an instant or a bare date; now and then a person is rewritten too): each reply after
    // a write is taken over from the last one and must equal the overview computed afresh.
    const char* const names[] = {"Ann", "Bo", "安", "Cy 雪"};
    std::mt19937 random(11);
    std::vector<Uuid> persons;
    for (int i = 0; i < 30; ++i)
        persons.push_back(put_id(EntityKind::Person, tied_person_fields(i)));
    auto occurred = [&] {
        switch (random() % 4) {
            case 0:
                return before_now(kDay + random() % 1000);
            case 1:
                return before_now(200 * kDay + random() % 1000);
            case 2:
                return before_now((61 + random() % 300) * kDay + random() % 1000);
            default: {
                time::Timestamp day = test_now();
                day.seconds -= (61 + static_cast<std::int64_t>(random() % 300)) * kDay;
                return time::format_date(day);
            }
        }
    };
    // The stale persons' ids in the listed order.
    auto stale_order = [&] {
        std::vector<std::int64_t> ids;
        for (const auto& item : overview().stale_persons)
            ids.push_back(item.id);
        return ids;
    };
    auto people_of = [&] {
        std::vector<Uuid> people{persons[random() % persons.size()]};
        if (random() % 3 == 0)
            people.push_back(persons[random() % persons.size()]);
        return people;
    };
    std::vector<Uuid> met;
    kept_reply();
    std::vector<std::int64_t> order = stale_order();
    int reordered = 0;  // writes that moved stale persons among themselves
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        const int what = static_cast<int>(random() % 8);
        if (met.empty() || what < 3) {
            met.push_back(interaction("met", occurred(), people_of()));
        } else if (what < 5) {
            const std::size_t which = random() % met.size();
            std::filesystem::remove(file_of(EntityKind::Interaction, met[which]));
            met.erase(met.begin() + static_cast<std::ptrdiff_t>(which));
        } else if (what < 7) {
            const Uuid& id = met[random() % met.size()];
            std::filesystem::remove(file_of(EntityKind::Interaction, id));
            json::Object fields;
            fields.emplace("title", "met again");
            fields.emplace("occurred_at", occurred());
            json::Array entries;
            for (const Uuid& person : people_of()) {
                json::Object entry;
                entry.emplace("person_id", person.to_string());
                entries.emplace_back(std::move(entry));
            }
            fields.emplace("people", std::move(entries));
            put(EntityKind::Interaction, std::move(fields), id);
        } else {
            const Uuid& id = persons[random() % persons.size()];
            std::filesystem::remove(file_of(EntityKind::Person, id));
            json::Object fields;
            fields.emplace("name", names[random() % 4]);
            fields.emplace("importance", 1 + static_cast<int>(random() % 3));
            put(EntityKind::Person, std::move(fields), id);
        }
        const std::string kept = kept_reply();
        const common::ScannedWorkspace unkept(state().workspace.scan().value());
        ASSERT_EQ(kept, fresh_reply(unkept, test_now()));
        std::vector<std::int64_t> now_order = stale_order();
        if (now_order != order &&
            std::is_permutation(now_order.begin(), now_order.end(), order.begin(), order.end()))
            ++reordered;
        order = std::move(now_order);
    }
    EXPECT_GE(reordered, 10);
}

TEST_F(TodayOverviewTest, TheKeptReplyFollowsWritesOfEveryKind) {
    // Persons that belong to organizations and carry tags, interactions naming them (and
    // organizations and projects, which the recent ones show),
    // reminders linking persons, organizations and projects, relationships between persons:
    // each created, changed or deleted at random through the writes the commands make, one
    // or two between reads, the kept interaction facts now and then brought up as the
    // command thread does after a write. Each reply must equal the overview computed afresh,
    // and most must be taken over from the last text: a write of one organization or tag
    // writes again only the items of the persons that show it.
    kithward_test::RandomPicks pick(69);
    const EntityKind kinds[] = {EntityKind::Person,      EntityKind::Organization,
                                EntityKind::Tag,         EntityKind::Interaction,
                                EntityKind::Reminder,    EntityKind::Project,
                                EntityKind::Relationship};
    std::map<EntityKind, std::vector<Uuid>> made;
    auto some = [&](EntityKind kind) -> std::string {
        const auto& ids = made[kind];
        // Now and then a record that is not there.
        return ids.empty() || pick(6) == 0 ? Uuid::new_v4().to_string()
                                           : ids[pick(ids.size())].to_string();
    };
    auto fields_of = [&](EntityKind kind, int n) {
        json::Object fields;
        switch (kind) {
            case EntityKind::Person: {
                fields = tied_person_fields(static_cast<int>(pick(60)));
                fields.insert_or_assign(
                    "organization_id",
                    pick(4) == 0 ? json::Value() : json::Value(some(EntityKind::Organization)));
                json::Array tags;
                for (std::size_t i = pick(3); i > 0; --i)
                    tags.emplace_back(some(EntityKind::Tag));
                fields.insert_or_assign("tag_ids", std::move(tags));
                break;
            }
            case EntityKind::Organization:
            case EntityKind::Project:
                fields.emplace("name", "名 " + std::to_string(n));
                break;
            case EntityKind::Tag:
                fields.emplace("name", "标签 " + std::to_string(n));
                fields.emplace("color", n % 2 == 0 ? "#336699" : "#993366");
                break;
            case EntityKind::Interaction: {
                fields.emplace("title", "见面 " + std::to_string(n));
                const std::int64_t days[] = {1, 30, 59, 61, 90, 400};
                fields.emplace("occurred_at", before_now(days[pick(std::size(days))] * kDay + n));
                json::Array people;
                for (std::size_t i = 1 + pick(2); i > 0; --i) {
                    json::Object entry;
                    entry.emplace("person_id", some(EntityKind::Person));
                    people.emplace_back(std::move(entry));
                }
                fields.emplace("people", std::move(people));
                // The newest ones are shown with the organizations and projects they name,
                // which are written, renamed and deleted too.
                for (const auto& [key, named] :
                     {std::pair{"organization_ids", EntityKind::Organization},
                      std::pair{"project_ids", EntityKind::Project}}) {
                    json::Array ids;
                    for (std::size_t i = pick(3); i > 0; --i)
                        ids.emplace_back(some(named));
                    fields.emplace(key, std::move(ids));
                }
                break;
            }
            case EntityKind::Reminder: {
                const std::string dues[] = {"",           before_now(3600),  before_now(9 * kDay),
                                            "2025-03-07", before_now(-3600), "2025-04-01"};
                const char* statuses[] = {"pending", "pending", "overdue", "completed"};
                fields.emplace("title", "提醒 " + std::to_string(n));
                fields.emplace("due_at", dues[pick(std::size(dues))]);
                fields.emplace("status", statuses[pick(std::size(statuses))]);
                const std::pair<const char*, EntityKind> links[] = {
                    {"person_id", EntityKind::Person},
                    {"organization_id", EntityKind::Organization},
                    {"project_id", EntityKind::Project}};
                for (const auto& [key, linked] : links) {
                    if (pick(3) != 0)
                        fields.emplace(key, some(linked));
                }
                break;
            }
            default:
                fields.emplace("source_person_id", some(EntityKind::Person));
                fields.emplace("target_person_id", some(EntityKind::Person));
                fields.emplace("relation_type", "friend");
                fields.emplace("strength", static_cast<int>(1 + pick(3)));
                break;
        }
        return fields;
    };
    auto document = [](const Uuid& id) {
        ws::EntityDocument named_document;
        named_document.envelope.id = id;
        return named_document;
    };
    int n = 0;
    for (const auto& [kind, count] :
         std::initializer_list<std::pair<EntityKind, int>>{{EntityKind::Organization, 4},
                                                           {EntityKind::Tag, 4},
                                                           {EntityKind::Project, 3},
                                                           {EntityKind::Person, 40},
                                                           {EntityKind::Interaction, 20},
                                                           {EntityKind::Reminder, 15},
                                                           {EntityKind::Relationship, 8}}) {
        for (int i = 0; i < count; ++i)
            made[kind].push_back(put_id(kind, fields_of(kind, n++)));
    }
    kept_reply();
    const int steps = 80;
    int taken_over = 0;
    for (int step = 0; step < steps; ++step) {
        std::string what;
        for (std::size_t writes = 1 + pick(2); writes > 0; --writes) {
            const EntityKind kind = kinds[pick(std::size(kinds))];
            auto& ids = made[kind];
            const std::size_t action = ids.size() < 3 ? 0 : pick(3);
            what += std::string(ws::kind_text(kind)) + (action == 0   ? " made; "
                                                        : action == 1 ? " changed; "
                                                                      : " deleted; ");
            if (action == 0) {
                ids.push_back(put_id(kind, fields_of(kind, n++)));
            } else if (action == 1) {
                kithward_test::change(state(), kind, document(ids[pick(ids.size())]),
                                      fields_of(kind, n++));
            } else {
                const std::size_t at = pick(ids.size());
                kithward_test::remove(state(), kind, document(ids[at]));
                ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        if (pick(2) == 0)
            scan_facts::settle_writes(state());
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
        const common::ReplyText reply = checked_reply();
        if (HasFailure())
            return;
        // The text's own storage comes first among its owners.
        if (reply.pieces->owners.front()->size() * 2 < reply.pieces->size())
            ++taken_over;
    }
    EXPECT_GE(taken_over, steps * 7 / 8);
}

TEST_F(TodayOverviewTest, AReminderWriteEditsTheLastTextsListsOnlyWhenNoOneElseHoldsIt) {
    // After a write of a few reminders the next text edits the last one's reminder lists in
    // place when the memo alone held that text, and copies them when something else still
    // holds it: the held text must stay as it was, and every reply equal the fresh one.
    std::vector<Uuid> persons;
    for (int i = 0; i < 3; ++i)
        persons.push_back(person("P" + std::to_string(i), json::Value(before_now(kDay))));
    std::vector<Uuid> made;
    for (int i = 0; i < 40; ++i) {
        std::vector<std::pair<std::string, Uuid>> links;
        if (i % 3 != 0)
            links.emplace_back("person_id", i % 7 == 0 ? Uuid::new_v4() : persons[i % 3]);
        made.push_back(reminder("r" + std::to_string(i),
                                i % 4 == 0 ? before_now(-3600) : before_now((i + 1) * 600),
                                "pending", std::move(links)));
    }
    auto document = [](const Uuid& id) {
        ws::EntityDocument named_document;
        named_document.envelope.id = id;
        return named_document;
    };
    // The reminders' marks and person links of a text, to tell whether it changed.
    using Snapshot = std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>;
    auto snapshot = [](const detail::OverviewText& text) {
        Snapshot taken;
        for (const auto& item : *text.reminders)
            taken.first.push_back(item.mark);
        taken.second = text.person_links->marks;
        return taken;
    };
    int n = 0;
    const struct {
        const char* what;
        std::function<void()> write;
    } writes[] = {
        {"a reminder made overdue",
         [&] {
             made.push_back(reminder("new " + std::to_string(n++), before_now(120), "pending",
                                     {{"person_id", persons[0]}}));
         }},
        {"a reminder made due later today",
         [&] {
             made.push_back(reminder("later " + std::to_string(n++), before_now(-60), "pending"));
         }},
        {"an overdue reminder moved to tomorrow",
         [&] {
             kithward_test::change(state(), EntityKind::Reminder, document(made[5]),
                                   json::Object{{"title", "moved " + std::to_string(n++)},
                                                {"due_at", "2025-03-08T09:00:00Z"},
                                                {"status", "pending"}});
         }},
        {"a reminder's person changed",
         [&] {
             kithward_test::change(state(), EntityKind::Reminder, document(made[7]),
                                   json::Object{{"title", "linked " + std::to_string(n++)},
                                                {"due_at", before_now(3 * kDay)},
                                                {"status", "pending"},
                                                {"person_id", persons[2].to_string()}});
         }},
        {"the first overdue reminder deleted",
         [&] {
             kithward_test::remove(state(), EntityKind::Reminder, document(made[1]));
             made.erase(made.begin() + 1);
         }},
        {"the last reminder deleted",
         [&] {
             kithward_test::remove(state(), EntityKind::Reminder, document(made.back()));
             made.pop_back();
         }},
    };
    checked_reply();
    for (const bool held : {false, true}) {
        for (const auto& write : writes) {
            SCOPED_TRACE(std::string(write.what) + (held ? ", the last text held" : ""));
            std::shared_ptr<const detail::OverviewText> last;
            Snapshot before;
            if (held) {
                auto workspace = common::scan_workspace(state());
                ASSERT_TRUE(workspace.has_value());
                last = workspace->last_remembered<detail::OverviewText>();
                ASSERT_NE(last, nullptr);
                before = snapshot(*last);
            }
            write.write();
            checked_reply();
            if (held) {
                EXPECT_EQ(snapshot(*last), before);
            }
            if (HasFailure())
                return;
        }
    }
}

TEST_F(TodayOverviewTest, TheOverdueListFollowsEveryWriteOfAFewReminders) {
    // Many reminders overdue (pending and due before now, or storing "overdue"), due today
    // or later, many of them sharing a due text so that scan order places them, linked to
    // persons who are written too. After a write of a few reminders the overdue list is the
    // last one edited where they lie; after two reminder writes between reads, or a write
    // of persons they link, it may be chosen again. Every reply must equal the overview
    // computed afresh.
    kithward_test::RandomPicks pick(71);
    std::vector<Uuid> persons;
    for (int i = 0; i < 6; ++i)
        persons.push_back(person("P" + std::to_string(i), json::Value(before_now(kDay))));
    const std::string dues[] = {"",
                                before_now(3600),
                                before_now(3600),
                                before_now(9 * kDay),
                                before_now(9 * kDay),
                                before_now(30 * kDay + 1),
                                "2025-03-07",
                                before_now(-3600),
                                "2025-04-01"};
    const char* statuses[] = {"pending", "pending", "pending", "overdue", "completed"};
    int n = 0;
    auto fields_of = [&] {
        json::Object fields;
        fields.emplace("title", "提醒 " + std::to_string(n++));
        fields.emplace("due_at", dues[pick(std::size(dues))]);
        fields.emplace("status", statuses[pick(std::size(statuses))]);
        if (pick(3) != 0)
            fields.emplace("person_id", pick(8) == 0 ? Uuid::new_v4().to_string()
                                                     : persons[pick(persons.size())].to_string());
        return fields;
    };
    auto document = [](const Uuid& id) {
        ws::EntityDocument named_document;
        named_document.envelope.id = id;
        return named_document;
    };
    std::vector<Uuid> made;
    for (int i = 0; i < 60; ++i)
        made.push_back(put_id(EntityKind::Reminder, fields_of()));
    kept_reply();
    for (int step = 0; step < 150; ++step) {
        std::string what;
        for (std::size_t writes = pick(4) == 0 ? 2 : 1; writes > 0; --writes) {
            if (pick(10) == 0) {
                what += "person renamed; ";
                kithward_test::change(state(), EntityKind::Person,
                                      document(persons[pick(persons.size())]),
                                      json::Object{{"name", "P " + std::to_string(n++)}});
                continue;
            }
            const std::size_t action = made.size() < 30 ? 0 : pick(3);
            if (action == 0) {
                what += "reminder made; ";
                made.push_back(put_id(EntityKind::Reminder, fields_of()));
            } else if (action == 1) {
                what += "reminder changed; ";
                kithward_test::change(state(), EntityKind::Reminder,
                                      document(made[pick(made.size())]), fields_of());
            } else {
                what += "reminder deleted; ";
                const std::size_t at = pick(made.size());
                kithward_test::remove(state(), EntityKind::Reminder, document(made[at]));
                made.erase(made.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        if (pick(3) == 0)
            scan_facts::settle_writes(state());
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
        const common::ReplyText reply = checked_reply();
        if (HasFailure())
            return;
        // A text in many pieces has the next one written whole: an edit adds a few.
        EXPECT_LE(reply.pieces->pieces.size(), 96u);
    }
}

}  // namespace
}  // namespace kithward_lib::commands::today
