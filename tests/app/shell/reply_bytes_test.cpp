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
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/commands/registry.hpp"
#include "app/commands/shared/common.hpp"
#include "app/commands/workspace/workspace.hpp"
#include "app/dispatch/ascii_json.hpp"
#include "app/shell/application.hpp"
#include "app/shell/http_bridge.hpp"
#include "app/shell/plugins.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "testkit/generate_workspace.hpp"
#include "tests/app/app_env.hpp"
#include "tests/app/shell/asset_files.hpp"
#include "tests/app/shell/shell_env.hpp"
#include "tests/app/shell/shell_names.hpp"

namespace {

using namespace kithward_test::shell_names;
using kithward_lib::shell::HttpBridge;

// Recordings are read from and written to the source tree named by KITHWARD_SOURCE_DIR rather than
// the build folder, so a recording run updates the files kept beside the tests.
std::filesystem::path recordings() {
    return std::filesystem::path(KITHWARD_SOURCE_DIR) / "tests/app/shell/replies";
}

// Only the exact value 1 turns recording on; an unset variable or any other value, even true,
// leaves the test comparing.
bool recording() {
    const char* value = std::getenv("KITHWARD_RECORD_REPLIES");
    return value != nullptr && std::string_view(value) == "1";
}

// Binary mode keeps the bytes exact, with no newline translation; a file that cannot be opened
// yields nullopt, which compare_with_recording reports as a missing recording.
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
    // Small counts keep the run short; changing any of them, or the seed given to the generator,
    // changes the generated files and with them every recording, which then has to be written
    // again with KITHWARD_RECORD_REPLIES=1.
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

// Runs the stack as the page reaches it: SetUp generates a workspace in a temporary folder, opens
// it, registers every command, runs the application's command loop on a thread of its own and
// starts the HTTP bridge on a free local port; each test then posts calls to the bridge. The reply
// bytes therefore include the bridge's own writing of the envelope around each command's value.
class ReplyBytesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = folders_.place("generated");
        // The generator writes into this folder with a fixed seed and a fixed end timestamp, so
        // the files, and with them every UUID, id and text the recordings hold, are the same on
        // each run.
        const std::filesystem::path& root = root_;
        // Contacts up to 2025-01-01, not to the day the test runs.
        auto written = kithward_bench::generate_workspace(
            root, tiny(), 20240501, kithward_core::time::Timestamp{1735689600, 0});
        // A failed ASSERT ends SetUp here, leaving app_ and bridge_ unset, which TearDown checks
        // before using them.
        ASSERT_TRUE(written.has_value()) << written.error().message;
        // The state is made after the files exist, and the workspace is opened in it
        // synchronously, so the very first call already sees the generated data.
        state_ = folders_.make_state();
        auto opened =
            kithward_lib::commands::workspace::open_workspace_blocking(root.string(), *state_);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        // Every command of the program is registered, so each name in the tables below reaches its
        // handler and only an unknown name reaches none.
        ASSERT_TRUE(kithward_lib::commands::registry::register_commands(commands_));
        // The shell's own table plus the browser plugins is complete in plugins_ before the
        // Application is built with it.
        Dispatcher plugins = kithward_lib::shell::shell_command_table();
        kithward_lib::shell::add_browser_plugins(plugins);
        plugins_ = std::move(plugins);
        app_ = std::make_unique<Application>(*state_, commands_, grant_, plugins_, events_);
        // run_commands blocks until the application stops, so it runs on loop_; TearDown stops the
        // application and then joins this thread.
        loop_ = std::thread([this] { app_->run_commands(); });
        // A fresh token is made for each test, and call sends it in the X-Kithward-Token header
        // with every request.
        bridge_ = std::make_unique<HttpBridge>(*app_, files_.table(),
                                               kithward_lib::shell::new_token().value(), nullptr);
        // Port 0 lets the system pick a free port; start answers the port it bound, or an error
        // that ends SetUp.
        auto port = bridge_->start(0);
        ASSERT_TRUE(port) << port.error().message;
        port_ = *port;
    }
    void TearDown() override {
        // The bridge stops first so that no request reaches the application after its command loop
        // has ended; each part is checked because an early ASSERT in SetUp can leave it unset.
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
        // Decompression is off so the body is taken exactly as the bridge sent it, without the
        // client decoding it first.
        client.set_decompress(false);
        // A 30 s read timeout bounds each call, so a stuck command fails this call instead of
        // hanging the run.
        client.set_read_timeout(30, 0);
        // The arguments go in as raw text, not escaped, so each table row's text is exactly what
        // the bridge parses, malformed rows included.
        const std::string body =
            R"({"cmd":")" + std::string(command) + R"(","args":)" + std::string(arguments) + "}";
        auto result = client.Post("/__shell/invoke", {{"X-Kithward-Token", bridge_->token()}}, body,
                                  "application/json");
        // A failed request gives an empty body, which the callers' starts_with check then reports
        // as well.
        EXPECT_TRUE(result) << command;
        return result ? result->body : std::string();
    }

    // The "id" of the first element of a list reply (an array, or an object's "items").
    std::string first_id(std::string_view command) {
        // Every list command is asked with an empty query, its default listing.
        auto reply = json::parse(call(command, R"({"query":{}})"));
        EXPECT_TRUE(reply) << command;
        const json::Value* value = reply ? reply->find("value") : nullptr;
        // List replies come in two shapes, a bare array or an object whose items member holds the
        // array; this takes the array from either.
        if (value != nullptr && value->find("items") != nullptr)
            value = value->find("items");
        const json::Array* items = value != nullptr ? value->if_array() : nullptr;
        EXPECT_TRUE(items != nullptr && !items->empty()) << command;
        // With no first element or no id the EXPECT above has already failed; answering "0" lets
        // the remaining calls run and be refused instead of stopping the test here.
        if (items == nullptr || items->empty() || items->front().find("id") == nullptr)
            return "0";
        // The id is written back as JSON text, digits for a number, ready to be spliced into
        // argument texts.
        return json::to_string(*items->front().find("id"));
    }

    // Compares `bytes` with the recording `file`, or writes it when recording.
    void compare_with_recording(const std::filesystem::path& file, const std::string& bytes) {
        // In recording mode the bytes are written, parent folders made first, and nothing is
        // compared, so every call passes on that run.
        if (recording()) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << bytes;
            return;
        }
        const std::optional<std::string> recorded = read_file(file);
        ASSERT_TRUE(recorded) << "no recording " << file;
        // The first difference, with a little context, says more than two long texts.
        if (bytes != *recorded) {
            // at stops at the first differing byte, or at the shorter length when one text is a
            // prefix of the other.
            std::size_t at = 0;
            while (at < bytes.size() && at < recorded->size() && bytes[at] == (*recorded)[at])
                ++at;
            // Context starts 60 bytes before the difference, clamped at 0, and 160 bytes are shown
            // from there: a difference at byte 200 shows bytes 140 to 299 of each text.
            const std::size_t from = at < 60 ? 0 : at - 60;
            ADD_FAILURE() << "differs at byte " << at << " of " << bytes.size() << " (recorded "
                          << recorded->size() << ")\n  sent:     " << bytes.substr(from, 160)
                          << "\n  recorded: " << recorded->substr(from, 160);
        }
    }

    std::filesystem::path root_;
    kithward_test::UserFolders folders_;
    std::unique_ptr<kithward_lib::AppState> state_;
    // The bridge is given a file table holding only an index page; these tests use only its invoke
    // route.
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
    // The ids of the first generated entities are read through the bridge before the calls that
    // need them; with the fixed workspace they are the same on every run.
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
        {"get_graph_compact", "get_graph", R"({"form":"compact"})"},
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
    // The folder is made once up front; compare_with_recording also makes each file's parent
    // folders itself.
    if (recording())
        std::filesystem::create_directories(recordings());
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        const std::string bytes = call(read.command, read.arguments);
        // Every reply is an envelope whose first key is ok; a body that starts otherwise is
        // reported with its first 200 bytes.
        ASSERT_TRUE(bytes.starts_with(R"({"ok":)")) << bytes.substr(0, 200);
        if (read.counts_days) {
            // parse_ordered keeps the key order, to_string writes compactly and append_ascii gives
            // the ASCII form, so equal bytes mean the bridge sent exactly that writing of its own
            // value, whatever today's date made the value.
            auto value = json::parse_ordered(bytes);
            ASSERT_TRUE(value) << bytes.substr(0, 200);
            const std::string written = json::to_string(*value);
            std::string ascii;
            kithward_lib::dispatch::append_ascii(ascii, written);
            EXPECT_EQ(bytes, ascii);
            continue;
        }
        // The read's name is also its recording's file name.
        compare_with_recording(recordings() / (read.name + ".json"), bytes);
    }
}

// What a reply holds that differs from run to run, replaced by names that keep the shape:
// the identifiers of entities created during the run (their UUID and the number derived
// from it, named in the order they first appear; a number of ten digits or more that is no
// generated entity's is such an identifier), timestamps of the run's own day, and the
// test's temporary folders. Everything else, keys, their order and escapes included, stays.
class Masks {
  public:
    // The constructor scans every regular file under the generated workspace for UUIDs; these, and
    // the numbers local_id derives from them, are the same on each run and are left as they are in
    // replies.
    Masks(const std::filesystem::path& root, const std::filesystem::path& home)
        : root_(root.string()), home_(home.string()) {
        // The generated workspace's identifiers are the same on every run.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            // A file that cannot be read counts as empty.
            const std::string text = read_file(entry.path()).value_or("");
            for (std::sregex_iterator it(text.begin(), text.end(), uuid()), end; it != end; ++it)
                known_.insert(it->str());
        }
        // Derived numbers are kept as decimal text so they compare directly with the digits the
        // number pattern matches.
        for (const std::string& text : known_) {
            if (auto parsed = kithward_core::Uuid::parse(text))
                known_numbers_.insert(
                    std::to_string(kithward_lib::commands::common::local_id(*parsed)));
        }
    }

    // The entity numbered `number` is called `name` in the recordings (its UUID too).
    void name(const std::string& number, const std::string& name) {
        // named_ lets apply give the UUID whose local_id is this number the same name, and
        // numbers_ makes apply replace the bare number with <name-id>: a tag kept as T shows as
        // <T> and <T-id>.
        named_.emplace(number, name);
        numbers_.emplace_back(number, name);
    }

    // Masking goes in a fixed order: UUIDs first, so their hex digits are gone before any number
    // pass; then the numbers of labelled entities; then any other long number; then present-day
    // dates; last the two folders. labels_, numbers_ and unnamed_ outlive the call, so an entity
    // keeps its label in every later reply.
    std::string apply(std::string bytes) {
        for (std::sregex_iterator it(bytes.begin(), bytes.end(), uuid()), end; it != end; ++it) {
            const std::string text = it->str();
            // Generated UUIDs stay, and one labelled in an earlier reply needs no new label.
            if (known_.contains(text) || labels_.contains(text))
                continue;
            auto parsed = kithward_core::Uuid::parse(text);
            const std::string number =
                parsed ? std::to_string(kithward_lib::commands::common::local_id(*parsed)) : "";
            // A UUID whose derived number was kept by a step takes that step's name.
            if (auto named = named_.find(number); named != named_.end()) {
                labels_.emplace(text, named->second);
                continue;
            }
            // Other UUIDs are numbered by the count of labels so far, named ones included: with
            // <T> and <O> already given, the next unknown UUID becomes fresh-3.
            const std::string label = "fresh-" + std::to_string(labels_.size() + 1);
            labels_.emplace(text, label);
            // Only a UUID that parses has a number to mask alongside it.
            if (parsed)
                numbers_.emplace_back(number, label);
        }
        // The loop runs over the whole map, so every UUID labelled in any earlier reply is
        // replaced here too.
        for (const auto& [text, label] : labels_)
            replace_all(bytes, text, "<" + label + ">");
        // replace_number replaces only whole numbers, so digits that are part of a longer run are
        // left for the long-number pass below.
        for (const auto& [number, label] : numbers_)
            replace_number(bytes, number, "<" + label + "-id>");
        // Numbers of entities whose UUID the replies never showed.
        std::string masked;
        std::size_t from = 0;
        // The result is built piece by piece: the text before each match's digits is copied,
        // delimiter included, and then the digits are either kept or replaced.
        for (std::sregex_iterator it(bytes.begin(), bytes.end(), long_number()), end; it != end;
             ++it) {
            const std::string number = (*it)[2].str();
            // position(2) is where the digits start, after the delimiter matched by group 1, so
            // the delimiter is copied unchanged.
            masked.append(bytes, from, static_cast<std::size_t>(it->position(2)) - from);
            from = static_cast<std::size_t>(it->position(2)) + number.size();
            // A generated entity's number is the same on each run and stays.
            if (known_numbers_.contains(number)) {
                masked += number;
                continue;
            }
            // emplace leaves an existing entry alone, so a number seen before keeps its index; new
            // numbers get 1, 2, 3 in the order they first appear across all replies of the run.
            auto [label, added] = unnamed_.emplace(number, unnamed_.size() + 1);
            masked += "<number-" + std::to_string(label->second) + ">";
        }
        masked.append(bytes, from);
        bytes = std::move(masked);
        // Any date later than those of the generated workspace, with its time and zone when
        // present, becomes <now>.
        bytes = std::regex_replace(bytes, today(), "<now>");
        // home is root's parent, so root is replaced first; the other order would leave
        // <home>/generated where <root> belongs.
        replace_all(bytes, root_, "<root>");
        replace_all(bytes, home_, "<home>");
        return bytes;
    }

  private:
    // Each pattern is built once, on first use, and shared by every later call.
    static const std::regex& uuid() {
        static const std::regex pattern(
            "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
        return pattern;
    }
    static const std::regex& long_number() {
        // Matches ten or more digits right after a colon, comma or [ and directly followed by a
        // comma, ] or }: a whole JSON number in a member or element position. The lookahead leaves
        // the closing comma unconsumed, so it can open the next match in a list of such numbers.
        static const std::regex pattern("([:,\\[])([0-9]{10,})(?=[,\\]}])");
        return pattern;
    }
    // Every date of the generated workspace and of the calls lies before 2025.
    static const std::regex& today() {
        // A date whose year is later than any in the generated workspace, optionally with a T time
        // and a Z or numeric zone after it.
        static const std::regex pattern(
            "20(2[5-9]|[3-9][0-9])-[0-9]{2}-[0-9]{2}(T[0-9:.]+(Z|[+-][0-9]{2}:[0-9]{2})?)?");
        return pattern;
    }
    static void replace_all(std::string& text, const std::string& from, const std::string& to) {
        // An empty pattern would be found at every position, so it is skipped.
        if (from.empty())
            return;
        // The search resumes after the inserted text, so a replacement that contains the pattern
        // is not replaced again.
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    // A number only where it stands whole, not inside a longer one.
    static void replace_number(std::string& text, const std::string& number,
                               const std::string& to) {
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        for (std::size_t at = text.find(number); at != std::string::npos;
             at = text.find(number, at + 1)) {
            // whole requires no digit on either side: 123 inside 41234 is left alone, while 123 in
            // "id":123, is replaced.
            const bool whole =
                (at == 0 || !digit(text[at - 1])) &&
                (at + number.size() == text.size() || !digit(text[at + number.size()]));
            if (whole)
                text.replace(at, number.size(), to);
        }
    }

    std::string root_;
    std::string home_;
    // UUIDs of the generated workspace, which are never masked.
    std::set<std::string> known_;
    std::set<std::string> known_numbers_;
    // Kept id number to the name of the step that kept it.
    std::map<std::string, std::string> named_;
    // Long number of no generated entity to its 1-based index.
    std::map<std::string, std::size_t> unnamed_;
    // UUID text to its label, kept for the whole run.
    std::map<std::string, std::string> labels_;
    // Number and label pairs in the order they were added, and applied in that order.
    std::vector<std::pair<std::string, std::string>> numbers_;
};

// Every command through the bridge, in a fixed order on a fresh copy of the generated
// workspace: the refusals (missing and malformed arguments, unknown ids, broken payloads)
// and the writes, each write's effect read back. A call's arguments name the ids of what
// earlier calls created as {NAME}; a call that keeps NAME takes the id its reply answers.
// The commands whose replies count days up to today are recorded by the read test above.
TEST_F(ReplyBytesTest, EveryCommandAnswersItsRecordedBytes) {
    // Placeholders for the argument texts: the first generated entities, a second person filled in
    // below, and two folders for the workspace commands; each step with keep adds its own name.
    std::map<std::string, std::string> ids = {
        {"person", first_id("list_persons")},
        {"person2", "0"},
        {"organization", first_id("list_organizations")},
        {"tag", first_id("list_tags")},
        {"project", first_id("list_projects")},
        {"archive", first_id("list_archives")},
        {"home", (root_.parent_path() / "made").string()},
        {"root", root_.string()},
    };
    {
        // The second person is the first item listed from offset 1, so it differs from person as
        // long as both listings come in the same order.
        auto persons = json::parse(call("list_persons", R"({"query":{"limit":2,"offset":1}})"));
        ASSERT_TRUE(persons);
        ids["person2"] =
            json::to_string(*persons->find("value")->find("items")->if_array()->front().find("id"));
    }
    // The folder that the workspace-creating calls work under must exist before those calls run.
    std::filesystem::create_directories(ids["home"]);
    // Masks takes root's parent as home, the folder that holds both the generated workspace and
    // made.
    Masks masks(root_, root_.parent_path());
    struct Call {
        std::string name;  // also the recording's file name
        std::string command;
        std::string arguments;
        // An empty keep means the reply's id is not kept.
        std::string keep = {};  // the name under which the reply's id is kept
    };
    // The calls depend on one another: a step may name only ids set above or kept by earlier
    // steps, and its reply reflects every write before it, so reordering or inserting a step
    // changes the recordings after it.
    const std::vector<Call> calls = {
        // Refusals that reach no handler.
        {"unknown_command", "no_such_command", "{}"},
        {"arguments_not_object", "get_person", "[1]"},
        {"missing_argument", "get_person", "{}"},
        {"argument_wrong_type", "get_person", R"({"id":"one"})"},
        {"argument_null", "get_person", R"({"id":null})"},
        {"payload_missing", "create_tag", "{}"},
        {"payload_repeated_key", "create_tag", R"({"payload":{"name":"a","name":"b"}})"},
        {"payload_array_too_short", "create_tag", R"({"payload":["a"]})"},
        {"payload_not_record", "create_tag", R"({"payload":"a"})"},
        {"payload_field_wrong_type", "create_person",
         R"({"payload":{"name":"x","importance":"high"}})"},
        {"payload_missing_field", "create_person", R"({"payload":{"nickname":"x"}})"},
        {"query_wrong_type", "list_persons", R"({"query":{"limit":"ten"}})"},

        // Before any write: the persons as import candidates.
        {"preview_vcard_import", "preview_vcard_import", "{}"},

        // Tags.
        {"create_tag", "create_tag",
         R"({"payload":{"name":"录音\"标签\"","color":"#3366ff","description":"a\\b\nc"}})", "T"},
        {"create_tag_array_form", "create_tag", R"({"payload":["Array tag",null,null]})", "T2"},
        {"create_tag_duplicate", "create_tag", R"({"payload":{"name":"录音\"标签\""}})"},
        {"create_tag_empty_name", "create_tag", R"({"payload":{"name":"  "}})"},
        {"update_tag", "update_tag",
         R"({"id":{T},"payload":{"name":"录音标签","color":null,"description":"更新"}})"},
        {"update_tag_unknown", "update_tag", R"({"id":1,"payload":{"name":"x"}})"},
        {"list_tags_query", "list_tags", R"({"query":{"q":"录音标签","limit":5}})"},
        {"get_tag_profile_created", "get_tag_profile", R"({"id":{T}})"},
        {"get_tag_profile_unknown", "get_tag_profile", R"({"id":1})"},
        {"delete_tag_unknown", "delete_tag", R"({"id":1})"},

        // Organizations.
        {"create_organization", "create_organization",
         R"({"payload":{"name":"录音公司","type":"company","industry":"软件","region":"上海","address":"路 1 号","website":"https://example.com/a?b=1&c=2","notes":"<b>备注</b>"}})",
         "O"},
        {"create_organization_empty_name", "create_organization", R"({"payload":{"name":""}})"},
        {"update_organization", "update_organization",
         R"({"id":{O},"payload":{"name":"录音公司二","type":null}})"},
        {"update_organization_unknown", "update_organization",
         R"({"id":1,"payload":{"name":"x"}})"},
        {"get_organization_created", "get_organization", R"({"id":{O}})"},
        {"get_organization_unknown", "get_organization", R"({"id":1})"},
        {"get_organization_profile_created", "get_organization_profile", R"({"id":{O}})"},
        {"get_organization_profile_unknown", "get_organization_profile", R"({"id":1})"},
        {"list_organizations_query", "list_organizations",
         R"({"query":{"q":"录音","type":"company"}})"},
        {"delete_organization_unknown", "delete_organization", R"({"id":1})"},

        // Persons.
        {"create_person", "create_person",
         R"({"payload":{"name":"录音 人","nickname":"小录","phone":"+86 138 0000 0000","email":"rec@example.com","social_accounts":[{"platform":"github","account":"rec","label":null}],"city":"杭州","organization_id":{O},"title":"工程师","relationship_type":"朋友","is_starred":true,"importance":5,"closeness":4,"trust_level":3,"source":"录音","notes":"第一行\n第二行\t\"引号\"","preferences":"茶","cautions":"无","birthday":"1990-02-03","anniversary":"2015-06-07","next_follow_up_at":"2024-09-01T09:00:00+08:00","tag_ids":[{T}]}})",
         "P"},
        {"create_person_minimal", "create_person", R"({"payload":{"name":"Minimal Person"}})",
         "P2"},
        {"create_person_empty_name", "create_person", R"({"payload":{"name":""}})"},
        {"create_person_bad_importance", "create_person",
         R"({"payload":{"name":"x","importance":9}})"},
        {"create_person_unknown_tag", "create_person", R"({"payload":{"name":"x","tag_ids":[1]}})"},
        {"create_person_unknown_organization", "create_person",
         R"({"payload":{"name":"x","organization_id":1}})"},
        {"create_person_bad_date", "create_person",
         R"({"payload":{"name":"x","birthday":"not a date"}})"},
        {"update_person", "update_person",
         R"({"id":{P},"payload":{"name":"录音 人","city":"北京","clear_fields":["nickname","preferences"]}})"},
        {"update_person_unknown", "update_person", R"({"id":1,"payload":{"name":"x"}})"},
        {"get_person_created", "get_person", R"({"id":{P}})"},
        {"get_person_unknown", "get_person", R"({"id":1})"},
        {"get_person_profile_created", "get_person_profile", R"({"id":{P}})"},
        {"get_person_profile_unknown", "get_person_profile", R"({"id":1})"},
        {"batch_update_persons", "batch_update_persons",
         R"({"payload":{"person_ids":[{P},{P2}],"is_starred":false,"add_tag_ids":[{T2}],"remove_tag_ids":[{T}]}})"},
        {"batch_update_persons_unknown", "batch_update_persons",
         R"({"payload":{"person_ids":[1],"city":"x"}})"},
        {"batch_update_persons_empty", "batch_update_persons", R"({"payload":{"person_ids":[]}})"},
        {"list_persons_query", "list_persons",
         R"({"query":{"q":"录音","is_starred":false,"tag_id":{T2}}})"},
        {"list_persons_by_organization", "list_persons", R"({"query":{"organization_id":{O}}})"},
        {"delete_person_unknown", "delete_person", R"({"id":1})"},

        // Owner profile.
        {"update_owner_profile", "update_owner_profile",
         R"({"payload":{"name":"我","title":"主人","bio":"多行\n简介","city":"上海","phone":"1","email":"me@example.com"}})"},
        {"get_owner_profile_updated", "get_owner_profile", "{}"},

        // Relationship types.
        {"create_relationship_type", "create_relationship_type",
         R"({"payload":{"name":"录音关系","sort_order":7}})", "RT"},
        {"create_relationship_type_duplicate", "create_relationship_type",
         R"({"payload":{"name":"录音关系"}})"},
        {"update_relationship_type", "update_relationship_type",
         R"({"id":{RT},"payload":{"name":"录音关系二","sort_order":null}})"},
        {"update_relationship_type_unknown", "update_relationship_type",
         R"({"id":1,"payload":{"name":"x"}})"},
        {"list_relationship_types_query", "list_relationship_types",
         R"({"query":{"q":"录音关系二"}})"},
        {"delete_relationship_type_unknown", "delete_relationship_type", R"({"id":1})"},

        // Relationships.
        {"create_relationship", "create_relationship",
         R"({"payload":{"source_person_id":{P},"target_person_id":{person},"relation_type":"录音关系二","strength":4,"direction":"bidirectional","notes":"n"}})",
         "R"},
        {"create_relationship_unknown_person", "create_relationship",
         R"({"payload":{"source_person_id":1,"target_person_id":{P},"relation_type":"x"}})"},
        {"update_relationship", "update_relationship",
         R"({"id":{R},"payload":{"source_person_id":{P},"target_person_id":{person},"relation_type":"同事","strength":2,"direction":"source_to_target"}})"},
        {"update_relationship_unknown", "update_relationship",
         R"({"id":1,"payload":{"source_person_id":{P},"target_person_id":{person},"relation_type":"x"}})"},
        {"list_relationships_created", "list_relationships", R"({"personId":{P}})"},
        {"list_person_relationships_created", "list_person_relationships", R"({"personId":{P}})"},
        {"create_relationship_self", "create_relationship",
         R"({"payload":{"source_person_id":{P},"target_person_id":{P},"relation_type":"x"}})"},
        {"create_relationship_bad_strength", "create_relationship",
         R"({"payload":{"source_person_id":{P},"target_person_id":{person2},"relation_type":"x","strength":0}})"},
        {"list_person_relationships_unknown", "list_person_relationships", R"({"personId":1})"},
        {"delete_relationship_unknown", "delete_relationship", R"({"id":1})"},

        // Projects.
        {"create_project", "create_project",
         R"({"payload":{"name":"录音项目","category":"work","status":"active","priority":2,"description":"描述","notes":"n","start_at":"2024-01-02","expected_close_at":"2024-12-31","closed_at":null,"tag_ids":[{T}],"people":[{"person_id":{P},"role":"owner","influence_level":4,"notes":null}],"organizations":[{"organization_id":{O},"role":"client","notes":"c"}]}})",
         "J"},
        {"create_project_bad_status", "create_project",
         R"({"payload":{"name":"x","status":"nope","priority":2}})"},
        {"create_project_bad_priority", "create_project",
         R"({"payload":{"name":"x","status":"active","priority":99}})"},
        {"create_project_unknown_person", "create_project",
         R"({"payload":{"name":"x","status":"active","priority":2,"people":[{"person_id":1,"role":"r","influence_level":1}]}})"},
        {"update_project", "update_project",
         R"({"id":{J},"payload":{"name":"录音项目二","status":"paused","priority":3,"people":[],"organizations":[]}})"},
        {"update_project_unknown", "update_project",
         R"({"id":1,"payload":{"name":"x","status":"active","priority":2}})"},
        {"get_project_created", "get_project", R"({"id":{J}})"},
        {"get_project_unknown", "get_project", R"({"id":1})"},
        {"get_project_profile_unknown", "get_project_profile", R"({"id":1})"},
        {"get_project_graph_unknown", "get_project_graph", R"({"id":1})"},
        {"list_project_reminders_unknown", "list_project_reminders", R"({"id":1})"},
        {"list_projects_query", "list_projects", R"({"query":{"q":"录音","status":"paused"}})"},

        // Interactions.
        {"create_interaction", "create_interaction",
         R"({"payload":{"title":"录音会面","interaction_type":"meeting","occurred_at":"2024-05-01T10:00:00+08:00","summary":"总结","details":"细节\n两行","next_action":"跟进","next_follow_up_at":"2024-06-01T10:00:00+08:00","mood":"positive","person_ids":[{P},{person}],"organization_ids":[{O}],"project_ids":[{J}]}})",
         "I"},
        {"create_interaction_no_person", "create_interaction",
         R"({"payload":{"title":"x","interaction_type":"meeting","occurred_at":"2024-05-01T10:00:00+08:00","person_ids":[]}})"},
        {"create_interaction_bad_time", "create_interaction",
         R"({"payload":{"title":"x","interaction_type":"meeting","occurred_at":"yesterday","person_ids":[{P}]}})"},
        {"create_interaction_unknown_person", "create_interaction",
         R"({"payload":{"title":"x","interaction_type":"meeting","occurred_at":"2024-05-01T10:00:00+08:00","person_ids":[1]}})"},
        {"update_interaction", "update_interaction",
         R"({"id":{I},"payload":{"title":"录音会面二","interaction_type":"call","occurred_at":"2024-05-02T10:00:00+08:00","mood":null,"person_ids":[{P}]}})"},
        {"update_interaction_unknown", "update_interaction",
         R"({"id":1,"payload":{"title":"x","interaction_type":"call","occurred_at":"2024-05-02T10:00:00+08:00","person_ids":[{P}]}})"},
        {"list_interactions_created", "list_interactions",
         R"({"query":{"person_id":{P},"date_from":"2024-01-01","date_to":"2024-12-31"}})"},
        {"list_interactions_query", "list_interactions",
         R"({"query":{"q":"录音","interaction_type":"call","limit":3}})"},
        {"delete_interaction_unknown", "delete_interaction", R"({"id":1})"},

        // Reminders.
        {"create_reminder", "create_reminder",
         R"({"payload":{"title":"录音提醒","reminder_type":"Follow-up","due_at":"2024-06-01T09:00:00+08:00","person_id":{P},"organization_id":{O},"interaction_id":{I},"project_id":{J},"status":"pending","notes":"n"}})",
         "M"},
        {"create_reminder_second", "create_reminder",
         R"({"payload":{"title":"录音提醒二","reminder_type":"Birthday","due_at":"2024-07-01T09:00:00+08:00","person_id":{P}}})",
         "M2"},
        {"create_reminder_bad_due", "create_reminder",
         R"({"payload":{"title":"x","reminder_type":"Follow-up","due_at":"soon"}})"},
        {"create_reminder_bad_status", "create_reminder",
         R"({"payload":{"title":"x","reminder_type":"Follow-up","due_at":"2024-06-01T09:00:00+08:00","status":"nope"}})"},
        {"create_reminder_unknown_person", "create_reminder",
         R"({"payload":{"title":"x","reminder_type":"Follow-up","due_at":"2024-06-01T09:00:00+08:00","person_id":1}})"},
        {"update_reminder", "update_reminder",
         R"({"id":{M},"payload":{"title":"录音提醒改","reminder_type":"Follow-up","due_at":"2024-06-02T09:00:00+08:00","person_id":{P}}})"},
        {"update_reminder_unknown", "update_reminder",
         R"({"id":1,"payload":{"title":"x","reminder_type":"Follow-up","due_at":"2024-06-02T09:00:00+08:00"}})"},
        {"snooze_reminder", "snooze_reminder",
         R"({"id":{M},"payload":{"due_at":"2024-08-01T09:00:00+08:00"}})"},
        {"snooze_reminder_bad_due", "snooze_reminder", R"({"id":{M},"payload":{"due_at":"x"}})"},
        {"snooze_reminder_unknown", "snooze_reminder",
         R"({"id":1,"payload":{"due_at":"2024-08-01T09:00:00+08:00"}})"},
        {"complete_reminder", "complete_reminder", R"({"id":{M}})"},
        {"complete_reminder_unknown", "complete_reminder", R"({"id":1})"},
        {"ignore_reminder", "ignore_reminder", R"({"id":{M2}})"},
        {"ignore_reminder_unknown", "ignore_reminder", R"({"id":1})"},
        {"list_reminders_created", "list_reminders", R"({"query":{"person_id":{P}}})"},
        {"list_reminders_status", "list_reminders", R"({"query":{"status":"completed"}})"},
        {"list_reminders_bad_status", "list_reminders", R"({"query":{"status":"nope"}})"},
        {"get_project_profile_created", "get_project_profile", R"({"id":{J}})"},
        {"get_project_graph_created", "get_project_graph", R"({"id":{J}})"},
        {"list_project_reminders_created", "list_project_reminders", R"({"id":{J}})"},
        {"delete_reminder_unknown", "delete_reminder", R"({"id":1})"},

        // Archives.
        {"create_text_archive", "create_text_archive",
         R"({"payload":{"person_id":{P},"title":"录音档案","content_text":"姓名：录音 人\n城市：杭州\n电话：+86 139 0000 0000\n","notes":"n"}})",
         "A"},
        {"create_text_archive_unknown_person", "create_text_archive",
         R"({"payload":{"person_id":1,"title":"x","content_text":"y"}})"},
        {"create_upload_archive", "create_upload_archive",
         R"({"payload":{"person_id":{P},"title":"上传","notes":null,"file_name":"名片.txt","mime_type":"text/plain","bytes":[229,167,147,229,144,141,239,188,154,65,10]}})",
         "A2"},
        {"create_upload_archive_array_form", "create_upload_archive",
         R"({"payload":[{P},null,null,"a.md",null,[35,32,104,105,10]]})", "A3"},
        {"create_upload_archive_bad_bytes", "create_upload_archive",
         R"({"payload":{"person_id":{P},"file_name":"a.bin","bytes":[300]}})"},
        {"create_upload_archive_no_bytes", "create_upload_archive",
         R"({"payload":{"person_id":{P},"file_name":"a.bin"}})"},
        {"create_upload_archive_bad_type", "create_upload_archive",
         R"({"payload":{"person_id":{P},"file_name":"a.exe","mime_type":"application/x-msdownload","bytes":[77,90]}})"},
        {"get_archive_created", "get_archive", R"({"id":{A}})"},
        {"get_archive_unknown", "get_archive", R"({"id":1})"},
        {"preview_archive", "preview_archive", R"({"id":{A2}})"},
        {"preview_archive_unknown", "preview_archive", R"({"id":1})"},
        {"parse_archive", "parse_archive", R"({"id":{A}})"},
        {"parse_archive_upload", "parse_archive", R"({"id":{A3}})"},
        {"parse_archive_unknown", "parse_archive", R"({"id":1})"},
        {"apply_archive_to_person", "apply_archive_to_person",
         R"({"id":{A},"payload":{"selected_fields":["city","phone"],"overwrite":true}})"},
        {"apply_archive_to_person_no_payload", "apply_archive_to_person", R"({"id":{A}})"},
        {"apply_archive_to_person_unknown", "apply_archive_to_person", R"({"id":1})"},
        {"list_archives_query", "list_archives",
         R"({"query":{"q":"录音档案","limit":1,"offset":0}})"},
        {"delete_archive_unknown", "delete_archive", R"({"id":1})"},

        // Contact import and sharing.
        {"preview_contacts_import", "preview_contacts_import", R"({"payload":{"contacts":[{"name":"录音 人","phone":"+86 138 0000 0000"},{"name":"新 联系人","nickname":null,"email":"new@example.com","city":"成都","organization":"录音公司二","title":"t","notes":"n"}]}})"},
        {"preview_contacts_import_bad", "preview_contacts_import",
         R"({"payload":{"contacts":[{"nickname":"x"}]}})"},
        {"apply_vcard_import", "apply_vcard_import",
         R"({"payload":{"candidates":[{"temp_id":"t1","name":"导入 人","phone":"1","action":"create","selected":true,"tags":["导入"]},{"temp_id":"t2","name":"跳过","action":"skip","selected":false}],"default_relationship_type":"朋友","default_source":"导入","default_tags":["批量"]}})"},
        {"apply_vcard_import_items", "apply_vcard_import",
         R"({"payload":{"items":[{"temp_id":"t3","name":"导入 二","selected":true}]}})"},
        {"apply_vcard_import_bad", "apply_vcard_import", R"({"payload":{"candidates":"x"}})"},
        {"generate_public_card_qr", "generate_public_card_qr",
         R"({"card":{"version":1,"card_id":"6f1c2a44-0b4e-4c59-9d1e-2b7c5e8a9f10","name":"录音 人","title":"工程师","organization":"录音公司","phone":"+86 138","email":"rec@example.com","wechat":null}})"},
        {"generate_public_card_qr_unknown_key", "generate_public_card_qr",
         R"({"card":{"version":1,"card_id":"6f1c2a44-0b4e-4c59-9d1e-2b7c5e8a9f10","name":"x","extra":1}})"},
        {"generate_public_card_qr_bad_version", "generate_public_card_qr",
         R"({"card":{"version":2,"card_id":"6f1c2a44-0b4e-4c59-9d1e-2b7c5e8a9f10","name":"x"}})"},
        {"generate_public_card_qr_bad_uuid", "generate_public_card_qr",
         R"({"card":{"version":1,"card_id":"x","name":"x"}})"},

        // Graph, statistics and gamification reads after the writes.
        {"get_ego_graph_bad_node", "get_ego_graph", R"({"nodeId":"nothing","depth":1})"},
        {"get_ego_graph_bad_depth", "get_ego_graph", R"({"nodeId":"person-{P}","depth":"2"})"},
        {"get_network_stats_after_writes", "get_network_stats", "{}"},
        {"get_bridge_people_after_writes", "get_bridge_people", "{}"},
        {"get_mood_stats_after_writes", "get_mood_stats", "{}"},
        {"get_heatmap_bad_days", "get_heatmap", R"({"days":"x"})"},

        // Deletions, each read back.
        {"delete_interaction", "delete_interaction", R"({"id":{I}})"},
        {"delete_relationship", "delete_relationship", R"({"id":{R}})"},
        {"delete_reminder", "delete_reminder", R"({"id":{M2}})"},
        {"delete_archive", "delete_archive", R"({"id":{A3}})"},
        {"delete_project", "delete_project", R"({"id":{J}})"},
        {"get_project_deleted", "get_project", R"({"id":{J}})"},
        {"delete_tag", "delete_tag", R"({"id":{T}})"},
        {"delete_relationship_type", "delete_relationship_type", R"({"id":{RT}})"},
        {"delete_person", "delete_person", R"({"id":{P2}})"},
        {"get_person_deleted", "get_person", R"({"id":{P2}})"},
        {"delete_organization", "delete_organization", R"({"id":{O}})"},
        {"get_person_after_organization_deleted", "get_person", R"({"id":{P}})"},

        // Workspace.
        {"get_workspace_status", "get_workspace_status", "{}"},
        {"rescan_workspace", "rescan_workspace", "{}"},
        {"get_pending_operations_after_writes", "get_pending_operations", "{}"},
        {"retry_pending_operations", "retry_pending_operations", "{}"},
        {"preview_workspace", "preview_workspace", R"({"path":"{root}"})"},
        {"preview_workspace_missing", "preview_workspace", R"({"path":"{home}/none"})"},
        {"create_workspace", "create_workspace", R"({"parentPath":"{home}","name":"新 工作区"})"},
        {"create_workspace_again", "create_workspace",
         R"({"parentPath":"{home}","name":"新 工作区"})"},
        {"create_workspace_bad_name", "create_workspace",
         R"({"parentPath":"{home}","name":"a/b"})"},
        {"initialize_workspace", "initialize_workspace", R"({"path":"{home}/init"})"},
        {"initialize_workspace_file", "initialize_workspace",
         R"({"path":"{root}/workspace.yaml"})"},
        {"open_workspace_missing", "open_workspace", R"({"path":"{home}/none"})"},
        {"open_workspace_missing_argument", "open_workspace", "{}"},
        {"open_workspace_in_finder_missing_argument", "open_workspace_in_finder", "{}"},
        {"open_workspace", "open_workspace", R"({"path":"{root}"})"},
        {"list_persons_after_reopen", "list_persons", R"({"query":{"q":"录音"}})"},
    };
    for (const Call& step : calls) {
        SCOPED_TRACE(step.name);
        std::string arguments = step.arguments;
        // Every {name} is replaced by its current id: with T kept as 17, {"id":{T}} becomes
        // {"id":17}.
        for (const auto& [name, id] : ids) {
            const std::string placeholder = "{" + name + "}";
            for (std::size_t at = arguments.find(placeholder); at != std::string::npos;
                 at = arguments.find(placeholder, at + id.size())) {
                arguments.replace(at, placeholder.size(), id);
            }
        }
        const std::string bytes = call(step.command, arguments);
        // Each step, refused or not, must still get an envelope; a refusal is recorded like any
        // other reply.
        ASSERT_TRUE(bytes.starts_with(R"({"ok":)")) << bytes.substr(0, 200);
        if (!step.keep.empty()) {
            auto reply = json::parse(bytes);
            ASSERT_TRUE(reply) << bytes.substr(0, 200);
            const json::Value* value = reply->find("value");
            ASSERT_TRUE(value != nullptr) << bytes.substr(0, 200);
            // A kept reply's id sits in value, or in value.data when the command wraps its record;
            // both shapes are accepted.
            if (value->find("data") != nullptr)
                value = value->find("data");
            ASSERT_TRUE(value->find("id") != nullptr) << bytes.substr(0, 200);
            // Kept as JSON text, so a number id splices into later arguments as bare digits.
            ids[step.keep] = json::to_string(*value->find("id"));
            // Naming the id before apply is called masks it as <name> and <name-id> already in
            // this step's own reply.
            masks.name(ids[step.keep], step.keep);
        }
        // Command recordings sit in their own folder and are compared after masking, so ids,
        // present-day dates and folders that vary from run to run do not count as differences.
        compare_with_recording(recordings() / "commands" / (step.name + ".json"),
                               masks.apply(bytes));
    }
}

}  // namespace
