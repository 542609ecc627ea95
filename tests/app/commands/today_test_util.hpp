// What the today overview tests share: a fixed now and times before it, persons tied in every
// key the stale order reads, the fresh reply to compare a kept one with, and the fixture
// that writes persons, interactions and reminders.
#pragma once

#include "app/commands/activity/today.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/dispatch/ascii_json.hpp"
#include "tests/app/commands/activity_fixture.hpp"

namespace kithward_lib::commands::today::today_test {

using namespace kithward_test::short_names;

constexpr std::int64_t kDay = 86'400;

// 2025-03-07T10:00:00Z, the clock of these tests.
inline time::Timestamp test_now() {
    return *time::parse_rfc3339("2025-03-07T10:00:00Z");
}

// The UTC calendar day of the tests' clock, 2025-03-07: the user's day the fixture asks the
// overview for, so that no test depends on the time zone it runs in.
inline LocalDay test_day() {
    return {"2025-03-07", *time::parse_rfc3339("2025-03-07T00:00:00Z"),
            *time::parse_rfc3339("2025-03-07T23:59:59.999999999Z")};
}

inline std::string before_now(std::int64_t seconds, std::uint32_t nanos_back = 0) {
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
inline json::Object tied_person_fields(int variant) {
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
inline std::string fresh_reply(const common::ScannedWorkspace& workspace, time::Timestamp now) {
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
        return compute_today_overview(*workspace, test_now(), test_day());
    }

    // The reply as the command gives it: from the shared scan, with what is kept for it.
    std::string kept_reply() {
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        return today_overview_reply(*workspace, test_now()).pieces->flat();
    }

    // The kept reply as the command gives it, checked byte for byte against the overview
    // computed afresh from a scan with nothing kept.
    common::ReplyText checked_reply() {
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        common::ReplyText reply = today_overview_reply(*workspace, test_now());
        const common::ScannedWorkspace unkept(state().workspace.scan().value());
        EXPECT_EQ(reply.pieces->flat(), fresh_reply(unkept, test_now()));
        return reply;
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

}  // namespace kithward_lib::commands::today::today_test
