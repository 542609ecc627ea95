#include "app/commands/people/relationships.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/commands/people/persons.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"

namespace kithward_lib::commands::relationships {

namespace {

using kithward_core::Uuid;

constexpr core_ws::EntityKind kKind = core_ws::EntityKind::Relationship;
constexpr std::string_view kNotFound = "关系不存在或已被删除。";
constexpr std::string_view kSourceNotFound = "源人物不存在。";
constexpr std::string_view kTargetNotFound = "目标人物不存在。";
constexpr std::string_view kUnknownName = "未知";
constexpr std::int64_t kDefaultStrength = 3;

// A person end is a JSON string that parses as a UUID (common::uuid_field); anything else
// is no end.
std::optional<PersonBrief> resolve(const std::optional<Uuid>& end,
                                   const common::ScannedWorkspace& workspace) {
    const core_ws::EntityDocument* person =
        end ? workspace.find(core_ws::EntityKind::Person, *end) : nullptr;
    return person != nullptr ? std::optional<PersonBrief>(persons::title_brief(workspace, *person))
                             : std::nullopt;
}

// Both persons of a payload must exist; the source is checked first. One person may be
// both ends.
CommandResult<common::Empty> check_persons(const common::ScannedWorkspace& workspace,
                                           const RelationshipPayload& payload) {
    if (workspace.find(core_ws::EntityKind::Person, payload.source_person_id) == nullptr) {
        return std::unexpected(common::not_found(kSourceNotFound));
    }
    if (workspace.find(core_ws::EntityKind::Person, payload.target_person_id) == nullptr) {
        return std::unexpected(common::not_found(kTargetNotFound));
    }
    return common::Empty{};
}

// The fields create and update both write from a payload, its ends (found by
// check_persons) as the persons' UUID texts. Update also clears the notes when none are
// sent; create then sets nothing.
void set_payload_fields(core_ws::EntityMutation& mutation, const common::ScannedWorkspace& scanned,
                        RelationshipPayload& payload, bool clear_missing_notes) {
    payload.strength = payload.strength.value_or(kDefaultStrength);
    if (!payload.direction)
        payload.direction = std::string(kDefaultDirection);
    common::set_fields(
        mutation, payload, clear_missing_notes ? common::Unsent::Null : common::Unsent::Kept,
        common::written_by(common::ReferenceIn{&scanned, core_ws::EntityKind::Person},
                           &RelationshipEnds::source_person_id,
                           &RelationshipEnds::target_person_id));
}

}  // namespace

Relationship doc_to_relationship(const core_ws::EntityDocument& document,
                                 const common::ScannedWorkspace& workspace) {
    Relationship record = common::doc_to<Relationship>(document);
    record.source_person = resolve(common::uuid_field(document, "source_person_id"), workspace);
    record.target_person = resolve(common::uuid_field(document, "target_person_id"), workspace);
    return record;
}

namespace {

// One relationship's record in the reply's ASCII JSON, with the end numbers the person
// filter compares. The text lies in one of WrittenRelationships::storages.
struct WrittenRelationship {
    std::string_view text;
    std::int64_t source = 0;
    std::int64_t target = 0;
};

// The reply without a person filter, written on the first call that asks for it.
struct WholeReply {
    std::once_flag written;
    std::shared_ptr<const std::string> text;
    // Set once `text` is written, for a reader outside call_once.
    std::atomic<bool> done = false;
};

// Every relationship of a scan written as the list shows it, one per place. A record reads
// its relationship and the persons at its ends, so a write of either kind brings the kept
// records up to date: the relationships that came are written, and those whose end number
// is a person that came or went are written again.
// The records lie in the whole reply's text, which holds them all one after the other, and
// those written since it in a storage of each update: a text of their own each, with the
// room a writer leaves, took 21 MB beside the whole reply's 13 MB on a large workspace.
struct WrittenRelationships {
    std::vector<WrittenRelationship> items;
    std::vector<std::uint64_t> marks;          // of the relationships written, by place
    std::vector<std::uint64_t> person_marks;   // of the persons they were resolved against
    std::vector<std::int64_t> person_numbers;  // of those persons, by place
    std::vector<std::shared_ptr<const std::string>> storages;
    std::shared_ptr<WholeReply> whole = std::make_shared<WholeReply>();
};

constexpr std::string_view kItemsOpen = R"({"items":[)";
constexpr std::string_view kItemsClose = R"(],"total":{0},"limit":{0},"offset":0}})";

// The whole reply around `items`, written one after the other with a comma between.
std::string paged_reply(const std::vector<const WrittenRelationship*>& items, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + items.size() + 96);
    out += kItemsOpen;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        out += items[i]->text;
    }
    out += fmt::format(kItemsClose, items.size());
    return out;
}

// Records written into one storage, each placed once the storage is done. The storage is
// kept for as long as the records are, so it is made to measure: grown by doubling, the
// whole list's (13 MB on a large workspace) kept up to as much again of room never used.
class RecordStorage {
  public:
    // `records`: how many write() will be called for, when known.
    explicit RecordStorage(std::size_t records = 0) : records_(records) {}
    // Bytes between the records.
    void append(std::string_view bytes) { text_ += bytes; }
    // Writes the relationship's record; `item` is placed in finish().
    void write(const core_ws::EntityDocument& relationship, const common::ScannedWorkspace& scanned,
               WrittenRelationship& item) {
        Relationship record = doc_to_relationship(relationship, scanned);
        dispatch::ReplyWriter writer;
        common::write_reply(writer, record);
        const std::size_t at = text_.size();
        text_ += std::move(writer).take();
        item.source = record.source_person_id;
        item.target = record.target_person_id;
        placed_.push_back({at, text_.size() - at});
        if (placed_.size() == kSampled && records_ > 2 * kSampled) {
            // Room for the rest as long as the records so far, and a little more.
            const std::size_t each = text_.size() / kSampled + 1;
            text_.reserve(text_.size() + (records_ - kSampled) * each * 17 / 16 + 64);
        }
    }
    // The storage, with the items written into it given their places, in the order written.
    std::shared_ptr<const std::string> finish(const std::vector<WrittenRelationship*>& items) {
        if (text_.capacity() - text_.size() > text_.size() / 8 + 4096)
            text_.shrink_to_fit();
        auto storage = std::make_shared<const std::string>(std::move(text_));
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i]->text = std::string_view(*storage).substr(placed_[i].first, placed_[i].second);
        return storage;
    }

  private:
    static constexpr std::size_t kSampled = 256;
    std::size_t records_ = 0;
    std::string text_;
    std::vector<std::pair<std::size_t, std::size_t>> placed_;
};

// The records placed in `whole`, the text paged_reply wrote of them all, and `whole` made
// their only storage.
void place_in(WrittenRelationships& written, std::shared_ptr<const std::string> whole) {
    std::size_t at = kItemsOpen.size();
    for (WrittenRelationship& item : written.items) {
        const std::size_t length = item.text.size();
        item.text = std::string_view(*whole).substr(at, length);
        at += length + 1;
    }
    written.storages.assign(1, std::move(whole));
}

std::vector<std::int64_t> person_numbers(const common::ScannedWorkspace& scanned,
                                         std::uint32_t begin, std::uint32_t end) {
    const auto& persons = scanned.of_kind(core_ws::EntityKind::Person);
    std::vector<std::int64_t> numbers;
    numbers.reserve(end - begin);
    for (std::uint32_t place = begin; place < end; ++place)
        numbers.push_back(common::local_id(persons[place]->envelope.id));
    return numbers;
}

WrittenRelationships write_relationships(const common::ScannedWorkspace& scanned) {
    WrittenRelationships written;
    const auto& relationships = scanned.of_kind(kKind);
    written.items.resize(relationships.size());
    // Written as the whole reply, which is then the records' storage.
    RecordStorage storage(relationships.size());
    std::vector<WrittenRelationship*> placed;
    placed.reserve(relationships.size());
    storage.append(kItemsOpen);
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        if (i > 0)
            storage.append(",");
        storage.write(*relationships[i], scanned, written.items[i]);
        placed.push_back(&written.items[i]);
    }
    storage.append(fmt::format(kItemsClose, relationships.size()));
    auto whole = storage.finish(placed);
    written.storages.push_back(whole);
    std::call_once(written.whole->written, [&] {
        written.whole->text = std::move(whole);
        written.whole->done.store(true, std::memory_order_release);
    });
    written.marks = scanned.document_marks(kKind);
    written.person_marks = scanned.document_marks(core_ws::EntityKind::Person);
    written.person_numbers = person_numbers(
        scanned, 0,
        static_cast<std::uint32_t>(scanned.of_kind(core_ws::EntityKind::Person).size()));
    return written;
}

// False when too much changed for an update to be quicker than writing every record.
bool update_relationships(WrittenRelationships& written, const common::ScannedWorkspace& scanned) {
    // The records move into the whole reply written since the last update, so that the
    // storages they lay in before are let go.
    if (written.whole->done.load(std::memory_order_acquire))
        place_in(written, written.whole->text);
    const auto& relationships = scanned.of_kind(kKind);
    RecordStorage storage;
    // Each written record's place in `items` (the list is spliced before they are placed).
    std::vector<std::size_t> rewritten;
    if (written.marks != scanned.document_marks(kKind)) {
        const auto change = scan_facts::change_since(written.marks, scanned, kKind);
        if (!change)
            return false;
        std::vector<WrittenRelationship> came(change->came_count());
        std::size_t next = 0;
        change->for_each_came([&](std::uint32_t place) {
            storage.write(*relationships[place], scanned, came[next++]);
            rewritten.push_back(place);
        });
        change->splice(written.items, std::move(came));
        written.marks = scanned.document_marks(kKind);
    }
    if (written.person_marks != scanned.document_marks(core_ws::EntityKind::Person)) {
        const auto change =
            scan_facts::change_since(written.person_marks, scanned, core_ws::EntityKind::Person);
        if (!change)
            return false;
        // The persons that went and those that came; a record that names either by number
        // is written again (one that only shares the number is written unchanged).
        std::vector<std::int64_t> numbers;
        change->for_each_gone(
            [&](std::uint32_t place) { numbers.push_back(written.person_numbers[place]); });
        std::vector<std::int64_t> came;
        for (const KindChange::Span& span : change->spans) {
            std::vector<std::int64_t> part = person_numbers(scanned, span.new_begin, span.new_end);
            came.insert(came.end(), part.begin(), part.end());
        }
        numbers.insert(numbers.end(), came.begin(), came.end());
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        const auto facts = scan_facts::relationships(scanned);
        for (std::int64_t number : numbers) {
            for (std::uint32_t place :
                 scan_facts::InteractionFacts::places(facts->by_end_number, number)) {
                storage.write(*relationships[place], scanned, written.items[place]);
                rewritten.push_back(place);
            }
        }
        change->splice(written.person_numbers, std::move(came));
        written.person_marks = scanned.document_marks(core_ws::EntityKind::Person);
    }
    std::vector<WrittenRelationship*> placed;
    placed.reserve(rewritten.size());
    for (std::size_t place : rewritten)
        placed.push_back(&written.items[place]);
    written.storages.push_back(storage.finish(placed));
    written.whole = std::make_shared<WholeReply>();
    return true;
}

}  // namespace

CommandResult<common::ReplyText> list_relationships_reply(std::optional<std::int64_t> person_id,
                                                          const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    const auto written = scanned.updated<WrittenRelationships>(
        {scanned.marks().of(kKind), scanned.marks().of(core_ws::EntityKind::Person)},
        [&](WrittenRelationships& kept) { return update_relationships(kept, scanned); },
        [&] { return write_relationships(scanned); });
    std::vector<const WrittenRelationship*> items;
    std::size_t bytes = 0;
    for (const WrittenRelationship& item : written->items) {
        // An end that does not parse reads as 0, so person 0 lists those relationships.
        if (!person_id || item.source == *person_id || item.target == *person_id) {
            items.push_back(&item);
            bytes += item.text.size();
        }
    }
    if (person_id)
        return common::ReplyText{dispatch::share_reply_text(paged_reply(items, bytes)), true};
    WholeReply& whole = *written->whole;
    std::call_once(whole.written, [&] {
        whole.text = std::make_shared<const std::string>(paged_reply(items, bytes));
        whole.done.store(true, std::memory_order_release);
    });
    // Shared with the memo, which keeps the text as long as the marks hold.
    return common::ReplyText{whole.text, true};
}

CommandResult<std::vector<PersonRelationship>> list_person_relationships(std::int64_t person_id,
                                                                         const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    std::vector<PersonRelationship> listed;
    const auto& relationships = scanned.of_kind(kKind);
    const auto facts = scan_facts::relationships(scanned);
    for (std::uint32_t place :
         scan_facts::InteractionFacts::places(facts->by_end_number, person_id)) {
        const core_ws::EntityDocument* relationship = relationships[place];
        const std::optional<Uuid> source = common::uuid_field(*relationship, "source_person_id");
        const std::optional<Uuid> target = common::uuid_field(*relationship, "target_person_id");
        if (!source || !target) {
            continue;
        }
        // A relationship of the person with itself is listed once, itself the other end.
        const Uuid* other = nullptr;
        if (common::local_id(*source) == person_id) {
            other = &*target;
        } else if (common::local_id(*target) == person_id) {
            other = &*source;
        } else {
            continue;
        }
        PersonBrief other_person =
            resolve(*other, scanned)
                .value_or(PersonBrief{common::local_id(*other), std::string(kUnknownName),
                                      std::nullopt, std::nullopt});
        PersonRelationship& entry =
            listed.emplace_back(common::doc_to<PersonRelationship>(*relationship));
        entry.other_person = std::move(other_person);
    }
    return listed;
}

CommandResult<common::MutationResult<Relationship>> create_relationship(RelationshipPayload payload,
                                                                        const AppState& state) {
    const time::Timestamp now = time::now();
    auto mutation = common::new_entity_mutation(kKind, common::actor(state), now);
    auto scanned = KW_TRY(common::scan_workspace(state));
    KW_TRY(check_persons(scanned, payload));
    set_payload_fields(mutation, scanned, payload, false);
    common::stamp_created(mutation, now);
    // The reply resolves its ends against the scan made before the write.
    return common::write_create(state, kKind, std::move(mutation),
                                [&](const core_ws::EntityDocument& written) {
                                    return doc_to_relationship(written, scanned);
                                });
}

CommandResult<common::MutationResult<Relationship>> update_relationship(std::int64_t id,
                                                                        RelationshipPayload payload,
                                                                        const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& stored =
        *KW_TRY(common::find_entity(scanned, kKind, id, kNotFound));
    const time::Timestamp now = time::now();
    auto mutation = common::update_mutation(stored, common::actor(state), now);
    common::stamp_updated(mutation, now);
    KW_TRY(check_persons(scanned, payload));
    // Every payload field is rewritten: a missing strength, direction or note is replaced
    // by its default or null. "created_at" and any other stored field stay.
    set_payload_fields(mutation, scanned, payload, true);
    return common::write_update(state, kKind, stored, std::move(mutation),
                                [&](const core_ws::EntityDocument& written) {
                                    return doc_to_relationship(written, scanned);
                                });
}

CommandResult<common::MutationResult<>> delete_relationship(std::int64_t id,
                                                            const AppState& state) {
    return common::delete_entity_by_number(state, kKind, id, kNotFound);
}

}  // namespace kithward_lib::commands::relationships
