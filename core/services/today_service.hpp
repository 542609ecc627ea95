// The counts of the today overview, taken from one scan's documents. Stateless: reads
// nothing but the documents it is given (their kind, and a reminder's stored status),
// writes nothing and cannot fail. Thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "core/workspace/types.hpp"

namespace kithward_core::services::today_service {

struct TodayCounts {
    std::int64_t person_count = 0;
    std::int64_t organization_count = 0;
    std::int64_t tag_count = 0;
    std::int64_t interaction_count = 0;
    // Reminders whose stored status is exactly "pending" (overdue ones included).
    std::int64_t pending_reminder_count = 0;
    // Left 0 here: they count the overview's reminder lists, which depend on the clock;
    // the overview sets them from those lists.
    std::int64_t today_reminder_count = 0;
    std::int64_t overdue_reminder_count = 0;
};

class TodayService {
  public:
    // One walk over the documents, matching each envelope type text exactly.
    static TodayCounts compute_overview(const std::vector<workspace::EntityDocument>& documents);
};

}  // namespace kithward_core::services::today_service
