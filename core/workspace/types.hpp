// The values in which the whole system speaks about entities: kinds, the six-key
// envelope, decoded documents, versions, mutations, write preconditions and write
// outcomes, with the JSON forms that the outbox record and the entity files use.
// Plain data without I/O, state or locks: build on one thread, move to another.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/stable_array.hpp"
#include "core/workspace/two_ended_array.hpp"

namespace kithward_core::workspace {

// Declaration order is the order in which a scan visits the kinds.
enum class EntityKind : std::uint8_t {
    Profile,
    Organization,
    Tag,
    Person,
    RelationshipType,
    Interaction,
    Project,
    Relationship,
    Reminder,
    Archive,
};

inline constexpr std::array<EntityKind, 10> kAllEntityKinds = {
    EntityKind::Profile, EntityKind::Organization,     EntityKind::Tag,
    EntityKind::Person,  EntityKind::RelationshipType, EntityKind::Interaction,
    EntityKind::Project, EntityKind::Relationship,     EntityKind::Reminder,
    EntityKind::Archive,
};

// "relationship_type": the JSON form, the envelope's type, the tombstone folder name.
std::string_view kind_text(EntityKind kind);
// "RelationshipType": the value name.
std::string_view kind_display_text(EntityKind kind);
// Exact, case-sensitive match of one of the ten kind texts.
std::optional<EntityKind> kind_from_text(std::string_view text);

// A reader fault: one message, no code. Callers decide what it becomes.
struct ReadError {
    std::string message;
};
template <typename T>
using ReadResult = std::expected<T, ReadError>;

// The outbox record's "kind": a JSON string holding the kind text.
json::Value kind_to_json(EntityKind kind);
ReadResult<EntityKind> read_kind(const json::Value& value);

struct EntityEnvelope {
    std::uint32_t schema_version = 1;
    json::String type;  // free text; storage compares it with the folder's kind
    Uuid id;
    std::uint64_t revision = 1;
    time::Timestamp updated_at;
    Uuid updated_by;

    bool operator==(const EntityEnvelope&) const = default;
};

// Object value with the six keys (for merging into an entity file).
json::Value envelope_to_json(const EntityEnvelope& envelope);
// Compact text with the keys in declared order (inside the outbox record).
void write_envelope(std::string& out, const EntityEnvelope& envelope);
// Reads an Object or a Record. Unknown keys are skipped; a repeated key (possible only
// in a Record) fails with "duplicate field `k`"; the first absent key in declared order
// fails with "missing field `k`".
ReadResult<EntityEnvelope> read_envelope(const json::Value& value);

struct EntityDocument {
    EntityEnvelope envelope;
    json::Object fields;              // never the six envelope keys when decoded
    std::optional<std::string> body;  // Markdown entities only

    bool operator==(const EntityDocument&) const = default;
};

struct EntityVersion {
    std::uint64_t revision = 0;
    std::string content_hash;  // SHA-256 of the stored bytes, lower-case hex

    bool operator==(const EntityVersion&) const = default;
};

void write_version(std::string& out, const EntityVersion& version);
ReadResult<EntityVersion> read_version(const json::Value& value);

struct VersionedEntity {
    EntityDocument document;
    EntityVersion version;
};

// Canonical-UUID readers: a JSON string in canonical text, nothing else.
ReadResult<Uuid> deserialize_canonical_uuid(const json::Value& value);
// JSON null gives an empty optional.
ReadResult<std::optional<Uuid>> deserialize_optional_canonical_uuid(const json::Value& value);

// Keep, set or remove one field (T = json::Value) or the body (T = std::string).
template <typename T>
struct MutationValue {
    struct Preserve {
        bool operator==(const Preserve&) const = default;
    };
    struct Set {
        T value;
        bool operator==(const Set&) const = default;
    };
    struct Remove {
        bool operator==(const Remove&) const = default;
    };
    std::variant<Preserve, Set, Remove> action;

    static MutationValue preserve() { return {Preserve{}}; }
    static MutationValue set(T value) { return {Set{std::move(value)}}; }
    static MutationValue remove() { return {Remove{}}; }
    bool is_preserve() const { return std::holds_alternative<Preserve>(action); }
    bool is_remove() const { return std::holds_alternative<Remove>(action); }
    const T* if_set() const {
        auto* s = std::get_if<Set>(&action);
        return s ? &s->value : nullptr;
    }
    bool operator==(const MutationValue&) const = default;
};

using FieldMutation = MutationValue<json::Value>;
using BodyMutation = MutationValue<std::string>;

struct EntityMutation {
    EntityEnvelope envelope;
    std::map<std::string, FieldMutation, std::less<>> fields;
    BodyMutation body = BodyMutation::preserve();

    void set_field(std::string_view name, json::Value value);
    void remove_field(std::string_view name);
    static EntityMutation from_document(const EntityDocument& document);
    // Leaves in the mutation only what changes `base` (the document it was built from):
    // a field set to the value `base` holds, a removal of what `base` lacks, and the same
    // for the body, become preserve. Written over a file that changed since `base` was
    // read, the mutation then carries no stale value of a field it never meant to touch.
    void keep_only_changes(const EntityDocument& base);
    // The document storage would write for this mutation if nothing were stored.
    EntityDocument materialize() const;

    bool operator==(const EntityMutation&) const = default;
};

// Compact JSON text: {"envelope":{...},"fields":{...},"body":{...}}
void write_mutation(std::string& out, const EntityMutation& mutation);
ReadResult<EntityMutation> read_mutation(const json::Value& value);

struct WritePrecondition {
    struct Absent {
        bool operator==(const Absent&) const = default;
    };
    struct Matches {
        EntityVersion version;
        bool operator==(const Matches&) const = default;
    };
    std::variant<Absent, Matches> condition;

    static WritePrecondition absent() { return {Absent{}}; }
    static WritePrecondition matches(EntityVersion v) { return {Matches{std::move(v)}}; }
    const EntityVersion* if_matches() const {
        auto* m = std::get_if<Matches>(&condition);
        return m ? &m->version : nullptr;
    }
    bool operator==(const WritePrecondition&) const = default;
};

void write_precondition(std::string& out, const WritePrecondition& precondition);
ReadResult<WritePrecondition> read_precondition(const json::Value& value);

// The result of one storage write of an entity file or a tombstone. Never serialised.
struct MutationOutcome {
    struct Created {
        std::filesystem::path path;
        EntityVersion version;
    };
    struct Updated {
        std::filesystem::path path;
        EntityVersion version;
    };
    struct Unchanged {
        std::filesystem::path path;
        EntityVersion version;
    };
    struct Conflict {
        std::filesystem::path path;
        std::optional<EntityVersion> current;
    };
    std::variant<Created, Updated, Unchanged, Conflict> value;
};

// The integer id the page sees: the first eight bytes big-endian, masked to 53 bits,
// 0 turned into 1.
std::uint64_t entity_numeric_id(const Uuid& id);

// ---------------------------------------------------------------------------------------
// Workspace manifest and scan results. The manifest reader and the scan live with the
// storage (core/workspace/manifest.cpp, storage_scan.cpp); these are their plain values.
// ---------------------------------------------------------------------------------------

// The content of "kithward.workspace.json".
struct WorkspaceManifest {
    std::string format;  // "kithward-workspace" for a folder that opens
    std::uint32_t format_version = 0;
    Uuid workspace_id;
    time::Timestamp created_at;
    std::optional<Uuid> created_by;

    bool operator==(const WorkspaceManifest&) const = default;
};

// Reads a parsed manifest: an Object (parse(): a repeated key already kept its last value)
// or a Record (parse_ordered(): a repeated key fails with "duplicate field `k`", and the
// message ends with " at line L column C" of the object). Keys other than the five are
// ignored; absent `created_by` or null means none. The number rules are not applied here.
ReadResult<WorkspaceManifest> read_manifest(const json::Value& value);
// The manifest as the key-sorted object that workspace creation writes; `created_at` in
// the field form ending in "+00:00", `created_by` null when none.
json::Value manifest_to_json(const WorkspaceManifest& manifest);

// How far a scan can be trusted. Only rises: Complete, then Partial, then
// TombstonesUnavailable (entities empty).
enum class ScanState : std::uint8_t {
    Complete,
    Partial,
    TombstonesUnavailable,
};

// One file or directory a scan had to pass over, and why.
struct WorkspaceDiagnostic {
    std::string relative_path;  // "/"-separated, relative to the workspace root
    std::string message;
    ErrorCode code = ErrorCode::CorruptData;

    bool operator==(const WorkspaceDiagnostic&) const = default;
};

// A number never handed out before in the process's life (never 0).
std::uint64_t new_scan_mark();

// Marks of one scan's content, for caches of what commands compute from it. A mark is a
// number handed out once in the process's life, so an equal mark means the very same
// content: the whole mark covers the entire scan, a kind's mark the documents of that kind
// (their content and their order, so a document's place among its kind's documents), a
// document's mark that one document's content (it goes with the document into later scans
// while the document stays as it was). A kind's documents may move within `entities` as a
// whole while its mark holds (another kind gained or lost a document before them): what
// is kept under a kind's mark names its documents by their place in the kind's run or by
// their addresses (a document keeps its address while it stays in the scan cache's scans,
// so equal marks of a kind mean the same documents at the same addresses), never by place in
// `entities`. 0 means unmarked, and nothing computed from an unmarked
// scan may be kept. A copy is unmarked: whoever changes a copy (the outbox overlay does) cannot
// leave a mark that no longer tells the truth. Only the scan cache marks its scans, and renews a
// mark with every change it makes.
class ScanMarks {
  public:
    ScanMarks() = default;
    ScanMarks(const ScanMarks&) noexcept {}
    ScanMarks& operator=(const ScanMarks&) noexcept {
        clear();
        return *this;
    }

    std::uint64_t whole() const { return whole_; }
    std::uint64_t of(EntityKind kind) const { return kinds_[static_cast<std::size_t>(kind)]; }
    // The mark of the document at `position` in `entities`.
    std::uint64_t of_document(std::size_t position) const {
        return position < documents_.size() ? documents_[position] : 0;
    }
    // Every document's mark, in `entities` order (empty when unmarked).
    std::span<const std::uint64_t> of_documents() const {
        return {documents_.data(), documents_.size()};
    }
    // One change of a kind's documents as the scan cache made it in place: the document at
    // `place` among the kind's documents came, went or took new content, which moved the
    // kind's mark from `from` to `to`. What is kept per kind follows these few steps instead
    // of comparing every document's mark to find them.
    struct KindStep {
        enum class Op : std::uint8_t { kInsert, kErase, kRenew };
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::uint32_t place = 0;
        Op op = Op::kRenew;
        bool operator==(const KindStep&) const = default;
    };
    // The steps that took `kind` from its mark `earlier` to its mark now, in order (none
    // when `earlier` is the mark now); nothing when they are not all kept: the scan was
    // assembled afresh since, or more steps came than are kept.
    std::optional<std::span<const KindStep>> steps_since(EntityKind kind,
                                                         std::uint64_t earlier) const;

    // New marks for every kind and the whole; the documents' marks as given, one per
    // document in `entities` order. No step is kept across it.
    void renew_all(TwoEndedArray<std::uint64_t> documents);
    // The document at `position`, of `kind` and at `place` among that kind's documents,
    // changed: new marks for it, its kind and the whole. Answers the document's new mark.
    std::uint64_t renew(EntityKind kind, std::size_t position, std::size_t place);
    // A document of `kind` with mark `mark` came into `entities` at `position` (`place`
    // among its kind's documents), or the one at `position` left: new marks for the kind
    // and the whole; the other documents keep theirs.
    void insert(EntityKind kind, std::size_t position, std::size_t place, std::uint64_t mark);
    void erase(EntityKind kind, std::size_t position, std::size_t place);

  private:
    // A new mark for `kind` and the whole, with the step that gave it.
    void step(EntityKind kind, std::size_t place, KindStep::Op op);
    void clear() {
        whole_ = 0;
        kinds_.fill(0);
        documents_.clear();
        for (auto& steps : steps_)
            steps.clear();
    }

    std::uint64_t whole_ = 0;
    std::array<std::uint64_t, kAllEntityKinds.size()> kinds_{};
    // Beside `entities` and changed with it, so as it is: a document that comes or goes
    // moves the marks on the shorter side of it.
    TwoEndedArray<std::uint64_t> documents_;
    // Each kind's latest steps, oldest first, each from the mark the one before it gave.
    std::array<std::vector<KindStep>, kAllEntityKinds.size()> steps_;
};

struct WorkspaceScan {
    StableArray<EntityDocument> entities;          // by type text bytes, then id bytes
    std::vector<WorkspaceDiagnostic> diagnostics;  // by relative_path, then message
    ScanState scan_state = ScanState::Complete;
    ScanMarks marks;
};

}  // namespace kithward_core::workspace
