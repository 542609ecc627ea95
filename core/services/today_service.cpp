/*
 * Counts the today overview from one scan's documents. Each envelope type text is compared with
 * the kind texts in turn. A document whose type matches no listed kind is passed over without
 * counting. The two clock-dependent reminder counts keep their default of 0.
 */
#include "core/services/today_service.hpp"

#include <string_view>

namespace kithward_core::services::today_service {

TodayCounts TodayService::compute_overview(
    const std::vector<workspace::EntityDocument>& documents) {
    using workspace::EntityKind;
    using workspace::kind_text;
    TodayCounts counts;
    for (const workspace::EntityDocument& document : documents) {
        const std::string_view type = document.envelope.type;
        if (type == kind_text(EntityKind::Person)) {
            ++counts.person_count;
        } else if (type == kind_text(EntityKind::Organization)) {
            ++counts.organization_count;
        } else if (type == kind_text(EntityKind::Tag)) {
            ++counts.tag_count;
        } else if (type == kind_text(EntityKind::Interaction)) {
            ++counts.interaction_count;
        } else if (type == kind_text(EntityKind::Reminder)) {
            // A reminder with no "status" field, a status that is not a string, or any string
            // other than "pending" is left uncounted.
            auto status = document.fields.find("status");
            const std::string* text =
                status != document.fields.end() ? status->second.if_string() : nullptr;
            if (text != nullptr && *text == "pending") {
                ++counts.pending_reminder_count;
            }
        }
    }
    return counts;
}

}  // namespace kithward_core::services::today_service
