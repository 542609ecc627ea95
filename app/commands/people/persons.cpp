/*
 * Serves the person commands and maps person documents into the records the page sees. A Mapper
 * wraps one scanned workspace and fills each record's derived parts (last contact, organization
 * brief, tags) from that scan, so every record built in one call sees the same state.
 * list_persons_in chooses between paging the name-ordered list as it lies, a walk over precomputed
 * lower-cased texts and phones, and a full filter pass; person_row adds each shown person's
 * pending reminder count and earliest due text. Writes build their mutations with the payload
 * helpers and the common write steps, and the batch handler writes each person on its own,
 * reporting the ones it skips.
 */
#include "app/commands/people/persons.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/commands/domain/reminder_state.hpp"
#include "app/commands/domain/staleness.hpp"
#include "app/commands/people/organizations.hpp"
#include "app/commands/scan/list_facts.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::persons {

namespace {

using common::array_field;
using common::get_bool;
using common::get_i64_def;
using common::get_opt_str;
using common::get_reference_local_id;
using common::get_reference_local_ids;
using common::get_str_def;
using common::reply_json;
using core_ws::EntityKind;
using kithward_core::text::to_lower;
using kithward_core::text::trim_white_space;

// A person record from its description, with the accounts the list and the legacy
// handles give together.
template <typename Record>
Record person_record(const core_ws::EntityDocument& document) {
    Record record = common::doc_to<Record>(document);
    // Set after doc_to has filled the record, so this list is the one the record keeps.
    record.social_accounts = read_social_accounts(document);
    return record;
}

// Text search of "list_persons": the lower-cased query in the lower-cased name, nickname,
// WeChat handle, e-mail, notes or any social account; or the query as given in the phone.
// One buffer serves every lower-casing of a search.
class TextSearch {
  public:
    // query_ is only a view, so the search must not outlive the string it was built from; both
    // users build it from a query that outlives every call of matches.
    explicit TextSearch(std::string_view query) : query_(query), lowered_(to_lower(query)) {}

    bool matches(const core_ws::EntityDocument& document) {
        // An empty lower-cased query matches every person before any field is read.
        if (lowered_.empty()) {
            return true;
        }
        // A key that is missing or holds no string is skipped; the first field containing the
        // query ends the search.
        for (std::string_view key : {"name", "nickname", "wechat", "email", "notes"}) {
            const auto* text = common::string_field(document, key);
            if (text != nullptr && contains_lowered(*text)) {
                return true;
            }
        }
        for (const SocialAccount& account : read_social_accounts(document)) {
            if (contains_lowered(account.account) || contains_lowered(account.platform) ||
                (account.label && contains_lowered(*account.label))) {
                return true;
            }
        }
        // The phone alone is searched with the query as given, byte for byte, since digits and
        // signs have no case.
        const auto* text = common::string_field(document, "phone");
        return text != nullptr && text->find(query_) != std::string::npos;
    }

  private:
    // Reusing buffer_ avoids building a new string for each field; this is why matches cannot be
    // const.
    bool contains_lowered(std::string_view text) {
        buffer_.clear();
        kithward_core::text::append_lower(buffer_, text);
        return buffer_.find(lowered_) != std::string::npos;
    }

    std::string_view query_;
    std::string lowered_;
    std::string buffer_;
};

bool equals_text(const core_ws::EntityDocument& document, std::string_view key,
                 const std::string& wanted) {
    const auto* text = common::string_field(document, key);
    // An empty stored text never matches, even an empty wanted one, so a filter of "" keeps
    // nobody.
    return text != nullptr && !text->empty() && *text == wanted;
}

// The row of `person`: its list item and its pending reminders, found among the reminders
// kept by person. Due texts compare byte by byte, as every due filter does.
PersonRow person_row(const Mapper& mapper, const core_ws::EntityDocument& person,
                     const scan_facts::ReminderFacts& by_person, common::Documents reminders) {
    // Starts with no pending reminders and no next time, which a person without reminders keeps.
    PersonRow row{mapper.list_item(person), 0, std::nullopt};
    const auto it = by_person.by_person.find(person.envelope.id);
    if (it == by_person.by_person.end())
        return row;
    // The facts keep each person's reminders as slots; place_of turns a slot into the reminder's
    // place in the workspace's reminder list.
    for (const std::uint32_t slot : it->second) {
        const core_ws::EntityDocument& reminder = *reminders[by_person.place_of[slot]];
        if (domain::stored_status(reminder) != "pending")
            continue;
        ++row.pending_reminder_count;
        std::string due = domain::stored_due_at(reminder);
        // Keeps the byte-wise smallest non-empty due text; a pending reminder with an empty due
        // still counts but never becomes the next time.
        if (!due.empty() && (!row.next_reminder_at || due < *row.next_reminder_at))
            row.next_reminder_at = std::move(due);
    }
    return row;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Records.

PersonRead doc_to_read(const core_ws::EntityDocument& document) {
    return person_record<PersonRead>(document);
}

PersonListItem doc_to_list_item(const core_ws::EntityDocument& document) {
    return person_record<PersonListItem>(document);
}

// Holds a pointer to the workspace, so a Mapper must not outlive the scan it was built from; the
// last contacts are worked out from that same scan here.
Mapper::Mapper(const common::ScannedWorkspace& workspace)
    : workspace_(&workspace), last_contacts_(workspace) {}

namespace {

// What a list item and a full record show beyond the person's document, filled alike in
// both: the last contact the interactions give, the organization and the tags.
template <typename Record>
void fill_derived(Record& record, const Mapper& mapper, const core_ws::EntityDocument& person) {
    // Each part reads the mapper's one scan, so a person's list item and full record show the same
    // derived values.
    record.last_contact_at = mapper.last_contacts().text_of(person);
    record.organization = mapper.organization(person);
    record.tags = mapper.tags(person);
}

}  // namespace

PersonListItem Mapper::list_item(const core_ws::EntityDocument& person) const {
    PersonListItem item = doc_to_list_item(person);
    fill_derived(item, *this, person);
    return item;
}

PersonRead Mapper::read(const core_ws::EntityDocument& person) const {
    PersonRead read = doc_to_read(person);
    fill_derived(read, *this, person);
    return read;
}

std::optional<OrganizationBrief> organization_brief(const common::ScannedWorkspace& workspace,
                                                    const core_ws::EntityDocument& person) {
    // A missing reference, or a number naming no organization in the scan, gives no brief rather
    // than an error, so a dangling organization_id shows as none.
    const auto number = get_reference_local_id(person, "organization_id");
    const core_ws::EntityDocument* found =
        number ? workspace.find(EntityKind::Organization, *number) : nullptr;
    if (found == nullptr)
        return std::nullopt;
    return common::doc_to<OrganizationBrief>(*found);
}

briefs::PersonTitleBrief title_brief(const common::ScannedWorkspace& workspace,
                                     const core_ws::EntityDocument& person) {
    briefs::PersonTitleBrief brief = common::doc_to<briefs::PersonTitleBrief>(person);
    brief.organization = organization_brief(workspace, person);
    return brief;
}

std::optional<OrganizationBrief> Mapper::organization(const core_ws::EntityDocument& person) const {
    return organization_brief(*workspace_, person);
}

std::vector<TagItem> Mapper::tags(const core_ws::EntityDocument& person) const {
    std::vector<TagItem> found;
    // Numbers that find no tag are skipped; the others keep their stored order, with the colour
    // optional.
    for (const std::int64_t number : get_reference_local_ids(person, "tag_ids")) {
        if (const core_ws::EntityDocument* tag = workspace_->find(EntityKind::Tag, number))
            found.push_back({number, get_str_def(*tag, "name"), get_opt_str(*tag, "color")});
    }
    return found;
}

// ---------------------------------------------------------------------------------------
// Person rules.

bool filter_by_query(const core_ws::EntityDocument& document, const PersonQuery& query) {
    // Each filter applies only when set, and the first that fails rejects the person; a person
    // with no organization has no number to equal the wanted one.
    if (query.organization_id &&
        get_reference_local_id(document, "organization_id") != *query.organization_id) {
        return false;
    }
    if (query.relationship_type &&
        !equals_text(document, "relationship_type", *query.relationship_type)) {
        return false;
    }
    // is_starred false filters nothing: it never asks for the unstarred only.
    if (query.is_starred && *query.is_starred && !get_bool(document, "is_starred")) {
        return false;
    }
    // A missing importance counts as kDefaultLevel, so whether unrated persons pass depends on
    // that default.
    if (query.min_importance &&
        get_i64_def(document, "importance", kDefaultLevel) < *query.min_importance) {
        return false;
    }
    if (query.city && !equals_text(document, "city", *query.city)) {
        return false;
    }
    // The text search last: it is the one that lower-cases.
    return !query.q || TextSearch(*query.q).matches(document);
}
CommandResult<core_ws::EntityVersion> current_person_version(
    const AppState& state, const core_ws::EntityDocument& scanned) {
    // Gives the version an update must match; batch_update_persons reads it again for each person
    // just before writing.
    return common::version_for_update(state, EntityKind::Person, scanned);
}

// ---------------------------------------------------------------------------------------
// Handlers.

CommandResult<PaginatedResponse<PersonRow>> list_persons(std::optional<PersonQuery> query,
                                                         const AppState& state) {
    const auto workspace = KW_TRY(common::scan_workspace(state));
    // An absent query lists every person in name order, paged with no limit or offset given.
    return list_persons_in(workspace, query.value_or(PersonQuery{}));
}

PaginatedResponse<PersonRow> list_persons_in(const common::ScannedWorkspace& workspace,
                                             const PersonQuery& query) {
    const auto& persons = workspace.of_kind(EntityKind::Person);
    const auto facts = list_facts::persons(workspace);
    // Every candidate list below holds places, indexes into persons; by_name holds all of them in
    // name order.
    const auto& by_name = facts->by_name.places;
    const Mapper mapper(workspace);
    // `total` the count of all the matches, of which `places` holds at least those up to the
    // page's end.
    const auto page_of = [&](const auto& places, std::optional<std::size_t> total = std::nullopt) {
        // When total is given, places may hold only the matches up to the page's end, so the loop
        // also stops at places.size() while total reports every match.
        const std::size_t count = total.value_or(places.size());
        const common::PageWindow window = common::page_window(query.limit, query.offset, count);
        PaginatedResponse<PersonRow> page;
        page.total = static_cast<std::int64_t>(count);
        page.limit = window.limit;
        page.offset = window.offset;
        page.items.reserve(window.end - window.begin);
        if (window.end > window.begin) {
            // The reminder facts are only gathered when the page has rows, so an empty or
            // out-of-range page skips them.
            const auto by_person = scan_facts::reminders(workspace);
            const auto& reminders = workspace.of_kind(EntityKind::Reminder);
            for (std::size_t at = window.begin; at < std::min(window.end, places.size()); ++at)
                page.items.push_back(
                    person_row(mapper, *persons[places[at]], *by_person, reminders));
        }
        return page;
    };
    // A tag filter starts from the persons kept under the tag, put in the list's order.
    std::optional<std::vector<std::uint32_t>> tagged;
    if (query.tag_id) {
        const auto carried = scan_facts::tagged<EntityKind::Person>(workspace);
        tagged = scan_facts::InteractionFacts::places(carried->by_tag_number, *query.tag_id);
        // Sorting the tagged places by their rank in the name list makes a tag filter page in the
        // same order as the unfiltered list.
        std::sort(tagged->begin(), tagged->end(), [&](std::uint32_t a, std::uint32_t b) {
            return facts->by_name.rank[a] < facts->by_name.rank[b];
        });
    }
    const std::vector<std::uint32_t>& candidates = tagged ? *tagged : by_name;
    PersonQuery without_text = query;
    // The text is taken out of the query filter_by_query sees, because text matching is done
    // below, through hits or search.
    without_text.q.reset();
    const bool stale_only = query.stale_only.value_or(false);
    const kithward_core::time::Timestamp now = kithward_core::time::now();
    // A person whose last contact is older than this cutoff, now minus kStaleAfterSeconds, counts
    // as stale.
    const kithward_core::time::Timestamp cutoff{now.seconds - domain::kStaleAfterSeconds,
                                                now.nanos};
    // is_starred false and stale_only false count as no filter, as filter_by_query treats them.
    const bool other_filters = without_text.organization_id || without_text.relationship_type ||
                               (without_text.is_starred && *without_text.is_starred) ||
                               without_text.min_importance || without_text.city || stale_only;
    // An empty q counts as no text, so q "" with no other filter pages the whole list as it lies.
    const bool any_text = query.q && !query.q->empty();
    // The whole list (or the tag's) is paged where it lies.
    if (!other_filters && !any_text)
        return page_of(candidates);

    // The text search reads the kept lower-cased texts: one pass over them all.
    std::vector<char> hits;
    std::size_t hit_count = 0;
    std::optional<TextSearch> search;
    if (any_text) {
        const std::string lowered = to_lower(*query.q);
        // The kept texts are used only when both the lowered and the raw query are searchable by
        // them; otherwise each candidate is searched with TextSearch.
        if (list_facts::SearchTexts::searchable(lowered) &&
            list_facts::SearchTexts::searchable(*query.q)) {
            hits.assign(persons.size(), 0);
            hit_count = facts->lowered.mark_matches(lowered, hits);
            // The phones are matched with the raw query, as TextSearch matches them, and their
            // hits go into the same marks.
            hit_count += facts->phones.mark_matches(*query.q, hits);
        } else {
            search.emplace(*query.q);
        }
    }
    std::vector<std::uint32_t> matches;
    // A text alone over the whole list: the kept texts told how many match, so the list is
    // walked only as far as the page's last match.
    if (!hits.empty() && !other_filters && !tagged) {
        // The page needs the matches only up to the window's end, capped at hit_count; the walk
        // stops once it holds that many.
        const std::size_t wanted =
            std::min(hit_count, common::page_window(query.limit, query.offset, hit_count).end);
        for (std::size_t at = 0; matches.size() < wanted && at < candidates.size(); ++at) {
            if (hits[candidates[at]] != 0)
                matches.push_back(candidates[at]);
        }
        return page_of(matches, hit_count);
    }
    // A filtered or text-marked pass keeps few persons, so an eighth of them is reserved;
    // otherwise room for all.
    matches.reserve(other_filters || !hits.empty() ? persons.size() / 8 : persons.size());
    for (std::uint32_t place : candidates) {
        // Cheapest tests first: the text marks, then the field filters, the staleness, and the
        // per-document text search last.
        if (!hits.empty() && hits[place] == 0)
            continue;
        const core_ws::EntityDocument& person = *persons[place];
        if (other_filters && !filter_by_query(person, without_text))
            continue;
        if (stale_only && !mapper.last_contacts().is_stale(person, cutoff))
            continue;
        if (search && !search->matches(person))
            continue;
        matches.push_back(place);
    }
    return page_of(matches);
}

CommandResult<PersonRead> get_person(std::int64_t id, const AppState& state) {
    const auto workspace = KW_TRY(common::scan_workspace(state));
    // The Mapper is made from the same scan the person was found in.
    return Mapper(workspace).read(
        *KW_TRY(common::find_entity(workspace, EntityKind::Person, id, kPersonNotFound)));
}

CommandResult<MutationResult<PersonRead>> create_person(PersonPayload payload,
                                                        const AppState& state) {
    const kithward_core::Uuid writer = common::actor(state);
    const auto workspace = KW_TRY(common::scan_workspace(state));
    // The name is trimmed and checked first, so a blank one fails with kPersonNameBlank before
    // anything is written.
    auto mutation = KW_TRY(new_person_mutation(writer, payload.name, kithward_core::time::now()));
    // Runs over the defaults new_person_mutation already set, so the sent fields replace them.
    apply_person_payload(mutation, payload);
    // The organization and the tags are resolved against the scan: numbers that find nothing leave
    // no reference.
    apply_person_references(mutation, payload, workspace);
    return common::write_create(state, EntityKind::Person, std::move(mutation), doc_to_read);
}

CommandResult<MutationResult<PersonRead>> update_person(std::int64_t id, PersonPayload payload,
                                                        const AppState& state) {
    const auto workspace = KW_TRY(common::scan_workspace(state));
    // A missing person fails here with kPersonGone, not the kPersonNotFound that get and delete
    // give.
    const core_ws::EntityDocument& scanned =
        *KW_TRY(common::find_entity(workspace, EntityKind::Person, id, kPersonGone));
    // The payload is moved in because person_update_mutation may fill its social_accounts from the
    // legacy handles before applying it.
    core_ws::EntityMutation mutation = person_update_mutation(
        scanned, std::move(payload), workspace, common::actor(state), kithward_core::time::now());
    return common::write_update(state, EntityKind::Person, scanned, std::move(mutation),
                                doc_to_read);
}

CommandResult<MutationResult<>> delete_person(std::int64_t id, const AppState& state) {
    return common::delete_entity_by_number(state, EntityKind::Person, id, kPersonNotFound);
}

CommandResult<MutationResult<PersonBatchResult>> batch_update_persons(PersonBatchPayload payload,
                                                                      const AppState& state) {
    const auto workspace = KW_TRY(common::scan_workspace(state));
    const kithward_core::Uuid writer = common::actor(state);
    // An unset delete_ means the batch updates.
    const bool deleting = payload.delete_.value_or(false);
    std::vector<MutationResult<>> units;
    PersonBatchResult result;
    // Each person is its own write; one that cannot be found or written is skipped, named
    // with its reason, and the others go on.
    auto skip = [&](std::int64_t id, const core_ws::EntityDocument* person, std::string reason) {
        // The skipped list stays absent until the first skip, so a batch with none reports no list
        // at all.
        if (!result.skipped_persons)
            result.skipped_persons.emplace();
        result.skipped_persons->push_back(
            {id, person ? get_opt_str(*person, "name") : std::nullopt, std::move(reason)});
    };
    for (std::int64_t id : payload.person_ids) {
        const core_ws::EntityDocument* person = workspace.find(EntityKind::Person, id);
        if (person == nullptr) {
            skip(id, nullptr, std::string(kPersonNotFound));
            continue;
        }
        CommandResult<MutationResult<>> unit;
        if (deleting) {
            // Deletion writes a tombstone at the scanned revision without reading a current
            // version, unlike the update path.
            unit = common::write_tombstone_durably(state, EntityKind::Person, person->envelope.id,
                                                   person->envelope.revision, writer,
                                                   core_ws::WritePrecondition::absent());
        } else {
            core_ws::EntityMutation mutation = person_batch_mutation(
                *person, payload, workspace, writer, kithward_core::time::now());
            // Drops the fields the batch would set to what is already stored, so only real changes
            // are written.
            mutation.keep_only_changes(*person);
            auto version = current_person_version(state, *person);
            // A failing version read skips only this person, with the error's message as its
            // reason.
            if (!version) {
                skip(id, person, std::move(version.error().message));
                continue;
            }
            unit = common::write_entity_durably(state, EntityKind::Person, std::move(mutation),
                                                core_ws::WritePrecondition::matches(*version),
                                                common::Empty{});
        }
        // A failed write is skipped like a missing person; the persons already written stay
        // written.
        if (unit) {
            units.push_back(std::move(*unit));
        } else {
            skip(id, person, std::move(unit.error().message));
        }
    }
    // requested counts every number sent, repeats included, so skipped is all that was not
    // written: 5 numbers with 2 not found and 1 failed write give updated 2 and skipped 3.
    result.requested = static_cast<std::int64_t>(payload.person_ids.size());
    result.updated = static_cast<std::int64_t>(units.size());
    result.skipped = result.requested - result.updated;
    // The written units are combined into the one result the page receives.
    return common::combine_unit_mutations(result, std::move(units));
}

}  // namespace kithward_lib::commands::persons
