// kithward_page_records [FILE]: writes the TypeScript types of the page's boundary, made from
// the command table (app/commands/registry.cpp) and the same descriptions (record_fields)
// that write the replies and read the arguments, to FILE or to standard output: every
// record a command takes or answers, and `Commands`, each command's arguments and reply.
// frontend/src/api/records.generated.ts is its output, checked in; the test run fails when
// the checked-in file differs (`cmake --build build --target page_records` writes it
// again). A record is named as in C++ unless page_records() below names it; a record the
// page reads with more keys than another (the same record, read whole) is named there with
// its base.
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
#include "app/commands/registry.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/workspace/profile.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/shape.hpp"

namespace {

namespace commands = kithward_lib::commands;
namespace dispatch = kithward_lib::dispatch;
using dispatch::Shape;

// The program cannot print the page's types; the message says why.
struct Refusal {
    std::string message;
};

// A type's C++ name without its namespaces ("PersonRead"); empty for a template's
// instance, which is printed in place as an object type.
std::string own_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> full(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !full)
        throw Refusal{std::string("cannot name the type ") + type.name()};
    const std::string_view name(full.get());
    if (name.find('<') != std::string_view::npos)
        return {};
    const auto colon = name.rfind("::");
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 2));
}

// A record is printed as the page receives it (a reply's keys) or as it sends it (an
// argument's keys, most of which it may leave out).
enum class Side : std::uint8_t { Reply, Sent };

// The records the page meets, with their names, in the order they are printed.
class Records {
  public:
    // The record R, by the name the page knows it by; `base` names a record added before
    // whose keys R holds all of (the same record with fewer keys).
    template <typename R>
    Records& add(std::string name, std::string base = {}) {
        const Shape shape = dispatch::shape_of<R>();
        if (!names_.emplace(Key{*shape.record, Side::Reply}, name).second)
            throw Refusal{"the record " + name + " is added twice"};
        listed_.push_back(Listed{shape, Side::Reply, std::move(name), std::move(base)});
        return *this;
    }

    // Every record the commands take and answer, then the commands themselves.
    std::string print(const dispatch::Dispatcher& table) {
        for (std::size_t i = 0; i < listed_.size(); ++i)
            walk_fields(listed_[i].shape, listed_[i].side);
        for (const auto& listing : table.listings()) {
            for (const dispatch::ArgumentShape& argument : listing.signature->arguments)
                walk(argument.shape, Side::Sent);
            walk(listing.signature->reply, Side::Reply);
        }
        name_found();
        std::string commands =
            "\n// Every command the page may call: its arguments and its reply, as the "
            "command table\n// binds and answers them.\nexport interface Commands {\n";
        for (const auto& [name, signature] : table.listings()) {
            std::vector<std::string> args;
            for (const dispatch::ArgumentShape& argument : signature->arguments) {
                args.push_back(std::string(argument.key) + (argument.optional ? "?: " : ": ") +
                               type(argument.shape, Side::Sent) +
                               (argument.optional ? " | null;" : ";"));
            }
            if (signature->reply.kind == Shape::Kind::Untold) {
                throw Refusal{"the command " + std::string(name) +
                              " answers kept text without saying what it holds: add "
                              ".answering<R>() to its row"};
            }
            commands += "  " + std::string(name) + ": {\n    args: " +
                        (args.empty() ? "Record<string, never>" : in_place(args)) +
                        ";\n    reply: " + type(signature->reply, Side::Reply) + ";\n  };\n";
        }
        commands += "}\n";

        std::string text =
            "// Generated by kithward_page_records from the command table "
            "(app/commands/registry.cpp)\n"
            "// and the records' descriptions (record_fields in app/commands/): do not edit.\n"
            "// `cmake --build build --target page_records` writes it again; the test run fails "
            "when it\n// differs from what the program would write.\n";
        std::string records;
        std::map<std::string, Interface> printed;
        for (const Listed& record : listed_) {
            Interface interface { record.name, members(record.shape, record.side), record.base };
            if (!interface.base.empty() && !printed.contains(interface.base))
                throw Refusal{record.name + " cannot extend " + record.base +
                              ", which is not added before it"};
            records += "\n" + ts_interface(interface, printed);
            printed.emplace(record.name, std::move(interface));
        }
        if (json_met_) {
            text +=
                "\n// A JSON value passed on as a document holds it.\nexport type JsonValue = "
                "string "
                "| number | boolean | null | JsonValue[] | { [key: string]: JsonValue };\n";
        }
        for (const std::string& name : choice_order_)
            text += "\nexport type " + name + " = " + choices_.at(name) + ";\n";
        text += records;
        return text + commands;
    }

  private:
    struct Listed {
        Shape shape;
        Side side;
        std::string name;
        std::string base;
    };
    struct Interface {
        std::string name;
        std::vector<std::string> members;
        std::string base;
    };

    using Key = std::pair<std::type_index, Side>;

    // Names the records found by walking: by their C++ name, and a record the page both
    // receives and sends, as sent, by that name and "Sent".
    void name_found() {
        std::map<std::string, Key> taken;
        for (const auto& [key, name] : names_)
            taken.emplace(name, key);
        for (Listed& record : listed_) {
            if (!record.name.empty())
                continue;
            const Key key{*record.shape.record, record.side};
            record.name = own_name(*record.shape.record);
            const Key replied{key.first, Side::Reply};
            if (record.side == Side::Sent && (found_.contains(replied) || names_.contains(replied)))
                record.name += "Sent";
            if (!taken.emplace(record.name, key).second)
                throw Refusal{"two records are named " + record.name +
                              ": name one in page_records()"};
            names_.emplace(key, record.name);
        }
    }

    // Lists a record the first time it is met on a side, with the records its keys hold.
    void find_record(const Shape& shape, Side side) {
        const Key key{*shape.record, side};
        if (names_.contains(key) || !found_.insert(key).second)
            return;
        if (own_name(*shape.record).empty()) {
            found_.erase(key);  // printed in place wherever it stands
        } else {
            listed_.push_back(Listed{shape, side, {}, {}});
        }
        walk_fields(shape, side);
    }

    // The name of a record the walk found; empty for a template's instance.
    std::string record_name(const Shape& shape, Side side) const {
        const auto it = names_.find(Key{*shape.record, side});
        return it == names_.end() ? std::string() : it->second;
    }

    void walk_fields(const Shape& shape, Side side) {
        for (const dispatch::FieldShape& field : shape.fields())
            walk(field.shape, side);
    }

    void walk(const Shape& shape, Side side) {
        if (shape.kind == Shape::Kind::Record)
            find_record(shape, side);
        if (shape.kind == Shape::Kind::Choice && !choices_.contains(own_name(*shape.record))) {
            std::string text;
            for (const std::string_view choice : shape.choices)
                text += (text.empty() ? "'" : " | '") + std::string(choice) + "'";
            choices_.emplace(own_name(*shape.record), text);
            choice_order_.push_back(own_name(*shape.record));
        }
        for (const Shape& element : shape.element)
            walk(element, side);
    }

    std::string type(const Shape& shape, Side side) {
        using Kind = Shape::Kind;
        switch (shape.kind) {
            case Kind::Null:
                return "null";
            case Kind::Json:
                json_met_ = true;
                return "JsonValue";
            case Kind::Literal:
                return "'" + std::string(shape.choices.front()) + "'";
            case Kind::Tuple: {
                std::string text;
                for (std::size_t i = 0; i < shape.element.size(); ++i) {
                    const Shape& element = shape.element[i];
                    std::string one = type(element, side);
                    if (i >= shape.leading) {
                        const bool joined =
                            element.kind == Kind::Optional || element.kind == Kind::OneOf;
                        one = (joined ? "(" + one + ")" : one) + "?";
                    }
                    text += (text.empty() ? "" : ", ") + one;
                }
                return "[" + text + "]";
            }
            case Kind::Text:
                return "string";
            case Kind::Boolean:
                return "boolean";
            case Kind::Number:
                return "number";
            case Kind::Optional:
                return type(shape.element.front(), side) + " | null";
            case Kind::List: {
                const Shape& element = shape.element.front();
                const std::string text = type(element, side);
                const bool joined = element.kind == Kind::Optional || element.kind == Kind::OneOf;
                return joined ? "(" + text + ")[]" : text + "[]";
            }
            case Kind::Choice:
                return own_name(*shape.record);
            case Kind::OneOf: {
                std::string text;
                for (const Shape& form : shape.element)
                    text += (text.empty() ? "" : " | ") + type(form, side);
                return text;
            }
            case Kind::TextMap:
                return "Record<string, " + type(shape.element.front(), side) + ">";
            case Kind::Record: {
                std::string name = record_name(shape, side);
                if (!name.empty())
                    return name;
                return in_place(members(shape, side));
            }
            case Kind::Unknown:
            case Kind::Untold:
                break;
        }
        // A value that writes itself without telling what it writes: the page would get
        // `unknown`, and nothing would check what it reads of it.
        throw Refusal{
            "a value of the command table does not say what it holds: describe it "
            "(record_fields, WrittenAs, SentAs) or answer a described record"};
    }

    // An object type written in place: "{ a: string; b?: number }".
    static std::string in_place(const std::vector<std::string>& members) {
        std::string text = "{";
        for (const std::string& member : members)
            text += " " + member;
        text.back() = ' ';
        return text + "}";
    }

    // One key of an interface. A reply's key left out when empty is optional and never
    // null; a sent key that may be left out may be null too.
    std::string member(const dispatch::FieldShape& field, Side side) {
        const std::string key(field.key);
        const bool optional = field.shape.kind == Shape::Kind::Optional;
        if (side == Side::Sent && !field.required)
            return key + "?: " + type(field.shape, side) + (optional ? ";" : " | null;");
        if (side == Side::Reply && optional && field.presence == dispatch::Presence::IfPresent)
            return key + "?: " + type(field.shape.element.front(), side) + ";";
        return key + ": " + type(field.shape, side) + ";";
    }

    // The record's keys, one line each, in the description's order.
    std::vector<std::string> members(const Shape& shape, Side side) {
        std::vector<std::string> lines;
        for (const dispatch::FieldShape& field : shape.fields())
            lines.push_back(member(field, side));
        return lines;
    }

    // The record as an interface; one that extends another (the same record read with more
    // keys) lists only the keys its base lacks, so the page reads the shared keys once.
    static std::string ts_interface(const Interface& record,
                                    const std::map<std::string, Interface>& printed) {
        std::vector<std::string> own = record.members;
        std::string head = "export interface " + record.name;
        if (!record.base.empty()) {
            const auto base = printed.find(record.base);
            for (const std::string& member : base->second.members) {
                const auto it = std::ranges::find(own, member);
                if (it == own.end()) {
                    throw Refusal{record.name + " cannot extend " + record.base +
                                  ", which has the key it lacks: " + member};
                }
                own.erase(it);
            }
            head += " extends " + record.base;
        }
        std::string text = head + " {\n";
        for (const std::string& member : own)
            text += "  " + member + "\n";
        return text + "}\n";
    }

    std::map<Key, std::string> names_;
    bool json_met_ = false;
    // The enumerations met, by name: their texts as a union, in the order first met.
    std::map<std::string, std::string> choices_;
    std::vector<std::string> choice_order_;
    std::set<Key> found_;
    std::vector<Listed> listed_;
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
        .add<commands::today::TodayOverview>("TodayOverview")
        // A project's graph, beside the relationship graph's records of the same names.
        .add<commands::projects::GraphNode>("ProjectGraphNode")
        .add<commands::projects::GraphEdge>("ProjectGraphEdge")
        .add<commands::projects::GraphResponse>("ProjectGraph");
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
        dispatch::Dispatcher table;
        if (!commands::registry::register_commands(table))
            throw Refusal{"the command table refused a name"};
        text = page_records().print(table);
    } catch (const Refusal& refusal) {
        std::cerr << "kithward_page_records: " << refusal.message << "\n";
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
