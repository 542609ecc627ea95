// Every read command's reply as the bridge sends it, on a small generated workspace, byte
// for byte against its recording in tests/app/shell/replies/: key order, escapes, numbers
// and the ASCII form of the page stay exactly as they were while the way replies are
// written changes. The workspace comes from the benchmarks' generator (same size and seed,
// same files) and every date in it lies before 2025, so a recording holds on any later day.
// Replies that count days up to today cannot be recorded; for those the test checks that
// the bytes are the compact ASCII writing of their own value.
// With KITHWARD_RECORD_REPLIES=1 the test writes the recordings instead of comparing.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/commands/registry.hpp"
#include "app/commands/workspace.hpp"
#include "app/dispatch/ascii_json.hpp"
#include "app/shell/application.hpp"
#include "app/shell/http_bridge.hpp"
#include "app/shell/plugins.hpp"
#include "bench/generate_workspace.hpp"
#include "core/json.hpp"
#include "tests/app/app_env.hpp"
#include "tests/app/shell/asset_files.hpp"
#include "tests/app/shell/shell_env.hpp"

namespace {

namespace json = kithward_core::json;
using kithward_lib::dispatch::Dispatcher;
using kithward_lib::shell::Application;
using kithward_lib::shell::EventHub;
using kithward_lib::shell::HttpBridge;

std::filesystem::path recordings() {
    return std::filesystem::path(KITHWARD_SOURCE_DIR) / "tests/app/shell/replies";
}

bool recording() {
    const char* value = std::getenv("KITHWARD_RECORD_REPLIES");
    return value != nullptr && std::string_view(value) == "1";
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every kind of entity, a few of each, references among them, Chinese and English texts.
kithward_bench::WorkspaceSize tiny() {
    kithward_bench::WorkspaceSize size;
    size.persons = 24;
    size.organizations = 4;
    size.tags = 6;
    size.relationship_types = 4;
    size.relationships = 30;
    size.interactions = 80;
    size.reminders = 16;
    size.projects = 3;
    size.archives = 3;
    size.tombstones = 2;
    return size;
}

class ReplyBytesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::filesystem::path root = folders_.place("generated");
        auto written = kithward_bench::generate_workspace(root, tiny());
        ASSERT_TRUE(written.has_value()) << written.error().message;
        state_ = folders_.make_state();
        auto opened =
            kithward_lib::commands::workspace::open_workspace_blocking(root.string(), *state_);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        ASSERT_TRUE(kithward_lib::commands::registry::register_commands(commands_));
        Dispatcher plugins = kithward_lib::shell::shell_command_table();
        kithward_lib::shell::add_browser_plugins(plugins);
        plugins_ = std::move(plugins);
        app_ = std::make_unique<Application>(*state_, commands_, grant_, plugins_, events_);
        loop_ = std::thread([this] { app_->run_commands(); });
        bridge_ = std::make_unique<HttpBridge>(*app_, files_.table(),
                                               kithward_lib::shell::new_token(), nullptr);
        auto port = bridge_->start(0);
        ASSERT_TRUE(port) << port.error();
        port_ = *port;
    }
    void TearDown() override {
        if (bridge_)
            bridge_->stop();
        if (app_) {
            app_->stop();
            loop_.join();
        }
    }

    // The reply's bytes as the bridge sent them.
    std::string call(std::string_view command, std::string_view arguments) {
        httplib::Client client("127.0.0.1", port_);
        client.set_decompress(false);
        client.set_read_timeout(30, 0);
        const std::string body =
            R"({"cmd":")" + std::string(command) + R"(","args":)" + std::string(arguments) + "}";
        auto result = client.Post("/__shell/invoke", {{"X-Kithward-Token", bridge_->token()}}, body,
                                  "application/json");
        EXPECT_TRUE(result) << command;
        return result ? result->body : std::string();
    }

    // The "id" of the first element of a list reply (an array, or an object's "items").
    std::string first_id(std::string_view command) {
        auto reply = json::parse(call(command, R"({"query":{}})"));
        EXPECT_TRUE(reply) << command;
        const json::Value* value = reply ? reply->find("value") : nullptr;
        if (value != nullptr && value->find("items") != nullptr)
            value = value->find("items");
        const json::Array* items = value != nullptr ? value->if_array() : nullptr;
        EXPECT_TRUE(items != nullptr && !items->empty()) << command;
        if (items == nullptr || items->empty() || items->front().find("id") == nullptr)
            return "0";
        return json::to_string(*items->front().find("id"));
    }

    kithward_test::UserFolders folders_;
    std::unique_ptr<kithward_lib::AppState> state_;
    kithward_test::Files files_{{"/index.html", "<!doctype html>"}};
    kithward_lib::shell::grant::Grant grant_ = kithward_test::builtin_grant();
    Dispatcher commands_;
    Dispatcher plugins_;
    std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
    std::unique_ptr<Application> app_;
    std::thread loop_;
    std::unique_ptr<HttpBridge> bridge_;
    int port_ = 0;
};

TEST_F(ReplyBytesTest, EveryReadAnswersItsRecordedBytes) {
    const std::string person = first_id("list_persons");
    const std::string organization = first_id("list_organizations");
    const std::string tag = first_id("list_tags");
    const std::string project = first_id("list_projects");
    const std::string archive = first_id("list_archives");
    struct Read {
        std::string name;  // also the recording's file name
        std::string command;
        std::string arguments;
        bool counts_days = false;  // the reply depends on today's date
    };
    const std::vector<Read> reads = {
        {"list_persons", "list_persons", R"({"query":{}})"},
        {"list_persons_page", "list_persons", R"({"query":{"limit":5,"offset":3}})"},
        {"get_person", "get_person", R"({"id":)" + person + "}"},
        {"get_person_profile", "get_person_profile", R"({"id":)" + person + "}"},
        {"list_person_relationships", "list_person_relationships",
         R"({"personId":)" + person + "}"},
        {"get_owner_profile", "get_owner_profile", "{}"},
        {"list_organizations", "list_organizations", R"({"query":{}})"},
        {"get_organization", "get_organization", R"({"id":)" + organization + "}"},
        {"get_organization_profile", "get_organization_profile", R"({"id":)" + organization + "}"},
        {"list_relationships", "list_relationships", "{}"},
        {"list_relationships_of_person", "list_relationships", R"({"personId":)" + person + "}"},
        {"list_relationship_types", "list_relationship_types", R"({"query":{}})"},
        {"list_tags", "list_tags", R"({"query":{}})"},
        {"get_tag_profile", "get_tag_profile", R"({"id":)" + tag + "}"},
        {"get_network_stats", "get_network_stats", "{}"},
        {"get_bridge_people", "get_bridge_people", "{}"},
        {"list_interactions", "list_interactions", R"({"query":{}})"},
        {"list_interactions_by_person", "list_interactions",
         R"({"query":{"person_id":)" + person + "}}"},
        {"list_interactions_by_project", "list_interactions",
         R"({"query":{"project_id":)" + project + "}}"},
        {"list_reminders", "list_reminders", R"({"query":{}})"},
        {"list_today_reminders", "list_today_reminders", "{}"},
        {"list_overdue_reminders", "list_overdue_reminders", "{}"},
        {"get_graph", "get_graph", "{}"},
        {"get_ego_graph_1", "get_ego_graph", R"({"nodeId":"person-)" + person + R"(","depth":1})"},
        {"get_ego_graph_2", "get_ego_graph", R"({"nodeId":"person-)" + person + R"(","depth":2})"},
        {"get_ego_graph_missing", "get_ego_graph", R"({"nodeId":"person-0","depth":1})"},
        {"list_archives", "list_archives", R"({"query":{}})"},
        {"get_archive", "get_archive", R"({"id":)" + archive + "}"},
        {"list_projects", "list_projects", R"({"query":{}})"},
        {"get_project", "get_project", R"({"id":)" + project + "}"},
        {"get_project_profile", "get_project_profile", R"({"id":)" + project + "}"},
        {"get_project_graph", "get_project_graph", R"({"id":)" + project + "}"},
        {"list_project_reminders", "list_project_reminders", R"({"id":)" + project + "}"},
        {"get_pending_operations", "get_pending_operations", "{}"},
        {"get_mood_stats", "get_mood_stats", "{}"},
        {"get_today_overview", "get_today_overview", "{}", true},
        {"get_streak", "get_streak", "{}", true},
        {"get_heatmap", "get_heatmap", "{}", true},
        {"get_insights", "get_insights", "{}", true},
        {"get_achievements", "get_achievements", "{}", true},
    };
    if (recording())
        std::filesystem::create_directories(recordings());
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        const std::string bytes = call(read.command, read.arguments);
        ASSERT_TRUE(bytes.starts_with(R"({"ok":)")) << bytes.substr(0, 200);
        if (read.counts_days) {
            auto value = json::parse_ordered(bytes);
            ASSERT_TRUE(value) << bytes.substr(0, 200);
            const std::string written = json::to_string(*value);
            std::string ascii;
            kithward_lib::dispatch::append_ascii(ascii, written);
            EXPECT_EQ(bytes, ascii);
            continue;
        }
        const std::filesystem::path file = recordings() / (read.name + ".json");
        if (recording()) {
            std::ofstream(file, std::ios::binary) << bytes;
            continue;
        }
        const std::optional<std::string> recorded = read_file(file);
        ASSERT_TRUE(recorded) << "no recording " << file;
        // The first difference, with a little context, says more than two long texts.
        if (bytes != *recorded) {
            std::size_t at = 0;
            while (at < bytes.size() && at < recorded->size() && bytes[at] == (*recorded)[at])
                ++at;
            const std::size_t from = at < 60 ? 0 : at - 60;
            ADD_FAILURE() << "differs at byte " << at << " of " << bytes.size() << " (recorded "
                          << recorded->size() << ")\n  sent:     " << bytes.substr(from, 160)
                          << "\n  recorded: " << recorded->substr(from, 160);
        }
    }
}

}  // namespace
