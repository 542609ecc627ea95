// What the workspace service tests share: queued operations as the commands make them,
// readers of scans, outcomes and outbox rows, an outage of the folder, and the fixture that
// opens a service on a temporary workspace with a cache file beside it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/services/workspace_service.hpp"
#include "core/workspace/creation.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_core::services::workspace_service::workspace_service_test {

// Short names for the tests, which take this namespace in with one using-directive.
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using outbox_service::PendingMutation;
using repositories::cache::PendingOperation;
using repositories::cache::WorkspaceCache;
using workspace::EntityDocument;
using workspace::EntityKind;
using workspace::EntityMutation;
using workspace::EntityVersion;
using workspace::MutationOutcome;
using workspace::WritePrecondition;

inline const Uuid kWriter = *Uuid::parse("0b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0");
inline const std::string kNotConnected = "Workspace 未连接。";
inline const std::string kConflict = "待提交操作与当前 Workspace 版本冲突。";

// A new person as the person commands create one: a fresh id, revision 1, "name",
// "importance" 3 and the empty body.
inline QueuedWorkspaceOperation create_person(std::string name) {
    EntityMutation mutation;
    mutation.envelope.schema_version = 1;
    mutation.envelope.type = "person";
    mutation.envelope.id = Uuid::new_v4();
    mutation.envelope.revision = 1;
    mutation.envelope.updated_at = time::now();
    mutation.envelope.updated_by = kWriter;
    mutation.set_field("name", json::Value(std::move(name)));
    mutation.set_field("importance", json::Value(3));
    mutation.body = workspace::BodyMutation::set(std::string());
    return {QueuedWorkspaceOperation::WriteEntity{EntityKind::Person, std::move(mutation),
                                                  WritePrecondition::absent()}};
}

inline EntityMutation mutation_of(std::string type, const Uuid& id, std::uint64_t revision,
                                  std::string name) {
    EntityMutation m;
    m.envelope.type = std::move(type);
    m.envelope.id = id;
    m.envelope.revision = revision;
    m.envelope.updated_at = time::now();
    m.envelope.updated_by = kWriter;
    m.set_field("name", json::Value(std::move(name)));
    return m;
}

inline QueuedWorkspaceOperation write_of(
    EntityKind kind, EntityMutation mutation,
    WritePrecondition precondition = WritePrecondition::absent()) {
    return {
        QueuedWorkspaceOperation::WriteEntity{kind, std::move(mutation), std::move(precondition)}};
}

inline QueuedWorkspaceOperation tombstone_of(EntityKind kind, const Uuid& id) {
    return {QueuedWorkspaceOperation::WriteTombstone{kind, id, 1, time::now(), kWriter,
                                                     WritePrecondition::absent()}};
}

inline const Uuid& id_of(const QueuedWorkspaceOperation& operation) {
    return std::get<QueuedWorkspaceOperation::WriteEntity>(operation.value).mutation.envelope.id;
}

inline std::string person_file(const Uuid& id) {
    return "people/" + id.to_string() + ".md";
}

inline std::vector<std::string> names(const workspace::WorkspaceScan& scan) {
    std::vector<std::string> out;
    for (const EntityDocument& document : scan.entities) {
        auto it = document.fields.find("name");
        out.push_back(it != document.fields.end() && it->second.if_string()
                          ? it->second.if_string()->str()
                          : "?");
    }
    return out;
}

inline std::vector<std::string> operation_ids(const std::vector<PendingOperation>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(row.operation_id);
    }
    return out;
}

inline MutationOutcome applied(const Result<DurableMutationOutcome>& outcome) {
    const MutationOutcome kNone{MutationOutcome::Conflict{"", std::nullopt}};
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
    if (!outcome) {
        return kNone;
    }
    const auto* a = std::get_if<DurableMutationOutcome::Applied>(&outcome->value);
    EXPECT_NE(a, nullptr) << "queued instead of applied";
    return a ? a->outcome : kNone;
}

inline std::string queued(const Result<DurableMutationOutcome>& outcome) {
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
    if (!outcome) {
        return "";
    }
    const auto* q = std::get_if<DurableMutationOutcome::Queued>(&outcome->value);
    EXPECT_NE(q, nullptr) << "applied instead of queued";
    return q ? q->operation_id : "";
}

// Takes a workspace folder away (moved aside, or moved aside and replaced by a plain file)
// and brings it back when asked or when dropped, so the fixture can clean up.
class Outage {
  public:
    enum class Kind { MovedAway, ReplacedByFile };

    Outage(const fs::path& root, Kind kind) : root_(root), aside_(root.string() + ".aside") {
        fs::rename(root_, aside_);
        if (kind == Kind::ReplacedByFile) {
            std::FILE* f = std::fopen(root_.c_str(), "w");
            std::fputs("not a folder", f);
            std::fclose(f);
        }
    }
    ~Outage() { end(); }
    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        std::error_code ec;
        fs::remove(root_, ec);
        fs::rename(aside_, root_);
    }

  private:
    fs::path root_;
    fs::path aside_;
    bool ended_ = false;
};

class WorkspaceServiceTest : public ::testing::Test {
  protected:
    fs::path cache_path() const { return cache_dir_.root() / "cache" / "workspace-cache.sqlite3"; }

    WorkspaceInfo open(const WorkspaceService& service, const kithward_test::TempWorkspace& ws) {
        auto info = service.open_with_cache(ws.root(), cache_path());
        EXPECT_TRUE(info.has_value()) << info.error().message;
        return info.value_or(WorkspaceInfo{});
    }

    // Opens `second`, then ws_, each given one person of its own on the way: ws_ stays open.
    void open_both(const WorkspaceService& service, const kithward_test::TempWorkspace& second,
                   const char* second_person, const char* first_person) {
        open(service, second);
        applied(service.write_workspace_operation(create_person(second_person)));
        open(service, ws_);
        applied(service.write_workspace_operation(create_person(first_person)));
    }

    std::vector<std::string> pending_ids(const WorkspaceService& service) {
        auto rows = service.pending_operations();
        EXPECT_TRUE(rows.has_value()) << rows.error().message;
        return rows ? operation_ids(*rows) : std::vector<std::string>{};
    }

    kithward_test::TempWorkspace ws_;
    kithward_test::TempWorkspace cache_dir_{kithward_test::TempWorkspace::Manifest::None};
};

}  // namespace kithward_core::services::workspace_service::workspace_service_test
