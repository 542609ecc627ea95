/*
 * Converts workspace values to and from JSON: entity kinds by their text names, envelopes,
 * versions, entity mutations and write preconditions. Each writer appends compact JSON text
 * straight to a string. Each reader walks the members through json::visit_struct, stores each one
 * in an optional, then reports the first missing member or wrong type as a ReadError. Mutation
 * values and preconditions are internally tagged: the tag member picks the variant, and the
 * "value" or "version" member is only kept as a pointer until the tag is known, so the order of
 * the members does not matter. The file also derives a 53-bit numeric id from a Uuid and keeps
 * ScanMarks: marks per kind and for the whole, a bounded log of steps per kind, and one mark per
 * document, all drawn from a single process-wide counter.
 */
#include "core/workspace/types.hpp"

#include <fmt/core.h>
#include <algorithm>
#include <atomic>

#include <utility>

#include "core/error/error.hpp"
#include "core/json/struct_reader.hpp"
#include "core/workspace/fields.hpp"

namespace kithward_core::workspace {
namespace {

// One row per kind: the text written to and read from JSON, and a capitalised name for display.
struct KindNames {
    EntityKind kind;
    std::string_view text;
    std::string_view display;
};

// names_of indexes this table by the enum's numeric value, so row i must hold the kind whose value
// is i; kind_from_text instead scans the rows by text.
constexpr std::array<KindNames, 10> kKindNames = {{
    {EntityKind::Profile, "profile", "Profile"},
    {EntityKind::Organization, "organization", "Organization"},
    {EntityKind::Tag, "tag", "Tag"},
    {EntityKind::Person, "person", "Person"},
    {EntityKind::RelationshipType, "relationship_type", "RelationshipType"},
    {EntityKind::Interaction, "interaction", "Interaction"},
    {EntityKind::Project, "project", "Project"},
    {EntityKind::Relationship, "relationship", "Relationship"},
    {EntityKind::Reminder, "reminder", "Reminder"},
    {EntityKind::Archive, "archive", "Archive"},
}};

// Used only in read_kind's message for an unknown name, so it must list the same texts as
// kKindNames.
constexpr std::string_view kKindVariants =
    "one of `profile`, `organization`, `tag`, `person`, `relationship_type`, `interaction`, "
    "`project`, `relationship`, `reminder`, `archive`";

// A value outside the table falls back to row 0, so a bad kind reads as the first row's names
// instead of reading past the array.
const KindNames& names_of(EntityKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return kKindNames[index < kKindNames.size() ? index : 0];
}

// Wraps a message as the error side of any ReadResult, so readers can return it whatever type they
// read.
std::unexpected<ReadError> fail(std::string message) {
    return std::unexpected(ReadError{std::move(message)});
}

// The message comes from json::invalid_type and names both what was found and the wanted
// description.
std::unexpected<ReadError> refuse_type(const json::Value& found, std::string_view wanted) {
    return fail(json::invalid_type(found, wanted));
}

// The readers below are the outbox record's: a fault says no place.
std::unexpected<ReadError> refuse_missing(const json::Value& value, const json::StructForm& form,
                                          std::string_view key) {
    return fail(json::missing_field(value, form, key));
}

// A field whose value is kept to be read once the tag beside it is known.
json::FieldFault keep(std::optional<const json::Value*>& slot, const json::Value& member) {
    // Only a pointer is stored, so the member must outlive the read; it reports no fault because
    // the value is checked later, once the tag is known.
    slot = &member;
    return std::nullopt;
}

// Field values read from text arrive as Records (parse_ordered). Documents hold Objects,
// as a parsed entity file does, so a value read back equals the value written.
json::Value to_object_form(const json::Value& value) {
    // A Record's entries go in with insert_or_assign, so a key repeated in the text keeps its
    // later value; nested records, objects and arrays are converted recursively.
    if (const auto* record = value.if_record()) {
        json::Object object;
        for (const auto& [key, member] : record->entries) {
            object.insert_or_assign(key, to_object_form(member));
        }
        return json::Value(std::move(object));
    }
    if (const auto* object = value.if_object()) {
        json::Object copy;
        for (const auto& [key, member] : *object)
            copy.emplace(key, to_object_form(member));
        return json::Value(std::move(copy));
    }
    if (const auto* array = value.if_array()) {
        json::Array copy;
        copy.reserve(array->size());
        for (const auto& item : *array)
            copy.push_back(to_object_form(item));
        return json::Value(std::move(copy));
    }
    // Scalars need no conversion and are returned as they are.
    return value;
}

// What a Set carries, per carried type.
template <typename T>
struct Content;

template <>
struct Content<json::Value> {
    // Field values are normalised to Object form when read, so a value read back compares equal to
    // one held in a document.
    static ReadResult<json::Value> read(const json::Value& value) { return to_object_form(value); }
    static void write(std::string& out, const json::Value& value) {
        json::write_compact(out, value);
    }
};

template <>
struct Content<std::string> {
    // Body content must be a JSON string.
    static ReadResult<std::string> read(const json::Value& value) {
        return fields::read_string(value);
    }
    static void write(std::string& out, const std::string& value) {
        json::write_string(out, value);
    }
};

// The three tags of the wire form; they map onto MutationValue's preserve, set and remove.
enum class Action { Preserve, Set, Remove };

template <typename T>
ReadResult<MutationValue<T>> read_mutation_value(const json::Value& value) {
    static constexpr json::StructForm kForm{.name = "MutationValue",
                                            .kind = "internally tagged enum"};
    static constexpr std::array<std::string_view, 2> kFields = {"action", "value"};
    std::optional<Action> action;
    std::optional<const json::Value*> content;
    // visit_struct passes each member's index in kFields: index 1 ("value") is only kept, and any
    // other index is the "action" tag. read_fault turns a field fault into a ReadError, and KW_TRY
    // returns it.
    KW_TRY(fields::read_fault(json::visit_struct(
        value, kForm, kFields, [&](std::size_t index, const json::Value& member) {
            if (index == 1)
                return keep(content, member);
            // The immediately invoked lambda yields the parsed tag or its error, and store either
            // records the tag or passes the error on.
            return fields::store(action, [&]() -> ReadResult<Action> {
                const auto* text = member.if_string();
                if (text == nullptr)
                    return refuse_type(member, "a string");
                if (*text == "preserve")
                    return Action::Preserve;
                if (*text == "set")
                    return Action::Set;
                if (*text == "remove")
                    return Action::Remove;
                return fail(fmt::format(
                    "unknown variant `{}`, expected one of `preserve`, `set`, `remove`", *text));
            }());
        })));
    // The tag is required even when a value is present.
    if (!action)
        return refuse_missing(value, kForm, "action");

    // For example, {"action":"set","value":5} gives set(5); {"action":"remove","value":null} is
    // accepted as remove; {"action":"remove","value":1} is refused.
    switch (*action) {
        case Action::Set: {
            if (!content)
                return refuse_missing(value, kForm, "value");
            // A bad carried value, such as a non-string body, returns its error from here.
            auto carried = KW_TRY(Content<T>::read(**content));
            return MutationValue<T>::set(std::move(carried));
        }
        case Action::Preserve:
            if (content && !(*content)->is_null()) {
                return refuse_type(**content, "unit variant MutationValue::Preserve");
            }
            return MutationValue<T>::preserve();
        case Action::Remove:
            if (content && !(*content)->is_null()) {
                return refuse_type(**content, "unit variant MutationValue::Remove");
            }
            return MutationValue<T>::remove();
    }
    // Only reached if action held a value outside the three enumerators, which the tag parser
    // never produces.
    return MutationValue<T>::preserve();
}

template <typename T>
void write_mutation_value(std::string& out, const MutationValue<T>& value) {
    // Writes exactly the shapes read_mutation_value accepts; preserve and remove carry no value
    // member.
    if (value.is_preserve()) {
        out += R"({"action":"preserve"})";
    } else if (value.is_remove()) {
        out += R"({"action":"remove"})";
    } else {
        out += R"({"action":"set","value":)";
        Content<T>::write(out, *value.if_set());
        out += '}';
    }
}

void append_uint(std::string& out, std::uint64_t v) {
    // Writes the number as decimal digits.
    out += fmt::format("{}", v);
}

}  // namespace

std::string_view kind_text(EntityKind kind) {
    return names_of(kind).text;
}

std::string_view kind_display_text(EntityKind kind) {
    return names_of(kind).display;
}

// Matches only the lower-case text names: "person" is found, but the display form "Person" gives
// nullopt.
std::optional<EntityKind> kind_from_text(std::string_view text) {
    for (const auto& names : kKindNames) {
        if (names.text == text)
            return names.kind;
    }
    return std::nullopt;
}

json::Value kind_to_json(EntityKind kind) {
    return json::Value(kind_text(kind));
}

// For example, "person" reads as Person, the number 7 is refused as a wrong type, and "people" is
// an unknown variant whose message lists every accepted name.
ReadResult<EntityKind> read_kind(const json::Value& value) {
    const auto* text = value.if_string();
    if (text == nullptr)
        return refuse_type(value, "enum EntityKind");
    if (auto kind = kind_from_text(*text))
        return *kind;
    return fail(fmt::format("unknown variant `{}`, expected {}", *text, kKindVariants));
}

// Builds a tree with the same keys and value forms that write_envelope writes directly as text.
json::Value envelope_to_json(const EntityEnvelope& envelope) {
    json::Object object;
    object.emplace("schema_version", json::Value(envelope.schema_version));
    object.emplace("type", json::Value(envelope.type));
    object.emplace("id", json::Value(envelope.id.to_string()));
    object.emplace("revision", json::Value(envelope.revision));
    object.emplace("updated_at", json::Value(time::format_z(envelope.updated_at)));
    object.emplace("updated_by", json::Value(envelope.updated_by.to_string()));
    return json::Value(std::move(object));
}

// Members are written in a fixed order, with no tree built in between.
void write_envelope(std::string& out, const EntityEnvelope& envelope) {
    out += R"({"schema_version":)";
    append_uint(out, envelope.schema_version);
    out += R"(,"type":)";
    json::write_string(out, envelope.type);
    out += R"(,"id":)";
    json::write_string(out, envelope.id.to_string());
    out += R"(,"revision":)";
    append_uint(out, envelope.revision);
    out += R"(,"updated_at":)";
    json::write_string(out, time::format_z(envelope.updated_at));
    out += R"(,"updated_by":)";
    json::write_string(out, envelope.updated_by.to_string());
    out += '}';
}

ReadResult<EntityEnvelope> read_envelope(const json::Value& value) {
    static constexpr json::StructForm kForm{.name = "EntityEnvelope"};
    static constexpr std::array<std::string_view, 6> kFields = {
        "schema_version", "type", "id", "revision", "updated_at", "updated_by"};
    std::optional<std::uint32_t> schema_version;
    std::optional<std::string> type;
    std::optional<Uuid> id;
    std::optional<std::uint64_t> revision;
    std::optional<time::Timestamp> updated_at;
    std::optional<Uuid> updated_by;
    KW_TRY(fields::read_fault(json::visit_struct(
        value, kForm, kFields, [&](std::size_t index, const json::Value& member) {
            switch (index) {
                case 0:
                    return fields::store(schema_version, fields::read_u32(member));
                case 1:
                    return fields::store(type, fields::read_string(member));
                case 2:
                    return fields::store(id, deserialize_canonical_uuid(member));
                case 3:
                    return fields::store(revision, fields::read_u64(member));
                case 4:
                    return fields::store(updated_at, fields::read_timestamp(member));
                // Index 5 is updated_by; kFields has exactly six entries.
                default:
                    return fields::store(updated_by, deserialize_canonical_uuid(member));
            }
        })));
    // Checked in kFields order, so the first missing member in that order is reported; lacking
    // both id and revision reports "id".
    const bool present[] = {
        schema_version.has_value(), type.has_value(),       id.has_value(),
        revision.has_value(),       updated_at.has_value(), updated_by.has_value()};
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (!present[i])
            return refuse_missing(value, kForm, kFields[i]);
    }
    return EntityEnvelope{*schema_version, std::move(*type), *id,
                          *revision,       *updated_at,      *updated_by};
}

void write_version(std::string& out, const EntityVersion& version) {
    out += R"({"revision":)";
    append_uint(out, version.revision);
    out += R"(,"content_hash":)";
    json::write_string(out, version.content_hash);
    out += '}';
}

ReadResult<EntityVersion> read_version(const json::Value& value) {
    static constexpr json::StructForm kForm{.name = "EntityVersion"};
    static constexpr std::array<std::string_view, 2> kFields = {"revision", "content_hash"};
    std::optional<std::uint64_t> revision;
    std::optional<std::string> content_hash;
    KW_TRY(fields::read_fault(json::visit_struct(
        value, kForm, kFields, [&](std::size_t index, const json::Value& member) {
            if (index == 0)
                return fields::store(revision, fields::read_u64(member));
            return fields::store(content_hash, fields::read_string(member));
        })));
    if (!revision)
        return refuse_missing(value, kForm, "revision");
    if (!content_hash)
        return refuse_missing(value, kForm, "content_hash");
    return EntityVersion{*revision, std::move(*content_hash)};
}

// Only a string is accepted, and it is parsed by Uuid::parse_canonical, whose error message is
// passed through unchanged.
ReadResult<Uuid> deserialize_canonical_uuid(const json::Value& value) {
    const auto* text = value.if_string();
    if (text == nullptr)
        return refuse_type(value, "a string");
    auto parsed = Uuid::parse_canonical(*text);
    if (!parsed)
        return fail(std::move(parsed.error()));
    return *parsed;
}

ReadResult<std::optional<Uuid>> deserialize_optional_canonical_uuid(const json::Value& value) {
    // A null gives an empty optional; any other value must be a canonical uuid string.
    if (value.is_null())
        return std::optional<Uuid>{};
    auto parsed = KW_TRY(deserialize_canonical_uuid(value));
    return std::optional<Uuid>{parsed};
}

// A set replaces any earlier change for the same name, including a remove.
void EntityMutation::set_field(std::string_view name, json::Value value) {
    auto it = fields.find(name);
    if (it == fields.end()) {
        fields.emplace(std::string(name), FieldMutation::set(std::move(value)));
    } else {
        it->second = FieldMutation::set(std::move(value));
    }
}

// A remove likewise overrides an earlier set or preserve for the name.
void EntityMutation::remove_field(std::string_view name) {
    auto it = fields.find(name);
    if (it == fields.end()) {
        fields.emplace(std::string(name), FieldMutation::remove());
    } else {
        it->second = FieldMutation::remove();
    }
}

// Every field becomes a set, and a missing body becomes a remove, so materialize() on the result
// gives back the same envelope, fields and body.
EntityMutation EntityMutation::from_document(const EntityDocument& document) {
    EntityMutation mutation;
    mutation.envelope = document.envelope;
    for (const auto& [name, value] : document.fields) {
        mutation.fields.emplace(name, FieldMutation::set(value));
    }
    mutation.body = document.body ? BodyMutation::set(*document.body) : BodyMutation::remove();
    return mutation;
}

// Drops field changes that would leave base as it is: a set equal to the stored value, any
// preserve, and a remove of a field base lacks. For example, with base {a:1}, the changes {a:set
// 1, b:remove, c:set 2} shrink to {c:set 2}.
void EntityMutation::keep_only_changes(const EntityDocument& base) {
    std::erase_if(fields, [&](const auto& entry) {
        const auto& [name, change] = entry;
        const auto stored = base.fields.find(name);
        if (const json::Value* value = change.if_set())
            return stored != base.fields.end() && stored->second == *value;
        return change.is_preserve() || stored == base.fields.end();
    });
    // The body is kept as a change, but a set to the same text or a remove of an absent body is
    // turned into preserve.
    if (const std::string* text = body.if_set(); text && base.body == *text)
        body = BodyMutation::preserve();
    else if (body.is_remove() && !base.body)
        body = BodyMutation::preserve();
}

// Only set entries reach the document; preserve and remove entries are skipped, because no base
// document is consulted here.
EntityDocument EntityMutation::materialize() const {
    EntityDocument document;
    document.envelope = envelope;
    for (const auto& [name, action] : fields) {
        if (const auto* value = action.if_set())
            document.fields.emplace(name, *value);
    }
    if (const auto* text = body.if_set())
        document.body = *text;
    return document;
}

// Fields are written in the map's order, each through write_mutation_value, with the body written
// last in the same tagged form.
void write_mutation(std::string& out, const EntityMutation& mutation) {
    out += R"({"envelope":)";
    write_envelope(out, mutation.envelope);
    out += R"(,"fields":{)";
    bool first = true;
    for (const auto& [name, action] : mutation.fields) {
        if (!first)
            out += ',';
        first = false;
        json::write_string(out, name);
        out += ':';
        write_mutation_value(out, action);
    }
    out += R"(},"body":)";
    write_mutation_value(out, mutation.body);
    out += '}';
}

ReadResult<EntityMutation> read_mutation(const json::Value& value) {
    static constexpr json::StructForm kForm{.name = "EntityMutation"};
    static constexpr std::array<std::string_view, 3> kFields = {"envelope", "fields", "body"};
    using FieldMap = std::map<std::string, FieldMutation, std::less<>>;
    std::optional<EntityEnvelope> envelope;
    std::optional<FieldMap> fields;
    std::optional<BodyMutation> body;
    // A map, not a struct: every name is a field's, and a name given twice keeps its later
    // value, as a JSON map would.
    auto read_fields = [](const json::Value& member) -> ReadResult<FieldMap> {
        FieldMap out;
        // insert_or_assign lets a name given twice keep its later action; one bad action makes the
        // whole map fail.
        auto add = [&](std::string_view name, const json::Value& v) -> ReadResult<void> {
            auto action = KW_TRY(read_mutation_value<json::Value>(v));
            out.insert_or_assign(std::string(name), std::move(action));
            return {};
        };
        // Accepts both the Object form of a parsed file and the Record form of text read with
        // parse_ordered.
        if (const auto* object = member.if_object()) {
            for (const auto& [name, v] : *object)
                KW_TRY(add(name, v));
        } else if (const auto* record = member.if_record()) {
            for (const auto& [name, v] : record->entries)
                KW_TRY(add(name, v));
        } else {
            return refuse_type(member, "a map");
        }
        return out;
    };
    KW_TRY(fields::read_fault(json::visit_struct(
        value, kForm, kFields, [&](std::size_t index, const json::Value& member) {
            switch (index) {
                case 0:
                    return fields::store(envelope, read_envelope(member));
                case 1:
                    return fields::store(fields, read_fields(member));
                default:
                    return fields::store(body, read_mutation_value<std::string>(member));
            }
        })));
    // All three members are required, and the missing ones are reported in the order envelope,
    // fields, body.
    if (!envelope)
        return refuse_missing(value, kForm, "envelope");
    if (!fields)
        return refuse_missing(value, kForm, "fields");
    if (!body)
        return refuse_missing(value, kForm, "body");
    return EntityMutation{std::move(*envelope), std::move(*fields), std::move(*body)};
}

// Any precondition that is not matches is written as absent.
void write_precondition(std::string& out, const WritePrecondition& precondition) {
    if (const auto* version = precondition.if_matches()) {
        out += R"({"condition":"matches","version":)";
        write_version(out, *version);
        out += '}';
    } else {
        out += R"({"condition":"absent"})";
    }
}

// Uses the same internally tagged shape as MutationValue: a "condition" tag, plus a "version"
// member that only "matches" needs.
ReadResult<WritePrecondition> read_precondition(const json::Value& value) {
    static constexpr json::StructForm kForm{.name = "WritePrecondition",
                                            .kind = "internally tagged enum"};
    static constexpr std::array<std::string_view, 2> kFields = {"condition", "version"};
    std::optional<bool> matches;  // the tag: false for absent
    std::optional<const json::Value*> content;
    KW_TRY(fields::read_fault(json::visit_struct(
        value, kForm, kFields, [&](std::size_t index, const json::Value& member) {
            if (index == 1)
                return keep(content, member);
            return fields::store(matches, [&]() -> ReadResult<bool> {
                const auto* text = member.if_string();
                if (text == nullptr)
                    return refuse_type(member, "a string");
                if (*text == "absent")
                    return false;
                if (*text == "matches")
                    return true;
                return fail(
                    fmt::format("unknown variant `{}`, expected `absent` or `matches`", *text));
            }());
        })));
    if (!matches)
        return refuse_missing(value, kForm, "condition");
    // Matches requires a version, while absent tolerates a version member only if it is null.
    if (*matches) {
        if (!content)
            return refuse_missing(value, kForm, "version");
        auto version = KW_TRY(read_version(**content));
        return WritePrecondition::matches(std::move(version));
    }
    if (content && !(*content)->is_null()) {
        return refuse_type(**content, "unit variant WritePrecondition::Absent");
    }
    return WritePrecondition::absent();
}

// Takes the uuid's first 8 bytes big-endian and keeps the low 53 bits, so the id is exactly
// representable as a double. For example, eight 0xff bytes give 2^53−1 = 9007199254740991. A
// result of zero is raised to 1.
std::uint64_t entity_numeric_id(const Uuid& id) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value = (value << 8) | id.bytes[i];
    value &= (std::uint64_t{1} << 53) - 1;
    return value == 0 ? 1 : value;
}

// Marks are drawn from one counter for the whole process: a mark is never reused, not even
// by another workspace's scans.
std::uint64_t new_scan_mark() {
    // Relaxed order is enough because only uniqueness is needed. The +1 means 0 is never handed
    // out, and step and steps_since use 0 to mean "no mark".
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// How many steps of one kind are kept: a kept value a few hundred writes behind is brought
// up to date by comparing marks, as after an assembly.
constexpr std::size_t kKeptSteps = 512;

}  // namespace

// Gives the kind's logged steps from the mark `earlier` up to its current mark, or nullopt when
// they can't be rebuilt from the log.
std::optional<std::span<const ScanMarks::KindStep>> ScanMarks::steps_since(
    EntityKind kind, std::uint64_t earlier) const {
    const auto k = static_cast<std::size_t>(kind);
    // A zero on either side means there is no known starting point.
    if (earlier == 0 || kinds_[k] == 0)
        return std::nullopt;
    // An empty span means the kind has not changed since `earlier`.
    if (earlier == kinds_[k])
        return std::span<const KindStep>();
    const std::vector<KindStep>& steps = steps_[k];
    // Marks are handed out in order, so the steps' marks ascend: the first step from
    // `earlier` is found by its mark.
    const auto first =
        std::lower_bound(steps.begin(), steps.end(), earlier,
                         [](const KindStep& step, std::uint64_t mark) { return step.from < mark; });
    // Nullopt when `earlier` was trimmed or cleared from the log, or when the log does not end at
    // the kind's current mark.
    if (first == steps.end() || first->from != earlier || steps.back().to != kinds_[k])
        return std::nullopt;
    // The span points into steps_[k], so any later step or renew_all may invalidate it.
    return std::span<const KindStep>(&*first, static_cast<std::size_t>(steps.end() - first));
}

void ScanMarks::step(EntityKind kind, std::size_t place, KindStep::Op op) {
    const auto k = static_cast<std::size_t>(kind);
    // Each change gives the kind and the whole fresh marks, and the step records the move from the
    // old kind mark to the new one.
    const std::uint64_t from = kinds_[k];
    kinds_[k] = new_scan_mark();
    whole_ = new_scan_mark();
    std::vector<KindStep>& steps = steps_[k];
    // The log is restarted when the kind had no mark or the chain is broken; earlier marks then
    // get nullopt from steps_since.
    if (from == 0 || (!steps.empty() && steps.back().to != from))
        steps.clear();
    // At 512 steps the oldest 256 are dropped, so the log stays between 256 and 512 steps long;
    // marks in the dropped half can no longer be brought up to date.
    if (steps.size() >= kKeptSteps)
        steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(kKeptSteps / 2));
    // The place is narrowed to 32 bits.
    steps.push_back({from, kinds_[k], static_cast<std::uint32_t>(place), op});
}

// Every mark is replaced and every log cleared, so any mark held from before gets nullopt from
// steps_since. The document marks are taken by value and moved in.
void ScanMarks::renew_all(TwoEndedArray<std::uint64_t> documents) {
    whole_ = new_scan_mark();
    for (std::uint64_t& mark : kinds_)
        mark = new_scan_mark();
    for (auto& steps : steps_)
        steps.clear();
    documents_ = std::move(documents);
}

void ScanMarks::insert(EntityKind kind, std::size_t position, std::size_t place,
                       std::uint64_t mark) {
    // The step is logged even when position is past the end; such a position is clamped, so the
    // mark is appended.
    step(kind, place, KindStep::Op::kInsert);
    documents_.insert(
        documents_.begin() + static_cast<std::ptrdiff_t>(std::min(position, documents_.size())),
        std::uint64_t{mark});
}

void ScanMarks::erase(EntityKind kind, std::size_t position, std::size_t place) {
    // An out-of-range position still logs the step but leaves the document marks unchanged.
    step(kind, place, KindStep::Op::kErase);
    if (position < documents_.size())
        documents_.erase(documents_.begin() + static_cast<std::ptrdiff_t>(position));
}

std::uint64_t ScanMarks::renew(EntityKind kind, std::size_t position, std::size_t place) {
    step(kind, place, KindStep::Op::kRenew);
    // Returns 0 for an out-of-range position, a value new_scan_mark never gives; otherwise the
    // document gets a fresh mark, which is returned.
    if (position >= documents_.size())
        return 0;
    documents_[position] = new_scan_mark();
    return documents_[position];
}

}  // namespace kithward_core::workspace
