// Every record's description against its JSON, one table over all records: the record is
// filled (every optional set, every list with one element), written both ways (as a value
// and straight into a reply), read back, and its keys compared in order with the
// description's; records the page sends are also read back from their own text and must
// write the same bytes again.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/commands/activity/interactions.hpp"
#include "app/commands/activity/reminders.hpp"
#include "app/commands/activity/today.hpp"
#include "app/commands/archives/archives.hpp"
#include "app/commands/exchange/import_export.hpp"
#include "app/commands/exchange/sharing.hpp"
#include "app/commands/graph/graph.hpp"
#include "app/commands/insights/gamification.hpp"
#include "app/commands/people/organizations.hpp"
#include "app/commands/people/persons.hpp"
#include "app/commands/people/relationship_types.hpp"
#include "app/commands/people/relationships.hpp"
#include "app/commands/people/social.hpp"
#include "app/commands/people/tags.hpp"
#include "app/commands/profiles/organization_profile.hpp"
#include "app/commands/profiles/person_profile.hpp"
#include "app/commands/profiles/project_profile.hpp"
#include "app/commands/profiles/tag_profile.hpp"
#include "app/commands/projects/projects.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"
#include "app/commands/workspace/profile.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "core/json/json.hpp"

namespace {

namespace json = kithward_core::json;
namespace common = kithward_lib::commands::common;
namespace commands = kithward_lib::commands;

// Traits that let filled recurse into std::optional and std::vector through their element type;
// every other type matches the primary template and gives false.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// A value with something in every place: texts that need escaping, numbers, true, one
// element in each list, each optional set.
template <typename T>
T filled() {
    // Branches are tried in order. The string holds a quote, a newline and escaped high bytes, so
    // the writer's escaping is exercised.
    if constexpr (std::is_same_v<T, std::string>) {
        return "a \"b\"\n\xe4\xb8\xad";
    } else if constexpr (std::is_same_v<T, bool>) {
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(7);
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return json::Value("v");
    } else if constexpr (IsOptional<T>::value) {
        return T(filled<typename T::value_type>());
    } else if constexpr (IsVector<T>::value) {
        // A vector gets exactly one filled element, so each list writes one entry whose keys are
        // checked too.
        return T{filled<typename T::value_type>()};
    } else if constexpr (common::DescribedRecord<T>) {
        T record{};
        std::apply(
            [&](const auto&... field) {
                ((record.*field.member =
                      filled<typename std::remove_cvref_t<decltype(field)>::Member>()),
                 ...);
            },
            kithward_lib::dispatch::detail::field_list(record_fields(std::type_identity<T>{})));
        return record;
    } else {
        return T{};
    }
}

// Lists the JSON keys from the record's description, in description order, for comparison with the
// keys actually written.
template <typename T>
std::vector<std::string> described_keys() {
    std::vector<std::string> keys;
    std::apply([&](const auto&... field) { (keys.emplace_back(field.key), ...); },
               kithward_lib::dispatch::detail::field_list(record_fields(std::type_identity<T>{})));
    return keys;
}

// Writes the value through the streaming reply writer and returns the text produced.
template <typename T>
std::string written(const T& value) {
    kithward_lib::dispatch::ReplyWriter writer;
    common::write_reply(writer, value);
    return std::move(writer).take();
}

// For one record type: fill it, check that both write paths give identical bytes, check that the
// written object's keys equal the described keys in the same order, and, when the type can be
// read, check that reading the text and writing it again gives the same bytes.
template <typename T>
void check(std::string_view name) {
    SCOPED_TRACE(name);
    const T value = filled<T>();
    const std::string text = written(value);
    // The value road and the writer road give the same bytes.
    kithward_lib::dispatch::ReplyWriter from_value;
    from_value.value(common::reply_json(value));
    EXPECT_EQ(std::move(from_value).take(), text);
    // The keys, in the description's order.
    auto parsed = json::parse_ordered(text);
    ASSERT_TRUE(parsed) << text;
    // The text must parse as a JSON object; a record written as anything else fails here.
    const json::Record* record = parsed->if_record();
    ASSERT_NE(record, nullptr) << text;
    std::vector<std::string> keys;
    for (const auto& [key, unused] : record->entries)
        keys.push_back(key);
    EXPECT_EQ(keys, described_keys<T>()) << text;
    // What the page sends reads back into the same record.
    if constexpr (common::ReadableRecord<T>) {
        auto read = common::read_record<T>(*parsed);
        ASSERT_TRUE(read) << read.error().message;
        // Writing the read record again must reproduce the original text byte for byte, so reading
        // neither drops nor reorders a field.
        EXPECT_EQ(written(*read), text);
    }
}

// Passes the type's spelling as the trace name, so a failure names the record it came from.
#define RECORD(type) check<commands::type>(#type)

// One check per listed record type; a record is covered only once its line is added here.
TEST(RecordFieldsTest, EveryRecordWritesAndReadsItsDescribedKeysInOrder) {
    RECORD(briefs::NamedBrief);
    RECORD(briefs::PersonBrief);
    RECORD(briefs::OrganizationBrief);
    RECORD(briefs::PersonTitleBrief);
    RECORD(briefs::ProjectBrief);
    RECORD(briefs::TagItem);
    RECORD(common::AppWarning);
    RECORD(archives::PersonArchive);
    RECORD(archives::ArchivePreview);
    RECORD(archives::ArchiveApplyResult);
    RECORD(archives::ArchiveApplyPayload);
    RECORD(archives::ArchiveQuery);
    RECORD(archives::TextArchivePayload);
    RECORD(gamification::StreakData);
    RECORD(gamification::HeatmapDatum);
    RECORD(gamification::HeatmapResponse);
    RECORD(gamification::InsightItem);
    RECORD(gamification::InsightListResponse);
    RECORD(gamification::MoodStat);
    RECORD(gamification::MoodStatsResponse);
    RECORD(gamification::AchievementItem);
    RECORD(gamification::AchievementListResponse);
    RECORD(graph::GraphNode);
    RECORD(graph::GraphEdge);
    RECORD(graph::GraphResponse);
    RECORD(import_export::NativeContactInput);
    RECORD(import_export::ContactsPreviewPayload);
    RECORD(import_export::VCardCandidate);
    RECORD(import_export::VCardPreviewResponse);
    RECORD(import_export::DataImportResponse);
    RECORD(interactions::Interaction);
    RECORD(interactions::InteractionPayload);
    RECORD(interactions::InteractionQuery);
    RECORD(organizations::OrganizationRead);
    RECORD(organizations::OrganizationMember);
    RECORD(organizations::OrganizationTagCount);
    RECORD(organizations::OrganizationProfileProject);
    RECORD(organizations::OrganizationProfileStats);
    RECORD(organizations::OrganizationProfile);
    RECORD(organizations::OrganizationPayload);
    RECORD(organizations::OrganizationQuery);
    RECORD(persons::PersonRelationshipItem);
    RECORD(persons::ProfileInteraction);
    RECORD(persons::RelatedProject);
    RECORD(persons::PersonProfileStats);
    RECORD(persons::PersonProfile);
    RECORD(persons::PersonRead);
    RECORD(persons::PersonListItem);
    RECORD(persons::PersonRow);
    RECORD(persons::PersonBatchResult);
    RECORD(persons::SocialAccount);
    RECORD(persons::PersonQuery);
    RECORD(persons::PersonPayload);
    RECORD(persons::PersonBatchPayload);
    RECORD(profile::OwnerProfile);
    RECORD(profile::OwnerProfilePayload);
    RECORD(projects::ProjectListItem);
    RECORD(projects::ProfileMember);
    RECORD(projects::ProfilePersonEntry);
    RECORD(projects::ProfileOrganizationEntry);
    RECORD(projects::ProfileInteraction);
    RECORD(projects::ProfileReminder);
    RECORD(projects::ProjectProfileStats);
    RECORD(projects::ProjectProfile);
    RECORD(projects::GraphNode);
    RECORD(projects::GraphEdge);
    RECORD(projects::GraphResponse);
    RECORD(projects::ProjectPersonPayload);
    RECORD(projects::ProjectOrganizationPayload);
    RECORD(projects::ProjectPayload);
    RECORD(projects::ProjectQuery);
    RECORD(relationship_types::RelationshipTypeOption);
    RECORD(relationship_types::RelationshipTypePayload);
    RECORD(relationship_types::RelationshipTypeQuery);
    RECORD(relationships::Relationship);
    RECORD(relationships::PersonRelationship);
    RECORD(relationships::RelationshipPayload);
    RECORD(reminders::Reminder);
    RECORD(reminders::ReminderQuery);
    RECORD(reminders::ReminderPayload);
    RECORD(reminders::SnoozePayload);
    RECORD(sharing::PublicCardQr);
    RECORD(social::CountByName);
    RECORD(social::ConnectedPerson);
    RECORD(social::RecentPerson);
    RECORD(social::TagCount);
    RECORD(social::NetworkStats);
    RECORD(social::BridgePerson);
    RECORD(social::BridgePeople);
    RECORD(tags::TagProfilePerson);
    RECORD(tags::TagProfileProject);
    RECORD(tags::TagProfileOrganization);
    RECORD(tags::TagPersonBrief);
    RECORD(tags::TagProfileRelationship);
    RECORD(tags::TagProfileStats);
    RECORD(tags::TagProfile);
    RECORD(tags::Tag);
    RECORD(tags::TagPayload);
    RECORD(tags::TagQuery);
    RECORD(today::ImportantDateItem);
    RECORD(today::ProjectListItem);
    RECORD(today::RelatedPersonBrief);
    RECORD(today::ProjectRelatedPerson);
    RECORD(today::ChartDatum);
    RECORD(today::TrendDatum);
    RECORD(today::TodayCharts);
    RECORD(today::TodayOverview);
    RECORD(today::TodayQuery);
}

}  // namespace
