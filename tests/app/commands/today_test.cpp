// The today overview of a scanned workspace: counts, recent interactions, stale persons and
// their order, the reminder lists, and the command without a workspace.
#include "app/commands/activity/today.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include "testkit/list_reference.hpp"
#include "tests/app/commands/today_test_util.hpp"

namespace kithward_lib::commands::today {
namespace {

using namespace today_test;

// Checks the today overview that the command builds from a scanned workspace. The fixture's
// helpers store persons, interactions, reminders and other kinds, and each test then reads the
// overview, a reply, or the lower-level day and due-date functions. Stored times are compared
// against the fixture's fixed now (2025-03-07T10:00Z, per the reminder test's comment), so stale
// and overdue results follow from that instant rather than the wall clock. The last test sets the
// process's TZ to Asia/Shanghai for its machine-day cases and puts the previous value back at its
// end.
TEST_F(TodayOverviewTest, AnEmptyWorkspaceGivesTheWholeShapeEmpty) {
    // The reply is compared as one exact string, so renaming, adding or reordering any key,
    // including those under charts, breaks this test. An empty workspace must still give every
    // count as 0 and every list as [].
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
    // A last contact one day old keeps both persons out of stale_persons, which the last check
    // relies on.
    person("A", json::Value(before_now(kDay)));
    person("B", json::Value(before_now(kDay)));
    named(EntityKind::Organization, "Acme");
    put_id(EntityKind::Tag, json::Object{{"name", "friends"}});
    put_id(EntityKind::Relationship, json::Object{});
    put_id(EntityKind::Relationship, json::Object{});
    named(EntityKind::Project, "Launch");
    interaction("one", "2025-03-01");
    // Only the two reminders stored as "pending" count as pending. The 2000 one is also overdue
    // and the 2999 one is not, while the completed one enters neither count.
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
        // All six share one occurred_at text, so the order by text ties and the kept five are
        // decided by scan order, which the block below reads back.
        interaction("top" + std::to_string(i), "2025-03-07T09:00:00+08:00");
    }
    // 09:00+08:00 is 01:00Z, so this 02:00Z entry is the later instant. Yet its text sorts below
    // "…T09…", and it falls outside the five, because the cut is by text.
    interaction("earlier instant, smaller text", "2025-03-07T02:00:00Z");
    std::vector<std::string> expected;
    {
        // The workspace is scanned in its own block so the expected titles come in the same
        // of_kind order that overview() sees, and this scan goes out of scope before overview()
        // scans again.
        auto workspace = common::scan_workspace(state());
        for (const auto* document : workspace->of_kind(EntityKind::Interaction)) {
            const std::string title = common::get_str_def(*document, "title");
            // Stopping at five copies the cap on recent_interactions; without it a sixth "top"
            // title would be expected.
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
    // Descending text order: "2025-03-07T09…" above "2025-03-07T02…", then the bare "2025-03-07"
    // below both as their prefix, then "2025-03-01". The empty text comes last rather than being
    // dropped.
    EXPECT_EQ(got, (std::vector<std::string>{"later text", "earlier text", "a prefix", "linked",
                                             "no time"}));
    // Index 3 is "linked"; its person id is resolved to Ann's stored name.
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
    // With now at 2025-03-07T10:00Z, the cut-off falls at 2025-01-06T10:00Z. A contact exactly
    // there stays fresh and one nanosecond earlier is stale, so the bound is inclusive. The two
    // +08:00 cases sit on either side: 18:00+08:00 is 10:00Z, and 17:59:59+08:00 is one second
    // before.
    const std::int64_t cut = 60 * kDay;
    // A stored last_contact_at counts only as a full timestamp: a number, an empty text or a bare
    // date leaves the person stale, while an interaction's bare date does count. When both exist
    // the later one decides, so one recent source is enough.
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
    // Each case gets its own person, plus an interaction linked by that person's id only when the
    // case gives a time.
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
        // Only membership is checked here, and SCOPED_TRACE names the case that fails; the order
        // is covered by the next test.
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
        // last_contact_at is left out entirely when no time is given, which is how "never" and
        // "starred" have no contact.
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
    // Starred comes first even at importance 1, then higher importance, then persons with no
    // readable instant by name, then the oldest last contact first with ties by name. "met" moves
    // past the 2020-01-01 group because its 2020-06-01 talk replaces the 2018 text. "late text" is
    // last: 2021-01-01T00:00+14:00 is 2020-12-31T10:00Z, still later than all others.
    EXPECT_EQ(got, (std::vector<std::string>{"starred", "important", "never", "unreadable", "older",
                                             "a-old", "包明", "b-old", "Bob", "陈静", "met",
                                             "late text"}));
    // Index 10 is "met", whose interaction's bare date is shown as midnight with a +00:00 offset.
    // Index 11 is "late text", whose stored text is shown as written because its talk on
    // 2020-02-01 is older.
    EXPECT_EQ(shown[10], "2020-06-01T00:00:00+00:00");
    EXPECT_EQ(shown[11], "2021-01-01T00:00:00+14:00");
    // The kept reply lists them alike.
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    // The kept reply for this workspace must equal one built afresh from a new scan at the same
    // now, including the sort and shown times checked above.
    EXPECT_EQ(kept_reply(), fresh_reply(*workspace, test_now()));
}

TEST_F(TodayOverviewTest, ReminderListsAndTheirCountsAgree) {
    // Today is 2025-03-07 (the UTC day) and now 10:00Z.
    reminder("due later today, other offset", "2025-03-07T18:30:00-05:00", "pending");
    // The reminder above, due 18:30-05:00, is 23:30Z on the 7th: due today and, being after
    // 10:00Z, still pending. This one, due 23:30-05:00, is 04:30Z on the 8th, so despite its date
    // text it is neither today nor overdue.
    reminder("written on the 7th, due on the 8th", "2025-03-07T23:30:00-05:00", "pending");
    reminder("due earlier today", "2025-03-07T08:00:00Z", "pending");  // overdue as well
    reminder("bare date today", "2025-03-07", "pending");              // overdue as well
    reminder("completed today", "2025-03-07T12:00:00Z", "completed");
    reminder("ignored today", "2025-03-07T12:00:00Z", "ignored");
    reminder("yesterday", "2025-03-06T12:00:00Z", "pending");
    // A stored status of "overdue" lists the reminder as overdue, though it is not counted among
    // the pending.
    reminder("stored overdue", "2025-03-01", "overdue");
    reminder("tomorrow", "2025-03-08T00:00:00Z", "pending");
    // An empty due text puts the reminder in no list, but it is still counted as pending.
    reminder("no due", "", "pending");

    const TodayOverview o = overview();
    auto titles = [](const std::vector<reminders::Reminder>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) {
            out.push_back(item.title);
        }
        return out;
    };
    // Both lists run in ascending order of due text, not of instant: "2025-03-07" <
    // "2025-03-07T08…" < "2025-03-07T18…".
    EXPECT_EQ(titles(o.today_reminders),
              (std::vector<std::string>{"bare date today", "due earlier today",
                                        "due later today, other offset"}));
    // The stored text "overdue" is an effective status of "overdue" too.
    EXPECT_EQ(titles(o.overdue_reminders),
              (std::vector<std::string>{"stored overdue", "yesterday", "bare date today",
                                        "due earlier today"}));
    EXPECT_EQ(o.today_reminder_count, 3);
    EXPECT_EQ(o.overdue_reminder_count, 4);
    // Seven are stored as "pending": all but the completed, ignored and stored-overdue ones. The
    // overdue count of 4 includes the stored "overdue" reminder.
    EXPECT_EQ(o.pending_reminder_count, 7);
    for (const auto& item : o.overdue_reminders) {
        EXPECT_EQ(item.effective_status, "overdue") << item.title;
    }
    // Index 2 is due at 23:30Z, after now, so its effective status stays pending.
    EXPECT_EQ(o.today_reminders[2].effective_status, "pending");
}

TEST_F(TodayOverviewTest, TheCommandScansAndFailsWithoutAWorkspace) {
    person("Ann");
    // reference::get_today_overview scans the workspace itself from the app state.
    auto answered = reference::get_today_overview(state());
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->person_count, 1);
    // A person with neither last_contact_at nor an interaction is stale.
    ASSERT_EQ(answered->stale_persons.size(), 1u);  // made without any contact

    // A default-constructed AppState gives the workspace_unavailable error, marked retryable,
    // instead of an overview.
    AppState closed;
    auto refused = reference::get_today_overview(closed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(
        json::to_string(refused.error().to_json()),
        R"({"code":"workspace_unavailable","message":"Workspace 未连接。","retryable":true})");
}

// Today's reminders are those of the user's calendar day: in Shanghai before 08:00 the UTC
// date is still yesterday's, and after it tomorrow's early reminders carry today's UTC date.
TEST_F(TodayOverviewTest, TodaysRemindersAreThoseOfTheUsersDay) {
    reminder("早会 06:00", "2025-03-07T06:00:00+08:00", "pending");
    reminder("午饭 12:00, written in UTC", "2025-03-07T04:00:00Z", "pending");
    reminder("晚饭 19:00, milliseconds", "2025-03-07T11:00:00.000Z", "pending");
    reminder("last moment", "2025-03-07T23:59:59.999+08:00", "pending");
    reminder("bare date", "2025-03-07", "pending");
    // 15:00Z on the 6th is 23:00 on the 6th in Shanghai, one hour before the day's first instant,
    // 2025-03-06T16:00Z.
    reminder("yesterday 23:00", "2025-03-06T15:00:00Z", "pending");
    // 23:00Z on the 7th is 07:00 on the 8th in Shanghai, outside the day although its UTC date is
    // the 7th. The next one, 00:00+08:00 on the 8th, is 16:00Z on the 7th and also outside.
    reminder("tomorrow 07:00", "2025-03-07T23:00:00Z", "pending");
    reminder("tomorrow 00:00", "2025-03-08T00:00:00+08:00", "pending");
    reminder("completed", "2025-03-07T09:00:00+08:00", "completed");
    reminder("unreadable", "soon", "pending");
    struct Case {
        const char* name;
        const char* from;
        const char* to;
    };
    // The page sends the bounds of its local day, as at 07:30 and at 08:30 in Shanghai:
    // the same day both times.
    const Case cases[] = {
        {"07:30 local", "2025-03-07T00:00:00.000+08:00", "2025-03-07T23:59:59.999+08:00"},
        {"08:30 local", "2025-03-07T00:00:00.000+08:00", "2025-03-07T23:59:59.999+08:00"},
    };
    // Text order again: "2025-03-07", then "…T04:00:00Z", "…T06:00:00+08:00", "…T11…" and
    // "…T23:59…". So the 06:00 meeting, the earliest instant, is listed third.
    const std::vector<std::string> expected = {"bare date", "午饭 12:00, written in UTC",
                                               "早会 06:00", "晚饭 19:00, milliseconds",
                                               "last moment"};
    // The two cases carry identical bounds and the day comes from the query, not from now, so both
    // must yield 2025-03-07.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        const LocalDay day = local_day(TodayQuery{c.from, c.to}, test_now());
        EXPECT_EQ(day.date, "2025-03-07");
        const TodayOverview o = compute_today_overview(*workspace, test_now(), day);
        std::vector<std::string> titles;
        for (const auto& item : o.today_reminders)
            titles.push_back(item.title);
        // In the order of their due texts.
        EXPECT_EQ(titles, expected);
        EXPECT_EQ(o.today_reminder_count, 5);
        // The kept reply answers the same day alike, and another day otherwise.
        std::string fresh;
        dispatch::append_ascii(fresh, json::to_string(common::reply_json(o)));
        EXPECT_EQ(today_overview_reply(*workspace, test_now(), day).pieces->flat(), fresh);
        // Building the reply for test_day() instead must give a different string, which shows the
        // day is an input of the reply.
        EXPECT_NE(today_overview_reply(*workspace, test_now(), test_day()).pieces->flat(), fresh);
    }
}

TEST(TodayDay, TheDayTheQueryNamesOrTheMachinesClock) {
    // 23:30Z on the 6th is 07:30 on the 7th in Shanghai, so the UTC date and the local date differ
    // here.
    const time::Timestamp now = *time::parse_rfc3339("2025-03-06T23:30:00Z");  // 07:30 in Shanghai
    const char* const previous = std::getenv("TZ");
    // The old TZ text is copied because setenv may overwrite what getenv returned. Only EXPECT
    // checks follow, so the restore at the end always runs.
    const std::string kept_zone = previous != nullptr ? previous : "";
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // With TZ set, local_day(now) without a query takes the machine's local day.
    const LocalDay machine = local_day(now);
    struct Case {
        const char* name;
        std::optional<std::string> from;
        std::optional<std::string> to;
        std::string date;
    };
    // A query decides the day only when both bounds parse as instants and the first is not after
    // the last. A three-day span (Mar 1 to Mar 4) also falls back to the machine's 2025-03-07. The
    // New York bounds show that a valid query wins even when it names another date.
    const Case cases[] = {
        {"the page's day", "2025-03-07T00:00:00.000+08:00", "2025-03-07T23:59:59.999+08:00",
         "2025-03-07"},
        {"a day of New York", "2025-03-06T00:00:00.000-05:00", "2025-03-06T23:59:59.999-05:00",
         "2025-03-06"},
        {"no query: the machine's day", std::nullopt, std::nullopt, "2025-03-07"},
        {"one bound only", "2025-03-01T00:00:00Z", std::nullopt, "2025-03-07"},
        {"bounds that are no instants", "2025-03-01", "2025-03-01", "2025-03-07"},
        {"the last before the first", "2025-03-02T00:00:00Z", "2025-03-01T00:00:00Z", "2025-03-07"},
        {"more than two days", "2025-03-01T00:00:00Z", "2025-03-04T00:00:00Z", "2025-03-07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(local_day(TodayQuery{c.from, c.to}, now).date, c.date);
    }
    EXPECT_EQ(machine.date, "2025-03-07");
    // Shanghai midnight of the 7th is 16:00Z on the 6th, and last is 86,399 seconds later, the
    // day's final second.
    EXPECT_EQ(time::format_z(machine.first), "2025-03-06T16:00:00Z");
    EXPECT_EQ(machine.last.seconds, machine.first.seconds + 86'400 - 1);
    // Due texts against the page's day in Shanghai.
    const LocalDay day = local_day(
        TodayQuery{"2025-03-07T00:00:00.000+08:00", "2025-03-07T23:59:59.999+08:00"}, now);
    // The day runs from 2025-03-06T16:00Z to 2025-03-07T15:59:59.999Z. 18:30-05:00 on the 6th is
    // 23:30Z, 07:30 on the 7th locally, so it is in. Texts that are not instants count when they
    // start with the day's date, as the bare date and the "morning" text do; the empty text never
    // does.
    const std::pair<const char*, bool> due[] = {
        {"2025-03-06T16:00:00Z", true},
        {"2025-03-07T15:59:59.999Z", true},
        {"2025-03-07T16:00:00Z", false},
        {"2025-03-06T15:59:59Z", false},
        {"2025-03-07T07:30:00+08:00", true},
        {"2025-03-06T18:30:00-05:00", true},
        {"2025-03-07", true},
        {"2025-03-06", false},
        {"2025-03-07 morning", true},
        {"", false},
    };
    for (const auto& [text, on] : due)
        EXPECT_EQ(due_on(text, day), on) << text;
    // Restoring TZ and calling tzset again keeps later tests from running in Shanghai time.
    if (previous != nullptr)
        ::setenv("TZ", kept_zone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace kithward_lib::commands::today
