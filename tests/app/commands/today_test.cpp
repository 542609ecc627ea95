#include "app/commands/today.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/commands/common.hpp"
#include "app/dispatch/ascii_json.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "tests/app/commands/activity_fixture.hpp"

namespace kithward_lib::commands::today {
namespace {

namespace ws = kithward_core::workspace;
namespace time = kithward_core::time;
using kithward_core::Uuid;
using ws::EntityKind;

constexpr std::int64_t kDay = 86'400;

// 2025-03-07T10:00:00Z, the clock of these tests.
time::Timestamp test_now() {
    return *time::parse_rfc3339("2025-03-07T10:00:00Z");
}

std::string before_now(std::int64_t seconds, std::uint32_t nanos_back = 0) {
    time::Timestamp t = test_now();
    t.seconds -= seconds;
    if (nanos_back != 0) {
        t.seconds -= 1;
        t.nanos = 1'000'000'000 - nanos_back;
    }
    return time::format_z(t);
}

// A person's fields from a few distinct values, so that most of the stale order rests on
// ties; one in five was last met 90 days (and `variant` seconds) ago.
json::Object tied_person_fields(int variant) {
    const char* const names[] = {"Ann", "Bo", "安", "Cy 雪"};
    json::Object fields;
    fields.emplace("name", names[variant % 4]);
    fields.emplace("is_starred", variant % 3 == 0);
    fields.emplace("importance", 1 + variant % 3);
    if (variant % 5 == 0)
        fields.emplace("last_contact_at", before_now(90 * kDay + variant));
    return fields;
}

// The overview as computed afresh, written as the reply (in ASCII): what every kept reply
// must equal.
std::string fresh_reply(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    const std::string written =
        json::to_string(common::reply_json(compute_today_overview(workspace, now)));
    std::string ascii;
    dispatch::append_ascii(ascii, written);
    return ascii;
}

class TodayOverviewTest : public kithward_test::ActivityFixture {
  protected:
    TodayOverview overview() {
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        return compute_today_overview(*workspace, test_now());
    }

    // The reply as the command gives it: from the shared scan, with what is kept for it.
    std::string kept_reply() {
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        return today_overview_reply(*workspace, test_now()).pieces->flat();
    }

    Uuid person(std::string name, json::Value last_contact = json::Value()) {
        json::Object fields;
        fields.emplace("name", std::move(name));
        if (!last_contact.is_null()) {
            fields.emplace("last_contact_at", std::move(last_contact));
        }
        return put_id(EntityKind::Person, std::move(fields));
    }

    Uuid interaction(std::string title, std::string occurred, std::vector<Uuid> people = {}) {
        json::Object fields;
        fields.emplace("title", std::move(title));
        fields.emplace("occurred_at", std::move(occurred));
        json::Array entries;
        for (const Uuid& id : people) {
            json::Object entry;
            entry.emplace("person_id", id.to_string());
            entries.emplace_back(std::move(entry));
        }
        fields.emplace("people", std::move(entries));
        return put_id(EntityKind::Interaction, std::move(fields));
    }

    // `links`: link keys ("person_id", "project_id", ...) and the UUIDs they name.
    Uuid reminder(std::string title, std::string due, std::string status,
                  std::vector<std::pair<std::string, Uuid>> links = {}) {
        json::Object fields;
        fields.emplace("title", std::move(title));
        fields.emplace("due_at", std::move(due));
        fields.emplace("status", std::move(status));
        for (const auto& [key, id] : links) {
            fields.emplace(key, id.to_string());
        }
        return put_id(EntityKind::Reminder, std::move(fields));
    }
};

TEST_F(TodayOverviewTest, AnEmptyWorkspaceGivesTheWholeShapeEmpty) {
    EXPECT_EQ(
        json::to_string(kithward_lib::commands::common::reply_json(overview())),
        R"({"person_count":0,"organization_count":0,"tag_count":0,"relationship_count":0,)"
        R"("interaction_count":0,"pending_reminder_count":0,"today_reminder_count":0,)"
        R"("overdue_reminder_count":0,"recent_interactions":[],"today_reminders":[],)"
        R"("overdue_reminders":[],"stale_persons":[],"important_dates":[],"project_count":0,)"
        R"("active_project_count":0,"paused_project_count":0,"recent_projects":[],)"
        R"("active_projects":[],"project_reminders":[],"project_related_people_to_follow":[],)"
        R"("charts":{"relationship_type_distribution":[],"interaction_trend_30d":[],)"
        R"("reminder_status_distribution":[],"project_status_distribution":[]}})");
}

TEST_F(TodayOverviewTest, CountsOfTheScannedKinds) {
    person("A", json::Value(before_now(kDay)));
    person("B", json::Value(before_now(kDay)));
    named(EntityKind::Organization, "Acme");
    put_id(EntityKind::Tag, json::Object{{"name", "friends"}});
    put_id(EntityKind::Relationship, json::Object{});
    put_id(EntityKind::Relationship, json::Object{});
    named(EntityKind::Project, "Launch");
    interaction("one", "2025-03-01");
    reminder("open", "2999-01-01", "pending");
    reminder("late", "2000-01-01", "pending");
    reminder("done", "2000-01-01", "completed");

    const TodayOverview o = overview();
    EXPECT_EQ(o.person_count, 2);
    EXPECT_EQ(o.organization_count, 1);
    EXPECT_EQ(o.tag_count, 1);
    EXPECT_EQ(o.relationship_count, 2);
    EXPECT_EQ(o.interaction_count, 1);
    EXPECT_EQ(o.pending_reminder_count, 2);  // the stored pending ones, overdue included
    EXPECT_EQ(o.overdue_reminder_count, 1);
    EXPECT_EQ(o.project_count, 0);  // projects are never counted here
    EXPECT_TRUE(o.stale_persons.empty());
}

TEST_F(TodayOverviewTest, RecentInteractionsAreTheFiveGreatestTexts) {
    // Six share the greatest text: the first five of them in scan order are kept.
    for (int i = 0; i < 6; ++i) {
        interaction("top" + std::to_string(i), "2025-03-07T09:00:00+08:00");
    }
    interaction("earlier instant, smaller text", "2025-03-07T02:00:00Z");
    std::vector<std::string> expected;
    {
        auto workspace = common::scan_workspace(state());
        for (const auto* document : workspace->of_kind(EntityKind::Interaction)) {
            const std::string title = common::get_str_def(*document, "title");
            if (title.starts_with("top") && expected.size() < 5) {
                expected.push_back(title);
            }
        }
    }
    std::vector<std::string> got;
    for (const auto& item : overview().recent_interactions) {
        got.push_back(item.title);
    }
    EXPECT_EQ(got, expected);
}

TEST_F(TodayOverviewTest, RecentInteractionsOrderTextsNotInstants) {
    interaction("later text", "2025-03-07T09:00:00+08:00");
    interaction("earlier text", "2025-03-07T02:00:00Z");
    interaction("a prefix", "2025-03-07");
    interaction("no time", "");
    const Uuid ann = person("Ann", json::Value(before_now(kDay)));
    interaction("linked", "2025-03-01", {ann});
    std::vector<std::string> got;
    const TodayOverview o = overview();
    for (const auto& item : o.recent_interactions) {
        got.push_back(item.title);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"later text", "earlier text", "a prefix", "linked",
                                             "no time"}));
    ASSERT_EQ(o.recent_interactions[3].persons.size(), 1u);
    EXPECT_EQ(o.recent_interactions[3].persons[0].name, "Ann");
}

TEST_F(TodayOverviewTest, StaleCutOffWithAndWithoutInteractions) {
    struct Case {
        const char* name;
        json::Value last_contact;                // null: no field
        std::optional<std::string> interaction;  // occurred_at of one naming the person
        bool stale;
    };
    const std::int64_t cut = 60 * kDay;
    const Case cases[] = {
        {"nothing at all", json::Value(), std::nullopt, true},
        {"59 days ago", json::Value(before_now(59 * kDay)), std::nullopt, false},
        {"61 days ago", json::Value(before_now(61 * kDay)), std::nullopt, true},
        {"exactly the cut-off", json::Value(before_now(cut)), std::nullopt, false},
        {"a nanosecond before the cut-off", json::Value(before_now(cut, 1)), std::nullopt, true},
        {"the offset is honoured", json::Value("2025-01-06T18:00:00+08:00"), std::nullopt, false},
        {"an earlier instant by offset", json::Value("2025-01-06T17:59:59+08:00"), std::nullopt,
         true},
        {"in the future", json::Value("2999-01-01T00:00:00Z"), std::nullopt, false},
        {"a number", json::Value(20250301), std::nullopt, true},
        {"empty text", json::Value(""), std::nullopt, true},
        {"a bare date", json::Value("2025-03-01"), std::nullopt, true},
        {"an interaction 59 days ago", json::Value(), before_now(59 * kDay), false},
        {"an interaction 61 days ago", json::Value(), before_now(61 * kDay), true},
        {"an interaction at the cut-off", json::Value(), before_now(cut), false},
        {"an interaction on a recent bare date", json::Value(), std::string("2025-03-01"), false},
        {"an interaction time that does not parse", json::Value(), std::string("last week"), true},
        {"old stored, recent interaction", json::Value(before_now(100 * kDay)),
         before_now(10 * kDay), false},
        {"recent stored, old interaction", json::Value(before_now(10 * kDay)),
         before_now(100 * kDay), false},
        {"both old", json::Value(before_now(61 * kDay)), before_now(70 * kDay), true},
    };
    for (const Case& c : cases) {
        const Uuid id = person(c.name, c.last_contact);
        if (c.interaction) {
            interaction(std::string("with ") + c.name, *c.interaction, {id});
        }
    }
    // An interaction naming nobody in particular changes nothing.
    interaction("crowd", before_now(kDay), {Uuid::new_v4()});

    std::vector<std::string> stale;
    for (const auto& item : overview().stale_persons) {
        stale.push_back(item.name);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::find(stale.begin(), stale.end(), c.name) != stale.end(), c.stale);
    }
}

TEST_F(TodayOverviewTest, StalePersonsSortByStarImportanceLastContactAndName) {
    // The last contact is the one the items show: the stored text or a later interaction,
    // compared as instants (a stored text in another offset, a bare date of an interaction);
    // names as the persons list reads them, Chinese by pinyin among Latin letters.
    auto make = [&](std::string name, bool starred, std::int64_t importance,
                    std::optional<std::string> last) {
        json::Object fields;
        fields.emplace("name", std::move(name));
        fields.emplace("is_starred", starred);
        fields.emplace("importance", importance);
        if (last) {
            fields.emplace("last_contact_at", *last);
        }
        return put_id(EntityKind::Person, std::move(fields));
    };
    make("b-old", false, 3, "2020-01-01T00:00:00Z");
    make("a-old", false, 3, "2020-01-01T08:00:00+08:00");  // the same instant
    make("never", false, 3, std::nullopt);
    make("older", false, 3, "2019-06-01T00:00:00Z");
    make("important", false, 5, "2020-01-01T00:00:00Z");
    make("starred", true, 1, std::nullopt);
    make("unreadable", false, 3, "not a time");  // no instant: as never contacted
    // Stored long ago, met later: placed by the meeting. Stored as the latest text of all.
    const Uuid met = make("met", false, 3, "2018-01-01T00:00:00Z");
    interaction("talk", "2020-06-01", {met});
    const Uuid late = make("late text", false, 3, "2021-01-01T00:00:00+14:00");
    interaction("older talk", "2020-02-01T00:00:00Z", {late});
    make("陈静", false, 3, "2020-01-01T00:00:00Z");
    make("包明", false, 3, "2020-01-01T00:00:00Z");
    make("Bob", false, 3, "2020-01-01T00:00:00Z");
    std::vector<std::string> got;
    std::vector<std::optional<std::string>> shown;
    for (const auto& item : overview().stale_persons) {
        got.push_back(item.name);
        shown.push_back(item.last_contact_at);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"starred", "important", "never", "unreadable", "older",
                                             "a-old", "包明", "b-old", "Bob", "陈静", "met",
                                             "late text"}));
    EXPECT_EQ(shown[10], "2020-06-01T00:00:00+00:00");
    EXPECT_EQ(shown[11], "2021-01-01T00:00:00+14:00");
    // The kept reply lists them alike.
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    EXPECT_EQ(kept_reply(), fresh_reply(*workspace, test_now()));
}

TEST_F(TodayOverviewTest, ReminderListsAndTheirCountsAgree) {
    // Today is 2025-03-07 and now 10:00Z.
    reminder("due later today, other offset", "2025-03-07T23:30:00-05:00", "pending");
    reminder("due earlier today", "2025-03-07T08:00:00Z", "pending");  // overdue as well
    reminder("bare date today", "2025-03-07", "pending");              // overdue as well
    reminder("completed today", "2025-03-07T12:00:00Z", "completed");
    reminder("ignored today", "2025-03-07T12:00:00Z", "ignored");
    reminder("yesterday", "2025-03-06T12:00:00Z", "pending");
    reminder("stored overdue", "2025-03-01", "overdue");
    reminder("tomorrow", "2025-03-08T00:00:00Z", "pending");
    reminder("no due", "", "pending");

    const TodayOverview o = overview();
    auto titles = [](const std::vector<reminders::Reminder>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) {
            out.push_back(item.title);
        }
        return out;
    };
    EXPECT_EQ(titles(o.today_reminders),
              (std::vector<std::string>{"bare date today", "due earlier today",
                                        "due later today, other offset"}));
    // The stored text "overdue" is an effective status of "overdue" too.
    EXPECT_EQ(titles(o.overdue_reminders),
              (std::vector<std::string>{"stored overdue", "yesterday", "bare date today",
                                        "due earlier today"}));
    EXPECT_EQ(o.today_reminder_count, 3);
    EXPECT_EQ(o.overdue_reminder_count, 4);
    EXPECT_EQ(o.pending_reminder_count, 6);
    for (const auto& item : o.overdue_reminders) {
        EXPECT_EQ(item.effective_status, "overdue") << item.title;
    }
    EXPECT_EQ(o.today_reminders[2].effective_status, "pending");
}

TEST_F(TodayOverviewTest, TheCommandScansAndFailsWithoutAWorkspace) {
    person("Ann");
    auto answered = get_today_overview(state());
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->person_count, 1);
    ASSERT_EQ(answered->stale_persons.size(), 1u);  // made without any contact

    AppState closed;
    auto refused = get_today_overview(closed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(
        json::to_string(refused.error().to_json()),
        R"({"code":"workspace_unavailable","message":"Workspace 未连接。","retryable":true})");
}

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
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        const common::ReplyText reply = today_overview_reply(*workspace, test_now());
        const std::string text = reply.pieces->flat();
        const common::ScannedWorkspace unkept(state().workspace.scan().value());
        ASSERT_EQ(text, fresh_reply(unkept, test_now()));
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

}  // namespace
}  // namespace kithward_lib::commands::today
