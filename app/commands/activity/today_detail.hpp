// The parts of the today overview that its computation (today.cpp) and its kept reply text
// (today_memo.cpp, through today_kept.hpp) share: which reminders the clock can list, and
// the order of the stale list. Only these include it.
// Threading: as the overview, on the command thread; what is kept lives in the scan memo.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/activity/today.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"

namespace kithward_lib::commands::today::detail {

// The reminders whose stored status is "pending", each with its place among the scan's
// reminders and its stored due text: the only ones the clock can put into the overview's
// lists. Beside them those that store the text "overdue" (another program wrote it): their
// effective status is "overdue" whatever the clock says. Both in the order the overview
// lists them in, by due text and then by place (pending_before), so that choosing the
// listed ones sorts nothing. Kept while the reminders stay as they were, and brought up to
// a few changed ones by those alone.
struct PendingReminders {
    std::vector<std::pair<std::size_t, std::string>> due;
    std::vector<std::pair<std::size_t, std::string>> stored_overdue;
    std::vector<std::uint64_t> marks;  // of the reminders read, by place
    // The reminders' kind mark they were read at.
    std::uint64_t kind_mark = 0;
    // When they were brought up from those of the kind mark `from` (0: read afresh): the
    // marks of the documents that went (sorted) and the places of those that came, a
    // document that stayed in neither. A list of the reminders of `from` is one of these
    // after the same change.
    struct Moved {
        std::uint64_t from = 0;
        std::vector<std::uint64_t> gone;
        std::vector<std::uint32_t> came;
    } last;
};

inline bool pending_before(const std::pair<std::size_t, std::string>& a,
                           const std::pair<std::size_t, std::string>& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
}

// What a person is placed by in the stale list besides its last contact; it depends on the
// person's document alone (the name's address-book key: text::name_sort_key, as the
// persons list orders names), so it may be kept with the document's mark.
struct StaleKey {
    bool is_starred = false;
    std::int64_t importance = 0;
    std::string name_key;
    kithward_core::Uuid id;
};

// The order of the keys without the last contact: starred first, higher importance, then
// by name and id. Total: no two persons share an id.
inline bool document_before(const StaleKey& a, const StaleKey& b) {
    if (a.is_starred != b.is_starred)
        return a.is_starred;
    if (a.importance != b.importance)
        return a.importance > b.importance;
    if (const int compared = a.name_key.compare(b.name_key); compared != 0)
        return compared < 0;
    return a.id < b.id;
}

// Whether the star and importance alone place `a` before `b`.
inline bool group_before(const StaleKey& a, const StaleKey& b) {
    if (a.is_starred != b.is_starred)
        return a.is_starred;
    return a.importance > b.importance;
}

// The order of the stale list, for list items and for the kept entries alike: starred
// first, higher importance, then the last contact the records give (none first, then the
// earliest), then by name as the persons list reads (then by id).
inline bool stale_before(const StaleKey& a,
                         const std::optional<kithward_core::time::Timestamp>& a_last,
                         const StaleKey& b,
                         const std::optional<kithward_core::time::Timestamp>& b_last) {
    if (group_before(a, b))
        return true;
    if (group_before(b, a))
        return false;
    if (a_last != b_last)
        return !a_last || (b_last && *a_last < *b_last);
    return document_before(a, b);
}

// The pending reminders the overview lists, each list sorted as reminders::sort_by_due
// with empty texts first (stable, by due text), with the due texts they were chosen by.
// The texts are views into the kept pending reminders, which `pending` holds.
struct ChosenReminders {
    // A reminder with its due text and its place among the scan's reminders.
    struct Reminder {
        std::string_view due;
        const core_ws::EntityDocument* document = nullptr;
        std::size_t place = 0;
    };
    using Chosen = std::vector<Reminder>;
    std::shared_ptr<const PendingReminders> pending;
    Chosen due_today;
    Chosen overdue;
    // The length of `overdue`, also when it was only counted.
    std::size_t overdue_count = 0;
};

// Today's reminders are chosen from the pending ones (due_on the user's day); the overdue
// ones are those whose effective status is "overdue": pending and due before now, or
// storing that text. With `list_overdue` false they are only counted (a kept text that
// takes its lists over from the last one needs their number alone).
ChosenReminders choose_reminders(const common::ScannedWorkspace& workspace, const LocalDay& day,
                                 std::string_view now_text, bool list_overdue = true);

// The places in the overdue list choose_reminders makes for `now_text` of the reminders at
// `places` among the scan's reminders, each with its place, sorted by the list's place; those
// the list leaves out are left out. `pending` are the scan's (ChosenReminders::pending).
std::vector<std::pair<std::size_t, std::uint32_t>> overdue_places(
    const common::ScannedWorkspace& workspace, const PendingReminders& pending,
    std::string_view now_text, const std::vector<std::uint32_t>& places);

// The `limit` newest interactions by "occurred_at" text (greater first; of two texts where
// one is the other's prefix the longer first), scan order among equal texts, each with the
// persons, organizations and projects it names.
std::vector<interactions::Interaction> recent_interactions(
    const common::ScannedWorkspace& workspace, std::size_t limit);

// The overview's counts and, with `with_recent`, its recent interactions, the reminder
// counts saying how many entries `chosen` lists; its lists are left empty.
TodayOverview overview_head(const common::ScannedWorkspace& workspace,
                            const ChosenReminders& chosen, bool with_recent = true);

}  // namespace kithward_lib::commands::today::detail
