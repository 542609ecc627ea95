// Contact import: outside contacts (the address book's rows, sent back by the page) become
// persons in two stages. "preview_contacts_import" matches each contact against the
// persons (phone, then e-mail, then name; the first person in scan order wins) and answers
// one candidate per contact; "preview_vcard_import" offers every person as a candidate to
// merge into itself; "apply_vcard_import" creates or merges one person per selected
// candidate (a merge fills only what the person left empty), makes the organizations and
// tags the candidates name that the workspace lacks, and answers counts and warnings.
// Handlers run on the command thread; stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/args.hpp"
#include "app/dispatch/record.hpp"
#include "app/platform/contacts.hpp"

// The address book's contact is the platform's, which knows nothing of replies; it is
// described here, beside the commands that write it ("read_macos_contacts") and read it
// back (the page sends the contacts to the import's preview; an array may leave off
// trailing values). The description sits in the contact's namespace, where the record
// machinery looks for it.
namespace kithward_lib::platform::contacts {

constexpr auto record_fields(std::type_identity<NativeContact>) {
    using dispatch::field;
    using N = NativeContact;
    return dispatch::fields("NativeContactInput", field("name", &N::name),
                            field("nickname", &N::nickname), field("phone", &N::phone),
                            field("email", &N::email), field("city", &N::city),
                            field("organization", &N::organization), field("title", &N::title),
                            field("notes", &N::notes))
        .allowing_short_arrays();
}

}  // namespace kithward_lib::platform::contacts

namespace kithward_lib::commands::import_export {

namespace json = kithward_core::json;

// A contact as the page sends it to the preview: the address book's contact, described
// beside it.
using NativeContactInput = platform::contacts::NativeContact;

struct ContactsPreviewPayload {
    std::vector<NativeContactInput> contacts;
};
constexpr auto record_fields(std::type_identity<ContactsPreviewPayload>) {
    return common::fields("ContactsPreviewPayload",
                          common::field("contacts", &ContactsPreviewPayload::contacts));
}

struct VCardCandidate {
    std::string temp_id;
    std::string name;
    std::optional<std::string> nickname;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> city;
    std::optional<std::string> organization;
    std::optional<std::string> title;
    std::optional<std::string> notes;
    std::optional<std::int64_t> matched_person_id;
    std::optional<std::string> matched_person_name;
    std::string default_action = "create";
    std::optional<std::string> action;
    bool selected = true;
    std::optional<std::string> relationship_type;
    std::optional<std::string> source;
    std::vector<std::string> tags;
    std::vector<std::string> warnings;
    // The preview's word that applying it makes its company an organization (none bears
    // that name yet).
    bool new_organization = false;
};
// Read from a person's document (the workspace's own preview), a candidate is the person's
// id and texts; the rest is the preview's to fill, or the page's.
constexpr auto record_fields(std::type_identity<VCardCandidate>) {
    using common::field_or_default;
    using common::Stored;
    using V = VCardCandidate;
    return common::fields(
               "VCardCandidate",
               field_or_default("temp_id", &V::temp_id).stored_as(Stored::EntityId),
               field("name", &V::name), field("nickname", &V::nickname), field("phone", &V::phone),
               field("email", &V::email), field("city", &V::city),
               field("organization", &V::organization).stored_as(Stored::Derived),
               field("title", &V::title), field("notes", &V::notes),
               field("matched_person_id", &V::matched_person_id).stored_as(Stored::Derived),
               field("matched_person_name", &V::matched_person_name).stored_as(Stored::Derived),
               field_or_default("default_action", &V::default_action).stored_as(Stored::Derived),
               field("action", &V::action).stored_as(Stored::Derived),
               field_or_default("selected", &V::selected).stored_as(Stored::Derived),
               field("relationship_type", &V::relationship_type).stored_as(Stored::Derived),
               field("source", &V::source).stored_as(Stored::Derived),
               field_or_default("tags", &V::tags).stored_as(Stored::Derived),
               field_or_default("warnings", &V::warnings).stored_as(Stored::Derived),
               field_or_default("new_organization", &V::new_organization)
                   .stored_as(Stored::Derived))
        .allowing_short_arrays();
}

struct VCardPreviewResponse {
    std::vector<VCardCandidate> items;
    std::int64_t total = 0;
    std::vector<std::string> warnings;
};
constexpr auto record_fields(std::type_identity<VCardPreviewResponse>) {
    using V = VCardPreviewResponse;
    return common::fields(field("items", &V::items), field("total", &V::total),
                          field("warnings", &V::warnings));
}

// Read by hand (read_apply_import_payload, by these keys): besides them, an object may give
// the candidates under "items".
struct ApplyImportPayload {
    std::vector<VCardCandidate> candidates;
    std::optional<std::string> default_relationship_type;
    std::optional<std::string> default_source;
    std::vector<std::string> default_tags;
};
constexpr auto record_fields(std::type_identity<ApplyImportPayload>) {
    using common::field_or_default;
    using P = ApplyImportPayload;
    return common::fields("ApplyImportPayload", field_or_default("candidates", &P::candidates),
                          field("default_relationship_type", &P::default_relationship_type),
                          field("default_source", &P::default_source),
                          field_or_default("default_tags", &P::default_tags))
        .allowing_short_arrays();
}

struct DataImportResponse {
    std::int64_t persons_created = 0;
    std::int64_t persons_updated = 0;
    std::int64_t organizations_created = 0;
    std::int64_t tags_created = 0;
    std::int64_t skipped = 0;
    std::vector<std::string> warnings;
};
constexpr auto record_fields(std::type_identity<DataImportResponse>) {
    using D = DataImportResponse;
    return common::fields(field("persons_created", &D::persons_created),
                          field("persons_updated", &D::persons_updated),
                          field("organizations_created", &D::organizations_created),
                          field("tags_created", &D::tags_created), field("skipped", &D::skipped),
                          field("warnings", &D::warnings));
}

args::ArgResult<ApplyImportPayload> read_apply_import_payload(const json::Value& value);

// The persons of one scan, indexed once for matching: the first person in scan order with
// each phone, each e-mail and each name.
class PersonMatcher {
  public:
    explicit PersonMatcher(const common::ScannedWorkspace& workspace);
    // The first person in scan order that matches on any of the three tests.
    const core_ws::EntityDocument* match(const NativeContactInput& contact) const;
    // Whether an organization bears this name (trimmed).
    bool organization_named(std::string_view name) const;

  private:
    common::Documents persons_;
    std::unordered_map<std::string, std::size_t> by_phone_;
    std::unordered_map<std::string, std::size_t> by_email_;
    std::unordered_map<std::string, std::size_t> by_name_;
    std::unordered_set<std::string_view> organization_names_;
};

// The candidate of the contact at position `index`.
VCardCandidate preview_candidate(const NativeContactInput& contact, std::size_t index,
                                 const PersonMatcher& matcher);

CommandResult<VCardPreviewResponse> preview_contacts_import(ContactsPreviewPayload payload,
                                                            const AppState& state);
CommandResult<VCardPreviewResponse> preview_vcard_import(const AppState& state);
CommandResult<common::MutationResult<DataImportResponse>> apply_vcard_import(
    ApplyImportPayload payload, const AppState& state);

}  // namespace kithward_lib::commands::import_export
