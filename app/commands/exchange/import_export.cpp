#include "app/commands/exchange/import_export.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/commands/people/people.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::import_export {
namespace {

using common::get_opt_str;
using common::get_str_def;
using common::MutationResult;
using core_ws::EntityKind;

// Arrays may leave off trailing values that have defaults: pad them with nulls, which the
// optional readers take as absent. `required` is how many leading values must be there.
json::Value padded(const json::Value& value, std::size_t fields, std::size_t required) {
    const json::Array* array = value.if_array();
    if (array == nullptr || array->size() >= fields || array->size() < required)
        return value;
    json::Array full = *array;
    full.resize(fields);
    return full;
}

const auto read_text = args::read_string;
const auto read_texts = [](const json::Value& v) { return args::read_list(v, args::read_string); };

bool is_allowed_action(std::string_view action) {
    return action == "create" || action == "merge" || action == "skip";
}

std::string effective_action(const VCardCandidate& candidate) {
    return candidate.action ? *candidate.action : candidate.default_action;
}

// The first document of a kind in scan order for each name (trimmed): a card's company is
// the organization of that name, a typed tag the tag of that name, when the workspace has
// one.
using ByName = std::unordered_map<std::string_view, const core_ws::EntityDocument*>;

ByName by_name(const common::ScannedWorkspace& workspace, EntityKind kind) {
    ByName found;
    for (const core_ws::EntityDocument* document : workspace.of_kind(kind)) {
        if (const auto* name = common::string_field(*document, "name")) {
            const std::string_view trimmed = kithward_core::text::trim_white_space(*name);
            if (!trimmed.empty())
                found.try_emplace(trimmed, document);
        }
    }
    return found;
}

// The name and texts that an address book's contact, a candidate and a person have alike,
// copied from one to the next.
template <typename From, typename To>
void copy_contact_texts(const From& from, To& to) {
    to.name = from.name;
    to.nickname = from.nickname;
    to.phone = from.phone;
    to.email = from.email;
    to.city = from.city;
    to.title = from.title;
    to.notes = from.notes;
}

// Whether a field holds nothing the user wrote: absent, null, or blank text.
bool holds_nothing(const core_ws::EntityMutation& mutation, std::string_view key) {
    const auto it = mutation.fields.find(key);
    if (it == mutation.fields.end())
        return true;
    const json::Value* value = it->second.if_set();
    if (value == nullptr || value->is_null())
        return true;
    const json::String* text = value->if_string();
    return text != nullptr && kithward_core::text::trim_white_space(*text).empty();
}

// The organizations and tags an import names by their names, found in its scan or made by
// it (once per name, however many candidates name it), with the writes that make them.
class NamedEntities {
  public:
    NamedEntities(const common::ScannedWorkspace& workspace, const kithward_core::Uuid& writer,
                  kithward_core::time::Timestamp now)
        : organizations_(by_name(workspace, EntityKind::Organization)),
          tags_(by_name(workspace, EntityKind::Tag)),
          writer_(writer),
          now_(now) {}

    // The UUID text of the entity of `kind` named `name` (trimmed; none when blank).
    std::optional<std::string> id_of(EntityKind kind, std::string_view name) {
        const std::string_view trimmed = kithward_core::text::trim_white_space(name);
        if (trimmed.empty())
            return std::nullopt;
        const ByName& found = kind == EntityKind::Tag ? tags_ : organizations_;
        if (const auto it = found.find(trimmed); it != found.end())
            return it->second->envelope.id.to_string();
        auto& made = kind == EntityKind::Tag ? made_tags_ : made_organizations_;
        if (const auto it = made.find(std::string(trimmed)); it != made.end())
            return it->second;
        auto mutation = common::new_entity_mutation(kind, writer_, now_);
        mutation.set_field("name", std::string(trimmed));
        if (kind == EntityKind::Tag) {
            // As the tags page makes one: the default colour and the creation time.
            mutation.set_field("color", std::string(tags::kDefaultColor));
            common::stamp_created(mutation, now_);
        }
        std::string id = mutation.envelope.id.to_string();
        made.emplace(std::string(trimmed), id);
        writes_.push_back({kind, std::move(mutation)});
        return id;
    }

    struct Write {
        EntityKind kind;
        core_ws::EntityMutation mutation;
    };
    std::vector<Write>& writes() { return writes_; }

  private:
    ByName organizations_;
    ByName tags_;
    std::unordered_map<std::string, std::string> made_organizations_;
    std::unordered_map<std::string, std::string> made_tags_;
    std::vector<Write> writes_;
    kithward_core::Uuid writer_;
    kithward_core::time::Timestamp now_;
};

// The tags a candidate is given: the import's, then its own, each name once.
std::vector<std::string> tags_of(const VCardCandidate& candidate,
                                 const ApplyImportPayload& payload) {
    std::vector<std::string> names;
    for (const auto* list : {&payload.default_tags, &candidate.tags}) {
        for (const std::string& name : *list) {
            const std::string trimmed(kithward_core::text::trim_white_space(name));
            if (!trimmed.empty() && std::ranges::find(names, trimmed) == names.end())
                names.push_back(trimmed);
        }
    }
    return names;
}

// The fields an import writes into a person: the candidate's texts (those it holds), its
// source and relationship type or else the import's, the organization its company names
// (made when the workspace has none of that name) and its tags (made likewise), added to
// those the person has. A merge fills only what the person left empty and keeps what the
// user wrote (their category, their name, their notes).
void set_candidate_fields(core_ws::EntityMutation& mutation, const VCardCandidate& candidate,
                          const ApplyImportPayload& payload, NamedEntities& named, bool merge) {
    using P = persons::PersonPayload;
    P person;
    copy_contact_texts(candidate, person);
    person.source = candidate.source         ? *candidate.source
                    : payload.default_source ? *payload.default_source
                                             : std::string("vcard_import");
    person.relationship_type = candidate.relationship_type ? candidate.relationship_type
                                                           : payload.default_relationship_type;
    core_ws::EntityMutation offered;
    common::set_fields(offered, person,
                       common::fields_of<P, &P::name, &P::nickname, &P::phone, &P::email, &P::city,
                                         &P::title, &P::relationship_type, &P::source, &P::notes>(),
                       common::Unsent::Kept);
    for (auto& [key, value] : offered.fields) {
        if (const json::Value* set = value.if_set();
            set && (!merge || holds_nothing(mutation, key)))
            mutation.set_field(key, *set);
    }
    constexpr auto kOrganization = std::get<0>(common::fields_of<P, &P::organization_id>());
    if (candidate.organization && holds_nothing(mutation, kOrganization.document_key())) {
        if (auto id = named.id_of(EntityKind::Organization, *candidate.organization))
            mutation.set_field(kOrganization.document_key(), std::move(*id));
    }
    const std::vector<std::string> names = tags_of(candidate, payload);
    if (names.empty())
        return;
    json::Array tags;
    if (const auto it = mutation.fields.find("tag_ids"); it != mutation.fields.end()) {
        if (const json::Value* set = it->second.if_set(); set && set->is_array())
            tags = *set->if_array();
    }
    for (const std::string& name : names) {
        auto id = named.id_of(EntityKind::Tag, name);
        const auto number = common::reference_local_id(json::Value(*id));
        const bool present = std::ranges::any_of(tags, [&](const json::Value& element) {
            return common::reference_local_id(element) == number;
        });
        if (!present)
            tags.emplace_back(std::move(*id));
    }
    mutation.set_field("tag_ids", json::Value(std::move(tags)));
}

// An import that stops at a failed write keeps what it wrote before it. The failure names
// those candidates and counts them, so that the page can take them out of what it offers to
// apply again and none is written twice.
CommandError stopped_part_way(CommandError error, const json::Array& written,
                              const DataImportResponse& data) {
    error.context.insert_or_assign("written_temp_ids", json::Value(written));
    error.context.insert_or_assign("persons_created", json::Value(data.persons_created));
    error.context.insert_or_assign("persons_updated", json::Value(data.persons_updated));
    return error;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records.

// ---------------------------------------------------------------------------------------
// Arguments.

args::ArgResult<ApplyImportPayload> read_apply_import_payload(const json::Value& value) {
    const auto read_candidates = [](const json::Value& v) {
        return args::read_list(v, common::read_record<VCardCandidate>);
    };
    ApplyImportPayload payload;
    std::optional<std::vector<VCardCandidate>> candidates;
    std::optional<std::vector<std::string>> tags;
    if (value.is_array()) {
        const json::Value full = padded(value, 4, 0);
        static constexpr auto kKeys = dispatch::record_keys<ApplyImportPayload>();
        auto reader = KW_TRY(args::RecordReader::open(full, "ApplyImportPayload", kKeys));
        candidates = KW_TRY(reader.optional("candidates", read_candidates));
        payload.default_relationship_type =
            KW_TRY(reader.optional("default_relationship_type", read_text));
        payload.default_source = KW_TRY(reader.optional("default_source", read_text));
        tags = KW_TRY(reader.optional("default_tags", read_texts));
    } else {
        // The candidates are also accepted under "items".
        auto reader = KW_TRY(args::RecordReader::open(value, "ApplyImportPayload",
                                                      {"candidates", "default_relationship_type",
                                                       "default_source", "default_tags", "items"}));
        candidates = KW_TRY(reader.optional("candidates", read_candidates));
        if (!candidates)
            candidates = KW_TRY(reader.optional("items", read_candidates));
        payload.default_relationship_type =
            KW_TRY(reader.optional("default_relationship_type", read_text));
        payload.default_source = KW_TRY(reader.optional("default_source", read_text));
        tags = KW_TRY(reader.optional("default_tags", read_texts));
    }
    payload.candidates = std::move(candidates).value_or(std::vector<VCardCandidate>{});
    payload.default_tags = std::move(tags).value_or(std::vector<std::string>{});
    return payload;
}

// ---------------------------------------------------------------------------------------
// Matching.

PersonMatcher::PersonMatcher(const common::ScannedWorkspace& workspace)
    : persons_(workspace.of_kind(EntityKind::Person)) {
    for (const auto& [name, organization] : by_name(workspace, EntityKind::Organization))
        organization_names_.emplace(name);
    by_phone_.reserve(persons_.size());
    by_email_.reserve(persons_.size());
    by_name_.reserve(persons_.size());
    for (std::size_t i = 0; i < persons_.size(); ++i) {
        const core_ws::EntityDocument& person = *persons_[i];
        // try_emplace keeps the first person in scan order for each value.
        if (auto phone = get_opt_str(person, "phone"))
            by_phone_.try_emplace(std::move(*phone), i);
        if (auto email = get_opt_str(person, "email"))
            by_email_.try_emplace(std::move(*email), i);
        by_name_.try_emplace(get_str_def(person, "name"), i);
    }
}

const core_ws::EntityDocument* PersonMatcher::match(const NativeContactInput& contact) const {
    // The first person in scan order that passes any test: the smallest position found.
    std::size_t best = persons_.size();
    auto consider = [&](const std::unordered_map<std::string, std::size_t>& index,
                        const std::string& key) {
        if (auto it = index.find(key); it != index.end())
            best = std::min(best, it->second);
    };
    if (contact.phone && !contact.phone->empty())
        consider(by_phone_, *contact.phone);
    if (contact.email && !contact.email->empty())
        consider(by_email_, *contact.email);
    consider(by_name_, contact.name);
    return best < persons_.size() ? persons_[best] : nullptr;
}

bool PersonMatcher::organization_named(std::string_view name) const {
    return organization_names_.contains(kithward_core::text::trim_white_space(name));
}

VCardCandidate preview_candidate(const NativeContactInput& contact, std::size_t index,
                                 const PersonMatcher& matcher) {
    VCardCandidate c;
    c.temp_id = fmt::format("contact-{}", index);
    copy_contact_texts(contact, c);
    c.organization = contact.organization;
    const core_ws::EntityDocument* person = matcher.match(contact);
    if (person != nullptr) {
        c.matched_person_id = common::local_id(person->envelope.id);
        c.matched_person_name = get_str_def(*person, "name");
        c.default_action = "merge";
    } else {
        c.default_action = "create";
    }
    // The import makes the company an organization when none bears its name, unless the
    // matched person has an organization already, which a merge keeps.
    c.new_organization = c.organization &&
                         !kithward_core::text::trim_white_space(*c.organization).empty() &&
                         !matcher.organization_named(*c.organization) &&
                         (person == nullptr || !get_opt_str(*person, "organization_id"));
    c.action = c.default_action;
    c.source = "contacts";
    return c;
}

// ---------------------------------------------------------------------------------------
// Handlers.

CommandResult<VCardPreviewResponse> preview_contacts_import(ContactsPreviewPayload payload,
                                                            const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const PersonMatcher matcher(workspace);
    VCardPreviewResponse response;
    response.items.reserve(payload.contacts.size());
    for (std::size_t i = 0; i < payload.contacts.size(); ++i) {
        response.items.push_back(preview_candidate(payload.contacts[i], i, matcher));
    }
    response.total = static_cast<std::int64_t>(response.items.size());
    return response;
}

CommandResult<VCardPreviewResponse> preview_vcard_import(const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    VCardPreviewResponse response;
    for (const core_ws::EntityDocument* person : workspace.of_kind(EntityKind::Person)) {
        VCardCandidate c = common::doc_to<VCardCandidate>(*person);
        c.matched_person_id = common::local_id(person->envelope.id);
        c.matched_person_name = c.name;
        c.default_action = "merge";
        c.action = "merge";
        c.source = "workspace";
        response.items.push_back(std::move(c));
    }
    response.total = static_cast<std::int64_t>(response.items.size());
    return response;
}

CommandResult<MutationResult<DataImportResponse>> apply_vcard_import(ApplyImportPayload payload,
                                                                     const AppState& state) {
    // An action the import does not know would otherwise create a person unasked: refuse
    // the whole import before anything is written.
    for (const VCardCandidate& candidate : payload.candidates) {
        const std::string action = effective_action(candidate);
        if (!is_allowed_action(action)) {
            return std::unexpected(CommandError::from(kithward_core::AppError::validation(
                fmt::format("导入操作必须是 create、merge 或 skip：{}", action))));
        }
    }
    const kithward_core::Uuid writer = common::actor(state);
    auto workspace = KW_TRY(common::scan_workspace(state));
    const auto now = kithward_core::time::now();
    NamedEntities named(workspace, writer, now);

    // One write per person, in the order of the candidates that first name it. Several
    // candidates merged into one person fold into that person's one mutation, each into the
    // person as the earlier ones left it, so no merge of this import conflicts with another.
    struct Write {
        const core_ws::EntityDocument* merged_into = nullptr;  // none: a new person
        core_ws::EntityMutation mutation;
        std::vector<std::string> names;     // the candidates written by it
        std::vector<std::string> temp_ids;  // and their temp ids, in the same order
    };
    std::vector<Write> writes;
    std::unordered_map<const core_ws::EntityDocument*, std::size_t> write_of_person;
    DataImportResponse data;
    for (const VCardCandidate& candidate : payload.candidates) {
        const std::string action = effective_action(candidate);
        if (!candidate.selected || kithward_core::text::trim_white_space(candidate.name).empty() ||
            action == "skip") {
            ++data.skipped;
            continue;
        }
        if (action == "merge") {
            const core_ws::EntityDocument* person =
                candidate.matched_person_id
                    ? workspace.find(EntityKind::Person, *candidate.matched_person_id)
                    : nullptr;
            if (person == nullptr) {
                data.warnings.push_back(
                    fmt::format("{}：未找到待合并人物，已跳过。", candidate.name));
                ++data.skipped;
                continue;
            }
            auto [slot, fresh] = write_of_person.try_emplace(person, writes.size());
            if (fresh) {
                writes.push_back(
                    Write{person, common::update_mutation(*person, writer, now), {}, {}});
            }
            Write& write = writes[slot->second];
            set_candidate_fields(write.mutation, candidate, payload, named, true);
            write.names.push_back(candidate.name);
            write.temp_ids.push_back(candidate.temp_id);
            continue;
        }
        auto created = KW_TRY(
            persons::new_person_mutation(writer, candidate.name, kithward_core::time::now()));
        set_candidate_fields(created, candidate, payload, named, false);
        writes.push_back(Write{nullptr, std::move(created), {candidate.name}, {candidate.temp_id}});
    }

    std::vector<MutationResult<>> units;
    json::Array written;  // temp ids of the candidates whose person is written or queued
    // The organizations and tags the persons name are written before them.
    for (NamedEntities::Write& write : named.writes()) {
        auto unit =
            common::write_entity_durably(state, write.kind, std::move(write.mutation),
                                         core_ws::WritePrecondition::absent(), common::Empty{});
        if (!unit)
            return std::unexpected(stopped_part_way(std::move(unit.error()), written, data));
        units.push_back(std::move(*unit));
        ++(write.kind == EntityKind::Tag ? data.tags_created : data.organizations_created);
    }
    for (Write& write : writes) {
        core_ws::WritePrecondition precondition = core_ws::WritePrecondition::absent();
        if (write.merged_into != nullptr) {
            auto version =
                common::version_for_update(state, EntityKind::Person, *write.merged_into);
            if (!version && version.error().code == kithward_core::ErrorCode::Conflict) {
                // Edited on disk since this import's scan: never overwritten. The import
                // goes on; the user is told which candidates were left out and why.
                for (const std::string& name : write.names) {
                    data.warnings.push_back(
                        fmt::format("{}：人物在导入期间已被修改，未合并。", name));
                    ++data.skipped;
                }
                continue;
            }
            if (!version)
                return std::unexpected(stopped_part_way(std::move(version.error()), written, data));
            precondition = core_ws::WritePrecondition::matches(std::move(*version));
            write.mutation.keep_only_changes(*write.merged_into);
        }
        auto unit =
            common::write_entity_durably(state, EntityKind::Person, std::move(write.mutation),
                                         std::move(precondition), common::Empty{});
        if (!unit && write.merged_into != nullptr &&
            unit.error().code == kithward_core::ErrorCode::Conflict) {
            // Moved on to another revision since the scan: left out, as above.
            for (const std::string& name : write.names) {
                data.warnings.push_back(fmt::format("{}：人物在导入期间已被修改，未合并。", name));
                ++data.skipped;
            }
            continue;
        }
        if (!unit)
            return std::unexpected(stopped_part_way(std::move(unit.error()), written, data));
        units.push_back(std::move(*unit));
        (write.merged_into != nullptr ? data.persons_updated : data.persons_created) +=
            static_cast<std::int64_t>(write.names.size());
        for (const std::string& temp_id : write.temp_ids)
            written.emplace_back(temp_id);
    }

    return common::combine_unit_mutations(std::move(data), std::move(units));
}

}  // namespace kithward_lib::commands::import_export
