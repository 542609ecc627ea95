// Small builders shared by the storage tests: envelopes, mutations, encoded entity files
// and outcome accessors.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/codec.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/types.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_test {

namespace fs = std::filesystem;
namespace ws = kithward_core::workspace;
namespace json = kithward_core::json;
using kithward_core::ErrorCode;
using kithward_core::Uuid;
using ws::EntityKind;
using ws::MutationOutcome;
using ws::WorkspaceStorage;
using ws::WritePrecondition;

// Test helpers build the inputs the storage tests write and the outputs they compare against. They
// provide envelopes with a fixed writer and time, field mutations, entity files encoded by the
// storage's own codec, and tombstone files in the seven-key layout the storage writes. Fixture
// opens a WorkspaceStorage on a fresh TempWorkspace, and outcome_as and outcome_name read the
// MutationOutcome variant a write returns.
inline Uuid uuid(std::string_view text) {
    return *Uuid::parse(text);
}

// Every envelope and tombstone built here names this writer, so building the same thing twice
// gives identical bytes.
inline const Uuid kWriter = uuid("7b1d2c4e-0000-4000-8000-000000000001");

// Schema version and timestamp are fixed, so two envelopes differ only in kind, id and revision.
inline ws::EntityEnvelope envelope(ws::EntityKind kind, const Uuid& id,
                                   std::uint64_t revision = 1) {
    ws::EntityEnvelope e;
    e.schema_version = 1;
    e.type = std::string(ws::kind_text(kind));
    e.id = id;
    e.revision = revision;
    e.updated_at = kithward_core::time::Timestamp{1714552200, 0};
    e.updated_by = kWriter;
    return e;
}

// A mutation that sets `fields` (and the body, for Markdown kinds, when given).
inline ws::EntityMutation mutation(
    ws::EntityKind kind, const Uuid& id, std::uint64_t revision,
    std::initializer_list<std::pair<std::string, json::Value>> fields,
    std::optional<std::string> body = std::nullopt) {
    ws::EntityMutation m;
    m.envelope = envelope(kind, id, revision);
    for (const auto& [name, value] : fields)
        m.set_field(name, value);
    // Without a body argument the body is left unset, and ApplyEntityMutation shows an unset body
    // keeps the stored one.
    if (body)
        m.body = ws::BodyMutation::set(*body);
    return m;
}

// Keeps the number's text exactly as given, so tests can supply texts the parser would refuse,
// such as leading zeros or 1e400.
inline json::Value number(std::string text) {
    return json::Value(json::Number::from_text(std::move(text)));
}

// The bytes of an entity file as the codec writes them.
inline std::string entity_file(ws::EntityKind kind, const ws::EntityDocument& document) {
    std::string name = ws::entity_relative_path(kind, document.envelope.id);
    auto bytes = ws::encode_document(name, document);
    // An encoding failure is recorded as a test failure and yields an empty string, so the calling
    // test keeps running.
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message);
    return bytes ? *bytes : std::string();
}

inline std::string entity_file(ws::EntityKind kind, const Uuid& id, std::string_view name,
                               std::uint64_t revision = 1) {
    ws::EntityDocument document;
    document.envelope = envelope(kind, id, revision);
    document.fields.emplace("name", std::string(name));
    // Only Markdown kinds get a body, and it is empty; JSON kinds are encoded without one.
    if (ws::entity_directory(kind).extension == "md")
        document.body = "";
    return entity_file(kind, document);
}

inline std::string tombstone_file(std::string_view kind, const Uuid& id,
                                  std::uint64_t revision = 1) {
    json::Object o;
    o.emplace("entity_type", std::string(kind));
    o.emplace("id", id.to_string());
    o.emplace("revision", revision);
    o.emplace("schema_version", 1);
    o.emplace("type", "tombstone");
    // This is the same time as first_time in the tombstone tests, so write_tombstone with that
    // time, revision 1 and kWriter reproduces these bytes.
    o.emplace("updated_at", "2024-05-01T08:30:00Z");
    o.emplace("updated_by", kWriter.to_string());
    // Pretty printing plus a final newline is the layout the storage writes, as the literal in the
    // Lifecycle test shows.
    return json::to_pretty_string(json::Value(std::move(o))) + "\n";
}

inline std::string tombstone_path(std::string_view kind, const Uuid& id) {
    return std::string("system/tombstones/") + std::string(kind) + "/" + id.to_string() + ".json";
}

// Returns nullptr when the write failed, which also records a test failure. It returns nullptr too
// when the outcome is another alternative, which records nothing, so callers must assert on the
// pointer.
template <typename T>
const T* outcome_as(const kithward_core::Result<ws::MutationOutcome>& result) {
    if (!result) {
        ADD_FAILURE() << "write failed: " << result.error().message;
        return nullptr;
    }
    return std::get_if<T>(&result->value);
}

inline const char* outcome_name(const ws::MutationOutcome& outcome) {
    // The names follow the order of the variant's alternatives, the same order the tests' index
    // constants 0 to 3 use.
    static constexpr const char* kNames[] = {"Created", "Updated", "Unchanged", "Conflict"};
    return kNames[outcome.value.index()];
}

// The largest integer a JSON number keeps exactly.
inline constexpr std::uint64_t kMaxSafe = 9007199254740991ull;

// A storage opened on a fresh temporary workspace, and the workspace's canonical root.
struct Fixture {
    // Members are initialised in declaration order, so the workspace exists before storage opens
    // it and before root is resolved.
    TempWorkspace workspace;
    ws::WorkspaceStorage storage = *ws::WorkspaceStorage::open(workspace.root());
    // Resolved with canonical, because tests join relative paths to this form to predict the paths
    // that outcomes report.
    std::filesystem::path root = std::filesystem::canonical(workspace.root());
};

inline std::size_t count_files(const std::filesystem::path& directory) {
    std::size_t n = 0;
    // Because an error code is passed, a missing directory ends the iteration at once, so the
    // count is 0 and nothing is thrown.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        // Only entries that are not directories are counted, so a leftover temporary file next to
        // an entity raises the count.
        if (!it->is_directory())
            ++n;
    }
    return n;
}

}  // namespace kithward_test
