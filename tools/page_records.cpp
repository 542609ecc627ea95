// kithward_page_records [FILE]: writes the TypeScript types of the records the page reads,
// made from the same descriptions (record_fields) that write the replies, to FILE or to
// standard output. frontend/src/api/records.generated.ts is its output, checked in; the
// test run fails when the checked-in file differs (`cmake --build build --target
// page_records` writes it again). A record the page reads is named once below; a record
// it holds must be named too, or the program fails and says which.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/commands/activity/interactions.hpp"
#include "app/commands/activity/reminders.hpp"
#include "app/commands/activity/today.hpp"
#include "app/commands/archives/archives.hpp"
#include "app/commands/people/organizations.hpp"
#include "app/commands/people/persons.hpp"
#include "app/commands/people/relationship_types.hpp"
#include "app/commands/people/relationships.hpp"
#include "app/commands/people/tags.hpp"
#include "app/commands/profiles/project_profile.hpp"
#include "app/commands/projects/projects.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/workspace/profile.hpp"
#include "app/dispatch/record.hpp"

namespace {

namespace commands = kithward_lib::commands;
namespace dispatch = kithward_lib::dispatch;
namespace json = kithward_core::json;

using Names = std::map<std::type_index, std::string>;

// A record held by a printed one that has no name of its own.
struct Unnamed {
    std::string type;
};

template <typename T>
std::string ts_type(const Names& names) {
    using dispatch::detail::IsOptional;
    using dispatch::detail::IsTextMap;
    using dispatch::detail::IsVector;
    if constexpr (std::is_same_v<T, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
        return "number";
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return "unknown";
    } else if constexpr (IsOptional<T>::value) {
        return ts_type<typename T::value_type>(names) + " | null";
    } else if constexpr (IsVector<T>::value) {
        using E = typename T::value_type;
        const std::string element = ts_type<E>(names);
        return IsOptional<E>::value ? "(" + element + ")[]" : element + "[]";
    } else if constexpr (IsTextMap<T>::value) {
        return "Record<string, " + ts_type<typename T::mapped_type>(names) + ">";
    } else {
        static_assert(dispatch::DescribedRecord<T>, "the page reads described records");
        const auto it = names.find(typeid(T));
        if (it == names.end())
            throw Unnamed{typeid(T).name()};
        return it->second;
    }
}

// One key of an interface: a key left out when empty is optional and never null.
template <typename R, typename M>
std::string ts_member(const dispatch::Field<R, M>& field, const Names& names) {
    if constexpr (dispatch::detail::IsOptional<M>::value) {
        if (field.presence == dispatch::Presence::IfPresent)
            return std::string(field.key) + "?: " + ts_type<typename M::value_type>(names) + ";";
    }
    return std::string(field.key) + ": " + ts_type<M>(names) + ";";
}

// The interface's keys, one line each, in the description's order.
template <typename R>
std::vector<std::string> ts_members(const Names& names) {
    std::vector<std::string> members;
    std::apply([&](const auto&... field) { (members.push_back(ts_member(field, names)), ...); },
               dispatch::detail::field_list(record_fields(std::type_identity<R>{})));
    return members;
}

// A printed record whose keys do not all stand in the record it is said to extend.
struct NotExtending {
    std::string name;
    std::string base;
    std::string member;
};

// The record as an interface; one that extends another (the same record read with more
// keys) lists only the keys its base lacks, so the page reads the shared keys once.
struct Interface {
    std::string name;
    std::vector<std::string> members;
    std::string base;
};

std::string ts_interface(const Interface& record, const std::map<std::string, Interface>& printed) {
    std::vector<std::string> own = record.members;
    std::string head = "export interface " + record.name;
    if (!record.base.empty()) {
        const auto base = printed.find(record.base);
        for (const std::string& member : base->second.members) {
            const auto it = std::ranges::find(own, member);
            if (it == own.end())
                throw NotExtending{record.name, record.base, member};
            own.erase(it);
        }
        head += " extends " + record.base;
    }
    std::string text = head + " {\n";
    for (const std::string& member : own)
        text += "  " + member + "\n";
    return text + "}\n";
}

class Records {
  public:
    // The record R, by the name the page knows it by; `base` names a record added before
    // whose keys R holds all of (the same record with fewer keys).
    template <typename R>
    Records& add(std::string name, std::string base = {}) {
        names_.emplace(typeid(R), name);
        readers_.push_back([name, base](const Names& names) {
            return Interface{name, ts_members<R>(names), base};
        });
        return *this;
    }

    std::string print() const {
        std::string text =
            "// Generated by kithward_page_records from the records' descriptions (record_fields "
            "in\n"
            "// app/commands/): do not edit. `cmake --build build --target page_records` writes "
            "it\n"
            "// again; the test run fails when it differs from what the program would write.\n";
        std::map<std::string, Interface> printed;
        for (const auto& reader : readers_) {
            Interface record = reader(names_);
            if (!record.base.empty() && !printed.contains(record.base))
                throw NotExtending{record.name, record.base, {}};
            text += "\n" + ts_interface(record, printed);
            printed.emplace(record.name, std::move(record));
        }
        return text;
    }

  private:
    Names names_;
    std::vector<std::function<Interface(const Names&)>> readers_;
};

Records page_records() {
    Records records;
    records.add<commands::briefs::NamedBrief>("NamedBrief")
        .add<commands::briefs::PersonBrief>("PersonBrief")
        .add<commands::briefs::OrganizationBrief>("OrganizationBrief")
        .add<commands::briefs::PersonTitleBrief>("PersonTitleBrief")
        .add<commands::briefs::ProjectBrief>("ProjectBrief")
        .add<commands::briefs::TagItem>("TagItem")
        .add<commands::persons::SocialAccount>("SocialAccount")
        .add<commands::persons::PersonListItem>("PersonListItem")
        .add<commands::persons::PersonRead>("PersonRead", "PersonListItem")
        .add<commands::persons::PersonRow>("PersonRow", "PersonListItem")
        .add<commands::organizations::OrganizationRead>("OrganizationRead")
        .add<commands::tags::Tag>("Tag")
        .add<commands::interactions::Interaction>("Interaction")
        .add<commands::reminders::Reminder>("Reminder")
        .add<commands::projects::ProjectListItem>("ProjectListItem")
        .add<commands::projects::ProfileReminder>("ProfileReminder")
        .add<commands::relationships::Relationship>("Relationship")
        .add<commands::relationships::PersonRelationship>("PersonRelationship")
        .add<commands::relationship_types::RelationshipTypeOption>("RelationshipTypeOption")
        .add<commands::archives::PersonArchive>("PersonArchive")
        .add<commands::archives::ArchiveApplyResult>("ArchiveApplyResult")
        .add<commands::profile::OwnerProfile>("OwnerProfile")
        .add<commands::today::ImportantDateItem>("ImportantDate")
        .add<commands::today::ProjectRelatedPerson>("ProjectRelatedPerson")
        .add<commands::today::ChartDatum>("ChartDatum")
        .add<commands::today::TrendDatum>("TrendDatum")
        .add<commands::today::TodayCharts>("TodayCharts")
        .add<commands::today::TodayOverview>("TodayOverview");
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: kithward_page_records [FILE]\n";
        return 2;
    }
    std::string text;
    try {
        text = page_records().print();
    } catch (const Unnamed& unnamed) {
        std::cerr << "kithward_page_records: a printed record holds the record " << unnamed.type
                  << ", which has no name here: add it to page_records()\n";
        return 1;
    } catch (const NotExtending& wrong) {
        std::cerr << "kithward_page_records: " << wrong.name << " cannot extend " << wrong.base
                  << (wrong.member.empty()
                          ? ", which is not added before it\n"
                          : ", which has the key it lacks: " + wrong.member + "\n");
        return 1;
    }
    if (argc == 1) {
        std::cout << text;
        return std::cout.good() ? 0 : 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out.good() ? 0 : 1;
}
