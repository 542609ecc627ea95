#include "app/shell/http_bridge.hpp"

#include <arpa/inet.h>
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/args.hpp"
#include "app/dispatch/binding.hpp"
#include "app/shell/file_grants.hpp"
#include "app/shell/plugins.hpp"
#include "core/json/json.hpp"
#include "tests/app/app_env.hpp"
#include "tests/app/shell/asset_files.hpp"
#include "tests/app/shell/shell_env.hpp"

namespace {

namespace json = kithward_core::json;
using namespace std::chrono_literals;
using kithward_lib::AppState;
using kithward_lib::dispatch::CommandResult;
using kithward_lib::dispatch::Dispatcher;
using kithward_lib::dispatch::args::required;
using kithward_lib::dispatch::binding::command;
using kithward_lib::shell::Application;
using kithward_lib::shell::EventHub;
using kithward_lib::shell::HttpBridge;

constexpr std::size_t kUploadBytes = 25u * 1024 * 1024;  // the largest upload a page sends

struct Upload {
    std::size_t size = 0;
    std::uint64_t sum = 0;
};

// Reads {"bytes": [...], ...} the way an upload's reader must: straight from the text.
kithward_lib::dispatch::args::ArgResult<Upload> read_upload(json::Text payload) {
    using kithward_lib::dispatch::args::refuse;
    auto members = json::lazy_members(payload.text);
    if (!members)
        return refuse(members.error().to_string());
    for (const json::Member& member : *members) {
        if (member.key != "bytes")
            continue;
        auto bytes = json::read_byte_array(payload.text.substr(member.offset, member.length));
        if (!bytes)
            return refuse(bytes.error());
        Upload upload{bytes->size(), 0};
        for (std::uint8_t b : *bytes)
            upload.sum += b;
        return upload;
    }
    return refuse("missing field `bytes`");
}

kithward_lib::dispatch::args::ArgResult<json::Value> read_value(json::Text text) {
    auto value = json::parse(text.text);
    if (!value)
        return kithward_lib::dispatch::args::refuse(value.error().to_string());
    return std::move(*value);
}

std::string decompress(const std::string& packed) {
    std::string out(1 << 20, '\0');
    std::size_t size = out.size();
    EXPECT_EQ(
        BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()),
                                &size, reinterpret_cast<std::uint8_t*>(out.data())),
        BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

// A plain TCP connection to the bridge, so that tests can send bytes no HTTP client would
// (encoded paths as they are, half a head, a head without its body) and see exactly what
// comes back.
// The browser shell's plug-in table.
Dispatcher browser_plugins() {
    Dispatcher table = kithward_lib::shell::shell_command_table();
    kithward_lib::shell::add_browser_plugins(table);
    return table;
}

class RawConnection {
  public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection() { ::close(fd_); }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return connected_;
    }
    // Everything the server sends until it closes the connection or `timeout` passes.
    std::string receive_all(std::chrono::milliseconds timeout) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_) {
            if (!receive_some(out, deadline))
                break;
        }
        return out;
    }
    // Reads until `out` holds `text` (or the connection closes, or `timeout` passes).
    std::string receive_until(std::string_view text, std::chrono::milliseconds timeout) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_ && out.find(text) == std::string::npos) {
            if (!receive_some(out, deadline))
                break;
        }
        return out;
    }
    // Whether the server closed the connection.
    bool closed() const { return closed_; }
    // This end's port on the loopback interface.
    int local_port() const {
        sockaddr_in addr{};
        socklen_t length = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        return ntohs(addr.sin_port);
    }

  private:
    bool receive_some(std::string& out, std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        out.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

// The bridge runs in this process: the descriptor of its end of the connection from
// `client_port`, found among the process's own sockets; -1 when there is none.
int server_end_of(int server_port, int client_port) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t local_length = sizeof local;
        socklen_t peer_length = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == server_port &&
            ntohs(peer.sin_port) == client_port)
            return fd;
    }
    return -1;
}

int status_of(std::string_view response) {
    // "HTTP/1.1 200 OK"
    if (response.size() < 12 || !response.starts_with("HTTP/1."))
        return 0;
    return std::atoi(std::string(response.substr(9, 3)).c_str());
}

class HttpBridgeTest : public ::testing::Test {
  protected:
    HttpBridgeTest()
        : files_({{"/index.html", "<!doctype html><title>Kithward</title><div id=root></div>"},
                  {"/assets/index-1.js", "console.log('page')"}}) {
        state_ = folders_.make_state();
        grant_ = kithward_test::builtin_grant();
        dispatcher_.add("get_workspace_status", command([this] {
                            ++status_calls_;
                            return json::Value("status");
                        }));
        dispatcher_.add("create_upload_archive",
                        command(
                            [](Upload upload, const AppState&) -> CommandResult<json::Value> {
                                json::Record record;
                                record.add("size", upload.size);
                                record.add("sum", upload.sum);
                                return json::Value(std::move(record));
                            },
                            required("payload", read_upload)));
        // Answers its "value" argument: written again from the value, kept as the text it
        // came in, or refused with it as the error.
        dispatcher_.add(
            "echo_value",
            command([](json::Value value) -> CommandResult<json::Value> { return value; },
                    required("value", read_value)));
        dispatcher_.add(
            "echo_kept",
            command(
                [](json::Text text) -> CommandResult<kithward_lib::dispatch::ReplyText> {
                    return kithward_lib::dispatch::ReplyText{
                        std::make_shared<const std::string>(text.text)};
                },
                required(
                    "value",
                    [](json::Text text) -> kithward_lib::dispatch::args::ArgResult<json::Text> {
                        return text;
                    })));
        // Answers its "value" argument as the text it came in, held as pieces of many sizes
        // around the size below which the bridge gathers pieces into one write.
        dispatcher_.add(
            "echo_pieces",
            command(
                [](json::Text text) -> CommandResult<kithward_lib::dispatch::ReplyText> {
                    auto held = std::make_shared<const std::string>(text.text);
                    auto pieced = std::make_shared<kithward_lib::dispatch::PiecedText>();
                    pieced->owners.push_back(held);
                    const std::size_t sizes[] = {1, 20000, 2, 3, 70000, 5, 16383, 16384, 7};
                    std::string_view rest = *held;
                    for (std::size_t i = 0; !rest.empty(); ++i) {
                        const std::size_t size = std::min(rest.size(), sizes[i % 9]);
                        pieced->pieces.push_back(rest.substr(0, size));
                        rest.remove_prefix(size);
                    }
                    const bool ascii = std::all_of(text.text.begin(), text.text.end(), [](char c) {
                        return static_cast<unsigned char>(c) < 0x80;
                    });
                    return kithward_lib::dispatch::ReplyText{nullptr, ascii, std::move(pieced)};
                },
                required(
                    "value",
                    [](json::Text text) -> kithward_lib::dispatch::args::ArgResult<json::Text> {
                        return text;
                    })));
        dispatcher_.add(
            "echo_refused",
            command(
                [](json::Value value) -> kithward_lib::dispatch::TextResult<json::Value> {
                    return std::unexpected(kithward_lib::dispatch::TextRefusal{*value.if_string()});
                },
                required("value", read_value)));
        app_ = std::make_unique<Application>(*state_, dispatcher_, grant_, plugins_, events_);
        loop_ = std::thread([this] { app_->run_commands(); });
        bridge_ = std::make_unique<HttpBridge>(
            *app_, files_.table(), kithward_lib::shell::new_token().value(),
            [this](std::string_view path) -> std::expected<kithward_lib::dispatch::ServedFile,
                                                           kithward_lib::dispatch::FileRefusal> {
                ++file_calls_;
                if (path == "/api/archives/1/file")
                    return kithward_lib::dispatch::ServedFile{"<svg onload='x()'/>",
                                                              "image/svg+xml", "画 1.svg"};
                return std::unexpected(kithward_lib::dispatch::FileRefusal{404, "档案不存在。"});
            });
        auto port = bridge_->start(0);
        EXPECT_TRUE(port) << port.error().message;
        port_ = port.value_or(0);
    }
    ~HttpBridgeTest() override {
        bridge_->stop();
        app_->stop();
        loop_.join();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_decompress(false);
        c.set_read_timeout(30, 0);
        c.set_write_timeout(30, 0);
        return c;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& token() const { return bridge_->token(); }

    httplib::Result invoke(std::string_view body, httplib::Headers extra = {}) {
        httplib::Headers headers = {{"X-Kithward-Token", token()}};
        for (auto& h : extra)
            headers.insert(h);
        return client().Post("/__shell/invoke", headers, std::string(body), "application/json");
    }

    kithward_test::Files files_;
    kithward_test::UserFolders folders_;
    std::unique_ptr<AppState> state_;
    kithward_lib::shell::grant::Grant grant_;
    Dispatcher dispatcher_;
    Dispatcher plugins_ = browser_plugins();
    std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
    std::unique_ptr<Application> app_;
    std::thread loop_;
    std::unique_ptr<HttpBridge> bridge_;
    int port_ = 0;
    std::atomic<int> status_calls_{0};
    std::atomic<int> file_calls_{0};

    // A raw request with this bridge's Host; `headers` are whole lines with their CRLF.
    std::string raw_request(std::string_view method, std::string_view target,
                            std::string_view headers = "", std::string_view body = "") const {
        std::string request = std::string(method) + " " + std::string(target) +
                              " HTTP/1.1\r\nHost: " + host() + "\r\n" + std::string(headers);
        if (!body.empty())
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return request + "Connection: close\r\n\r\n" + std::string(body);
    }
    // Whether a call with the token is answered within `limit`.
    bool call_answered_within(std::chrono::milliseconds limit) {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(std::chrono::duration_cast<std::chrono::seconds>(limit).count(),
                                 0);
        c.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limit).count(), 0);
        const auto started = std::chrono::steady_clock::now();
        auto result = c.Post("/__shell/invoke", {{"X-Kithward-Token", token()}},
                             R"({"cmd":"get_workspace_status"})", "application/json");
        return result && result->status == 200 &&
               std::chrono::steady_clock::now() - started < limit;
    }
};

TEST_F(HttpBridgeTest, PrintsAnAddressWithTheTokenInTheFragment) {
    EXPECT_EQ(token().size(), 64u);
    EXPECT_NE(token(), kithward_lib::shell::new_token().value());
    EXPECT_EQ(bridge_->page_url(), "http://" + host() + "/#token=" + token());
}

TEST_F(HttpBridgeTest, RefusesStrangers) {
    const std::string call = R"({"cmd":"get_workspace_status","args":{}})";
    const std::string other_port = "127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1);
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"invoke with the token", "POST", "/__shell/invoke", {{"X-Kithward-Token", token()}}, 200},
        {"invoke without a token", "POST", "/__shell/invoke", {}, 401},
        {"invoke with a wrong token",
         "POST",
         "/__shell/invoke",
         {{"X-Kithward-Token", std::string(64, '0')}},
         401},
        {"invoke with a prefix of the token",
         "POST",
         "/__shell/invoke",
         {{"X-Kithward-Token", token().substr(0, 10)}},
         401},
        {"token in the query is not enough for invoke",
         "POST",
         "/__shell/invoke?token=" + token(),
         {},
         401},
        {"another host name",
         "POST",
         "/__shell/invoke",
         {{"X-Kithward-Token", token()}, {"Host", "attacker.example:" + std::to_string(port_)}},
         403},
        {"another port",
         "POST",
         "/__shell/invoke",
         {{"X-Kithward-Token", token()}, {"Host", other_port}},
         403},
        {"localhost is this host",
         "POST",
         "/__shell/invoke",
         {{"X-Kithward-Token", token()}, {"Host", "localhost:" + std::to_string(port_)}},
         200},
        {"a foreign origin",
         "POST",
         "/__shell/invoke",
         {{"X-Kithward-Token", token()}, {"Origin", "http://attacker.example"}},
         403},
        {"an opaque origin",
         "POST",
         "/__shell/invoke",
         {{"X-Kithward-Token", token()}, {"Origin", "null"}},
         403},
        {"an https origin of this host",
         "POST",
         "/__shell/invoke",
         {{"X-Kithward-Token", token()}, {"Origin", "https://" + host()}},
         403},
        {"the page's own origin",
         "POST",
         "/__shell/invoke",
         {{"X-Kithward-Token", token()}, {"Origin", "http://" + host()}},
         200},
        {"events without a token", "GET", "/__shell/events", {}, 401},
        {"events with a wrong token", "GET", "/__shell/events?token=abc", {}, 401},
        {"a page file from a rebound name",
         "GET",
         "/",
         {{"Host", "rebound.example:" + std::to_string(port_)}},
         403},
        {"a page file for another page", "GET", "/", {{"Origin", "http://attacker.example"}}, 403},
        {"a page file", "GET", "/", {}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cli = client();
        auto result = c.method == "POST" ? cli.Post(c.path, c.headers, call, "application/json")
                                         : cli.Get(c.path, c.headers);
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status) << result->body;
        if (c.status == 200 && c.method == "POST") {
            EXPECT_EQ(result->body, R"({"ok":true,"value":"status"})");
        }
    }
}

TEST_F(HttpBridgeTest, AnswersCallsInTheEnvelope) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"value", R"({"cmd":"get_workspace_status"})", 200, R"({"ok":true,"value":"status"})"},
        {"unknown command", R"({"args":{},"cmd":"get_workspace_statu"})", 200,
         R"({"ok":false,"error":"command get_workspace_statu not found"})"},
        {"shell command", R"({"cmd":"plugin:app|version","args":{}})", 200,
         R"({"ok":true,"value":"1.0.0"})"},
        {"refused shell command", R"({"cmd":"plugin:process|exit"})", 200,
         R"({"ok":false,"error":"plugin:process|exit not allowed: the page's grant does not include it"})"},
        {"binding refusal",
         R"({"cmd":"create_upload_archive","args":{"payload":{"bytes":[1,300]}}})", 200,
         R"({"ok":false,"error":"invalid args `payload` for command `create_upload_archive`: invalid value: integer `300`, expected u8"})"},
        {"no command", R"({"args":{}})", 400,
         R"j({"ok":false,"error":"malformed call: the call names no command (\"cmd\")"})j"},
        {"broken JSON", R"({"cmd":"get_workspace_status",)", 400,
         R"({"ok":false,"error":"malformed call: EOF while parsing an object at line 1 column 31"})"},
        {"broken arguments", R"({"cmd":"x","args":{"a":tru}})", 400,
         R"({"ok":false,"error":"malformed call: expected ident at line 1 column 27"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = invoke(c.body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.reply);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    }
}

TEST_F(HttpBridgeTest, WritesEveryReplyInAsciiWithTheSameValue) {
    // Each value goes out three ways: written again from its tree, sent as the kept text it
    // came in, and as the error of a refusal (a text only).
    struct Case {
        const char* name;
        std::string value;  // JSON text, as the call carries it
        std::string ascii;  // the reply's value as the bridge writes it
    };
    const std::vector<Case> cases = {
        {"plain text", R"("status")", R"("status")"},
        {"Chinese", R"("张三的朋友")", R"("\u5f20\u4e09\u7684\u670b\u53cb")"},
        {"beyond the basic plane", R"("🦓 and 𝄞")", R"("\ud83e\udd93 and \ud834\udd1e")"},
        {"escaped already", R"("\u5f20 \"q\" \\ \n")", R"("\u5f20 \"q\" \\ \n")"},
        {"line and paragraph separators", "\"a\u2028b\u2029c\"", R"("a\u2028b\u2029c")"},
        {"the last character", R"("\udbff\udfff")", R"("\udbff\udfff")"},
        {"accents and a control character", R"("é\u0001ü")", R"("\u00e9\u0001\u00fc")"},
    };
    auto ascii_only = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value value = json::parse(c.value).value();
        const std::string args = R"({"value":)" + c.value + "}";
        struct Way {
            const char* command;
            bool ok;
        };
        for (const Way way :
             {Way{"echo_value", true}, Way{"echo_kept", true}, Way{"echo_refused", false}}) {
            SCOPED_TRACE(way.command);
            auto result =
                invoke(R"({"cmd":")" + std::string(way.command) + R"(","args":)" + args + "}");
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 200);
            EXPECT_TRUE(ascii_only(result->body)) << result->body;
            EXPECT_EQ(result->body,
                      std::string(way.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") +
                          c.ascii + "}");
            auto reply = json::parse(result->body);
            ASSERT_TRUE(reply) << result->body;
            const json::Value* answered = reply->find(way.ok ? "value" : "error");
            ASSERT_NE(answered, nullptr);
            EXPECT_EQ(*answered, value);
        }
    }
}

TEST_F(HttpBridgeTest, SendsAReplyHeldInPiecesAsTheBytesOfItsText) {
    // Long texts cut into pieces shorter and longer than those the bridge gathers: the
    // body is the text's bytes in order, in the ASCII form when it was not in it.
    struct Case {
        const char* name;
        std::string value;
        std::string ascii;
    };
    std::string letters;
    for (int i = 0; letters.size() < 400000; ++i)
        letters += static_cast<char>('a' + i % 26);
    std::string chinese;
    std::string escaped;
    for (int i = 0; chinese.size() < 120000; ++i) {
        chinese += "张三";
        escaped += "\\u5f20\\u4e09";
    }
    const std::vector<Case> cases = {
        {"one byte", "7", "7"},
        {"a long text", '"' + letters + '"', '"' + letters + '"'},
        {"a long text not in the ASCII form", '"' + chinese + '"', '"' + escaped + '"'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = invoke(R"({"cmd":"echo_pieces","args":{"value":)" + c.value + "}}");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_TRUE(result->body == R"({"ok":true,"value":)" + c.ascii + "}")
            << result->body.size() << " bytes, " << result->body.substr(0, 80);
    }
}

TEST_F(HttpBridgeTest, AcceptsAnUploadSizedBody) {
    // 25 MiB as a JSON array of numbers, as the page sends an archive file: about 90 MB.
    std::string body =
        R"({"cmd":"create_upload_archive","args":{"payload":{"person_id":1,"bytes":[)";
    body.reserve(kUploadBytes * 4 + 200);
    std::uint64_t sum = 0;
    char number[8];
    for (std::size_t i = 0; i < kUploadBytes; ++i) {
        const unsigned value = static_cast<unsigned>((i * 7919u) % 256u);
        sum += value;
        const int length = std::snprintf(number, sizeof number, i == 0 ? "%u" : ",%u", value);
        body.append(number, static_cast<std::size_t>(length));
    }
    body += R"(],"file_name":"a.bin"}}})";
    ASSERT_GT(body.size(), 80u << 20);

    // Reading and decoding 90 MB takes tens of seconds on a busy machine: the point here is
    // that the body is taken whole, not how soon.
    auto cli = client();
    cli.set_read_timeout(180, 0);
    cli.set_write_timeout(180, 0);
    auto result =
        cli.Post("/__shell/invoke", {{"X-Kithward-Token", token()}}, body, "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, R"({"ok":true,"value":{"size":)" + std::to_string(kUploadBytes) +
                                R"(,"sum":)" + std::to_string(sum) + "}}");
}

TEST_F(HttpBridgeTest, RefusesABodyBeyondTheLimit) {
    auto cli = client();
    httplib::Headers headers = {{"X-Kithward-Token", token()},
                                {"Content-Length", std::to_string(HttpBridge::kMaxBodyBytes + 1)}};
    // Only the announced length is sent; the bridge refuses before reading the body.
    auto result = cli.Post("/__shell/invoke", headers, std::string(16, ' '), "application/json");
    if (result) {
        EXPECT_EQ(result->status, 413);
    }
}

TEST_F(HttpBridgeTest, StreamsEveryEventToEveryListenerInOrder) {
    constexpr int kEvents = 300;
    struct Listener {
        std::string received;
        std::thread thread;
    };
    std::vector<Listener> listeners(2);
    std::atomic<int> finished{0};
    const std::string last = "data: {\"n\":" + std::to_string(kEvents - 1) + "}\n\n";
    for (Listener& listener : listeners) {
        listener.thread = std::thread([&, &received = listener.received] {
            auto cli = client();
            cli.Get("/__shell/events?token=" + token(), [&](const char* data, std::size_t size) {
                received.append(data, size);
                return received.find(last) == std::string::npos;  // stop after the last
            });
            ++finished;
        });
    }
    for (int i = 0; i < 500 && events_->listener_count() < listeners.size(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(events_->listener_count(), listeners.size());

    std::string expected = "retry: 1000\n: connected\n\n";
    for (int n = 0; n < kEvents; ++n) {
        json::Record payload;
        payload.add("n", n);
        const char* name = n % 2 == 0 ? "workspace-changed" : "domain-invalidated";
        events_->emit(name, payload);
        expected += std::string("event: ") + name + "\ndata: {\"n\":" + std::to_string(n) + "}\n\n";
    }
    for (Listener& listener : listeners)
        listener.thread.join();
    EXPECT_EQ(finished.load(), 2);
    for (const Listener& listener : listeners)
        EXPECT_EQ(listener.received, expected);
}

TEST_F(HttpBridgeTest, ServesThePageCompressedWhenTheClientTakesBrotli) {
    auto cli = client();
    auto compressed = cli.Get("/persons/12", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(compressed);
    EXPECT_EQ(compressed->status, 200);
    EXPECT_EQ(compressed->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(compressed->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string page = decompress(compressed->body);
    EXPECT_EQ(page, "<!doctype html><title>Kithward</title><div id=root></div>");
    EXPECT_EQ(page.find(token()), std::string::npos);

    auto plain = cli.Get("/assets/index-1.js", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_FALSE(plain->has_header("Content-Encoding"));
    EXPECT_EQ(plain->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(plain->body, "console.log('page')");
}

TEST_F(HttpBridgeTest, DecidesOnTheDecodedPath) {
    const std::string call = R"({"cmd":"get_workspace_status","args":{}})";
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        int status;
    };
    const std::vector<Case> cases = {
        {"encoded slash", "POST", "/__shell%2Finvoke", 401},
        {"encoded underscore", "POST", "/%5F_shell/invoke", 401},
        {"encoded letter", "POST", "/__shel%6c/invoke", 401},
        {"lower-case escapes", "POST", "/%5f%5f%73hell%2finvoke", 401},
        {"sixteen-bit escape", "POST", "/%u005F_shell/invoke", 401},
        {"encoded twice", "POST", "/%255F_shell/invoke", 401},
        {"the prefix without a slash", "POST", "/__shell", 401},
        {"the prefix without a slash, read", "GET", "/__shell", 401},
        {"capitals", "POST", "/__SHELL/invoke", 401},
        {"backslash", "POST", "/__shell%5Cinvoke", 401},
        {"encoded events", "GET", "/__shell%2Fevents", 401},
        {"encoded events with a wrong token", "GET", "/__shell%2Fevents?token=x", 401},
        {"events with the token in the header only", "GET", "/__shell/events", 401},
        {"a call to a page file", "POST", "/index.html", 405},
        {"a deletion", "DELETE", "/", 405},
        {"an absolute target", "GET", "http://127.0.0.1/__shell/events", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(raw_request(c.method, c.target, "", call)));
        const std::string response = connection.receive_all(5s);
        EXPECT_EQ(status_of(response), c.status) << response;
    }
    EXPECT_EQ(status_calls_.load(), 0);

    // With the token, an encoded path is the call it decodes to.
    RawConnection encoded(port_);
    ASSERT_TRUE(encoded.send(
        raw_request("POST", "/__shell%2Finvoke", "X-Kithward-Token: " + token() + "\r\n", call)));
    EXPECT_EQ(status_of(encoded.receive_all(5s)), 200);
    RawConnection plain(port_);
    ASSERT_TRUE(plain.send(
        raw_request("POST", "/__shell/invoke", "X-Kithward-Token: " + token() + "\r\n", call)));
    EXPECT_EQ(status_of(plain.receive_all(5s)), 200);
    EXPECT_EQ(status_calls_.load(), 2);
}

TEST_F(HttpBridgeTest, RefusesAmbiguousHeads) {
    const std::string call = R"({"cmd":"get_workspace_status"})";
    const std::string good_token = "X-Kithward-Token: " + token() + "\r\n";
    struct Case {
        const char* name;
        std::string headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"two tokens", good_token + "X-Kithward-Token: x\r\n", 400},
        {"two hosts", good_token + "Host: attacker.example\r\n", 400},
        {"a folded header", good_token + "X-Other: a\r\n b\r\n", 400},
        {"a chunked body", good_token + "Transfer-Encoding: chunked\r\n", 501},
        {"a signed length", good_token + "Content-Length: +1\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(raw_request("POST", "/__shell/invoke", c.headers, call)));
        EXPECT_EQ(status_of(connection.receive_all(5s)), c.status);
    }
    EXPECT_EQ(status_calls_.load(), 0);
}

TEST_F(HttpBridgeTest, AnswersRangeRequestsWithTheWholeFile) {
    const std::string page = "<!doctype html><title>Kithward</title><div id=root></div>";
    const std::vector<std::string> ranges = {
        "bytes=" + std::to_string(page.size()) + "-1000",  // starts at the end
        "bytes=100000-200000",                             // past the end
        "bytes=0-3",
        "bytes=-5",
        "bytes=0-1,5-9",
    };
    for (const std::string& range : ranges) {
        SCOPED_TRACE(range);
        auto cli = client();
        auto result = cli.Get("/", {{"Range", range}, {"Accept-Encoding", "identity"}});
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, page);
    }
    // Clients that leave in the middle of such replies leave no thread behind.
    for (int i = 0; i < 40; ++i) {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(
            raw_request("GET", "/", "Range: bytes=" + std::to_string(page.size()) + "-1000\r\n")));
    }
    EXPECT_TRUE(call_answered_within(3s));
}

TEST_F(HttpBridgeTest, SilentClientsHoldNoThreadTheCallsNeed) {
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 60; ++i) {
        silent.push_back(std::make_unique<RawConnection>(port_));
        ASSERT_TRUE(silent.back()->send("POST /__shell/invoke HTTP/1.1\r\nHost: " + host()));
    }
    EXPECT_TRUE(call_answered_within(2s));
    // A head that does not arrive whole in time ends its connection.
    RawConnection& first = *silent.front();
    first.receive_all(8s);
    EXPECT_TRUE(first.closed());
}

TEST_F(HttpBridgeTest, KeepsThePagesConnectionForAsLongAsItIsOpen) {
    // Hundreds of calls on one connection, with a rest longer than a head may take between
    // two of them: the page never has to open a second one, and nothing tells it to.
    const std::string call = R"({"cmd":"get_workspace_status"})";
    const std::string request =
        "POST /__shell/invoke HTTP/1.1\r\nHost: " + host() + "\r\nX-Kithward-Token: " + token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(call.size()) +
        "\r\n\r\n" + call;
    RawConnection raw(port_);
    for (int i = 0; i < 300; ++i) {
        if (i == 150)
            std::this_thread::sleep_for(6s);
        ASSERT_TRUE(raw.send(request)) << "call " << i;
        const std::string reply = raw.receive_until(R"("value":"status"})", 5s);
        ASSERT_NE(reply.find(R"("value":"status"})"), std::string::npos) << "call " << i;
        ASSERT_EQ(reply.find("Connection: close"), std::string::npos) << "call " << i;
        ASSERT_EQ(reply.find("Keep-Alive:"), std::string::npos) << "call " << i;
        ASSERT_FALSE(raw.closed()) << "call " << i;
    }
    EXPECT_EQ(status_calls_.load(), 300);
}

TEST_F(HttpBridgeTest, StopsAtOnceWhateverConnectionsWait) {
    // Each case opens its connection to a bridge of its own and stops it: neither an idle
    // kept-alive connection nor a silent one nor an event stream holds the stop (which a
    // restart waits for).
    const std::string call = R"({"cmd":"get_workspace_status"})";
    struct Case {
        const char* name;
        std::function<std::string(int port, const std::string& token)> request;
        std::string answered;  // what comes back before the stop, if anything
    };
    const std::vector<Case> cases = {
        {"idle after a call",
         [&](int port, const std::string& token) {
             return "POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-Kithward-Token: " + token +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(call.size()) + "\r\n\r\n" + call;
         },
         R"("value":"status"})"},
        {"silent", [](int, const std::string&) { return std::string(); }, ""},
        {"half a head",
         [](int port, const std::string&) {
             return "POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port);
         },
         ""},
        {"event stream",
         [](int port, const std::string& token) {
             return "GET /__shell/events?token=" + token +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
         },
         ": connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpBridge bridge(*app_, files_.table(), kithward_lib::shell::new_token().value(), nullptr);
        auto port = bridge.start(0);
        ASSERT_TRUE(port) << port.error().message;
        RawConnection raw(*port);
        const std::string request = c.request(*port, bridge.token());
        if (!request.empty()) {
            ASSERT_TRUE(raw.send(request));
        }
        if (!c.answered.empty()) {
            ASSERT_NE(raw.receive_until(c.answered, 5s).find(c.answered), std::string::npos);
        } else {
            std::this_thread::sleep_for(200ms);  // the connection is taken and waits
        }
        const auto stopping = std::chrono::steady_clock::now();
        bridge.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
        raw.receive_all(2s);
        EXPECT_TRUE(raw.closed());
    }
}

TEST_F(HttpBridgeTest, ManyEventStreamsLeaveCallsAnswerable) {
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 40; ++i) {
        streams.push_back(std::make_unique<RawConnection>(port_));
        ASSERT_TRUE(streams.back()->send(raw_request("GET", "/__shell/events?token=" + token())));
        EXPECT_NE(streams.back()->receive_until(": connected", 5s).find(": connected"),
                  std::string::npos);
    }
    EXPECT_TRUE(call_answered_within(2s));
    // The oldest streams make room; the newest one still carries events.
    streams.front()->receive_all(3s);
    EXPECT_TRUE(streams.front()->closed());
    events_->emit("workspace-changed", json::Record{});
    EXPECT_NE(streams.back()
                  ->receive_until("event: workspace-changed", 3s)
                  .find("event: workspace-changed"),
              std::string::npos);
}

TEST_F(HttpBridgeTest, RefusesBeforeReadingTheBody) {
    struct Case {
        const char* name;
        std::string headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", "", 401},
        {"wrong token", "X-Kithward-Token: " + std::string(64, '0') + "\r\n", 401},
        {"foreign origin", "X-Kithward-Token: " + token() + "\r\nOrigin: http://evil.example\r\n",
         403},
        {"beyond the limit", "X-Kithward-Token: " + token() + "\r\n", 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port_);
        // Only the head: the answer must come without the announced body.
        std::string head = "POST /__shell/invoke HTTP/1.1\r\nHost: " + host() + "\r\n" + c.headers +
                           "Content-Length: " + std::to_string(HttpBridge::kMaxBodyBytes + 1) +
                           "\r\n\r\n";
        ASSERT_TRUE(connection.send(head));
        const std::string response = connection.receive_all(3s);
        EXPECT_EQ(status_of(response), c.status) << response;
        EXPECT_TRUE(connection.closed());
    }
    EXPECT_GE(HttpBridge::kMaxBodyBytes, 4 * HttpBridge::kMaxUploadBytes + 100);
}

// The page may run scripts and connect only to its own origin, whatever file is asked for
// and however it travels.
TEST_F(HttpBridgeTest, ServesEveryFileUnderThePagesSecurityPolicy) {
    auto cli = client();
    struct Case {
        const char* name;
        const char* path;
        const char* encoding;
    };
    const Case cases[] = {
        {"entry page, compressed", "/", "br"},
        {"a route of the page", "/today", "gzip"},
        {"script, plain", "/assets/index-1.js", "identity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = cli.Get(c.path, {{"Accept-Encoding", c.encoding}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        const std::string policy = res->get_header_value("Content-Security-Policy");
        EXPECT_EQ(policy, kithward_lib::shell::assets::kContentSecurityPolicy);
        for (const char* part : {"script-src 'self'", "connect-src 'self'",
                                 "img-src 'self' data: blob:", "style-src 'self' 'unsafe-inline'",
                                 "frame-src 'self'", "frame-ancestors 'none'"}) {
            EXPECT_NE(policy.find(part), std::string::npos) << part;
        }
    }
}

}  // namespace

namespace {

// A grant for one file route, asked for as the page asks: with the token in the header.
std::string ask_grant(httplib::Client cli, const std::string& token, const std::string& path) {
    auto res = cli.Post("/__shell/file-grant", {{"X-Kithward-Token", token}},
                        R"({"path":")" + path + R"("})", "application/json");
    if (!res || res->status != 200)
        return "";
    auto answer = json::parse(res->body);
    const json::Value* grant = answer ? answer->find("grant") : nullptr;
    return grant && grant->if_string() ? *grant->if_string() : "";
}

}  // namespace

TEST_F(HttpBridgeTest, ServesFileRoutesOnlyWithAGrantForThatFileAndSandboxed) {
    const std::string grant = ask_grant(client(), token(), "/api/archives/1/file");
    ASSERT_EQ(grant.size(), 64u);
    struct Case {
        const char* name;
        std::string target;
        int status;
    };
    const std::vector<Case> refused = {
        {"no grant", "/api/archives/1/file", 401},
        {"the launch's token in the address", "/api/archives/1/file?token=" + token(), 401},
        {"a wrong grant", "/api/archives/1/file?grant=" + std::string(64, '0'), 401},
        {"the grant of another file", "/api/archives/2/file?grant=" + grant, 401},
        {"encoded prefix", "/%61pi/archives/1/file", 401},
        {"encoded twice", "/%2561pi/archives/1/file", 401},
        {"encoded twice, with the grant", "/%2561pi/archives/1/file?grant=" + grant, 401},
        {"doubled slash", "//api/archives/1/file?grant=" + grant, 400},
        {"capitals", "/API/archives/1/file?grant=" + grant, 401},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(raw_request("GET", c.target)));
        EXPECT_EQ(status_of(connection.receive_all(5s)), c.status);
    }
    // The token in a header is not enough: an address the page opens carries a grant.
    RawConnection header_only(port_);
    ASSERT_TRUE(header_only.send(
        raw_request("GET", "/api/archives/1/file", "X-Kithward-Token: " + token() + "\r\n")));
    EXPECT_EQ(status_of(header_only.receive_all(5s)), 401);
    RawConnection post(port_);
    ASSERT_TRUE(post.send(raw_request("POST", "/api/archives/1/file?grant=" + grant, "", "{}")));
    EXPECT_EQ(status_of(post.receive_all(5s)), 405);
    EXPECT_EQ(file_calls_.load(), 0);

    // Grants are asked for with the token, for file routes only.
    struct Ask {
        const char* name;
        std::string token;
        std::string body;
        int status;
    };
    const std::vector<Ask> asks = {
        {"without the token", "", R"({"path":"/api/archives/1/file"})", 401},
        {"with a wrong token", std::string(64, 'f'), R"({"path":"/api/archives/1/file"})", 401},
        {"for a page file", token(), R"({"path":"/index.html"})", 400},
        {"for a shell path", token(), R"({"path":"/api/../__shell/invoke"})", 400},
        {"with a query", token(), R"({"path":"/api/archives/1/file?x=1"})", 400},
        {"encoded", token(), R"({"path":"/api/archives/1%2Ffile"})", 400},
        {"without a path", token(), R"({})", 400},
        {"not JSON", token(), "path", 400},
    };
    for (const Ask& a : asks) {
        SCOPED_TRACE(a.name);
        httplib::Headers headers;
        if (!a.token.empty())
            headers.emplace("X-Kithward-Token", a.token);
        auto res = client().Post("/__shell/file-grant", headers, a.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, a.status);
    }

    auto served = client().Get("/api/archives/1/file?grant=" + grant);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "<svg onload='x()'/>");
    EXPECT_EQ(served->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(served->get_header_value("Content-Security-Policy").find("sandbox"),
              std::string::npos);
    RawConnection raw(port_);
    ASSERT_TRUE(raw.send(raw_request("GET", "/api/archives/1/file?grant=" + grant)));
    EXPECT_NE(
        raw.receive_all(5s).find("Content-Disposition: inline; filename*=UTF-8''%E7%94%BB%201.svg"),
        std::string::npos);

    auto missing = client().Get("/api/archives/2/file?grant=" +
                                ask_grant(client(), token(), "/api/archives/2/file"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(file_calls_.load(), 3);
}

TEST(FileGrants, AGrantAdmitsItsOneFileForItsLifetime) {
    using kithward_lib::shell::file_grants::Clock;
    using kithward_lib::shell::file_grants::FileGrants;
    using kithward_lib::shell::file_grants::kLifetime;
    using kithward_lib::shell::file_grants::kMaxGrants;
    FileGrants grants;
    const Clock::time_point start = Clock::now();
    auto first = grants.issue("/api/archives/1/file", start);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 64u);
    struct Case {
        const char* name;
        std::string grant;
        std::string path;
        Clock::duration after;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"its file, at once", *first, "/api/archives/1/file", {}, true},
        {"its file, a moment before it lapses", *first, "/api/archives/1/file",
         kLifetime - std::chrono::seconds(1), true},
        {"its file, once it lapsed", *first, "/api/archives/1/file", kLifetime, false},
        {"another file", *first, "/api/archives/10/file", {}, false},
        {"a prefix of the grant", first->substr(0, 63), "/api/archives/1/file", {}, false},
        {"no grant", "", "/api/archives/1/file", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grants.admits(c.grant, c.path, start + c.after), c.admitted);
    }
    // Many grants later the first one has made room.
    for (std::size_t i = 0; i < kMaxGrants; ++i)
        ASSERT_TRUE(grants.issue("/api/archives/2/file", start).has_value());
    EXPECT_FALSE(grants.admits(*first, "/api/archives/1/file", start));
}

TEST_F(HttpBridgeTest, SendsEachReplyWithoutWaitingForTheClientsAcknowledgement) {
    // A reply goes out in two writes; with Nagle's rule on, the second waits for the
    // client's delayed acknowledgement of the first, some 40 ms per call.
    struct Case {
        const char* name;
        std::string request;
        std::string answered;
    };
    const std::string call = R"({"cmd":"get_workspace_status"})";
    const std::vector<Case> cases = {
        {"call on a kept-alive connection",
         "POST /__shell/invoke HTTP/1.1\r\nHost: " + host() + "\r\nX-Kithward-Token: " + token() +
             "\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(call.size()) + "\r\n\r\n" + call,
         R"("value":"status"})"},
        {"event stream",
         "GET /__shell/events?token=" + token() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
         ": connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection raw(port_);
        ASSERT_TRUE(raw.send(c.request));
        ASSERT_NE(raw.receive_until(c.answered, 5s).find(c.answered), std::string::npos);
        ASSERT_FALSE(raw.closed());
        const int server_end = server_end_of(port_, raw.local_port());
        ASSERT_GE(server_end, 0);
        int nodelay = 0;
        socklen_t length = sizeof nodelay;
        ASSERT_EQ(::getsockopt(server_end, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
        EXPECT_NE(nodelay, 0);
    }
}
