// What the HTTP bridge tests share: a bridge on 127.0.0.1 over a dispatcher with an upload
// and an echo command, a raw connection for what a well-behaved client never sends, and
// readers of status lines and Brotli bodies.
#pragma once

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

namespace kithward_test::http_bridge_test {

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

// 25 × 1024 × 1024 = 26,214,400 bytes; the upload test writes one JSON number per byte, which
// comes to more than 80 MiB of text.
constexpr std::size_t kUploadBytes = 25u * 1024 * 1024;  // the largest upload a page sends

// What create_upload_archive gets from its payload: the count of bytes and their sum, so a reply
// can show the whole array arrived without echoing it back.
struct Upload {
    std::size_t size = 0;
    // 64 bits because 26,214,400 bytes of 255 each add up to 6,684,672,000, more than 32 bits
    // hold.
    std::uint64_t sum = 0;
};

// Reads {"bytes": [...], ...} the way an upload's reader must: straight from the text.
inline kithward_lib::dispatch::args::ArgResult<Upload> read_upload(json::Text payload) {
    using kithward_lib::dispatch::args::refuse;
    // Members are located in the raw payload text; only the one named bytes is then read, from its
    // own slice given by offset and length.
    auto members = json::lazy_members(payload.text);
    if (!members)
        return refuse(members.error().to_string());
    // Only the first member keyed "bytes" counts, since the loop returns on it; others such as
    // person_id and file_name are passed over.
    for (const json::Member& member : *members) {
        if (member.key != "bytes")
            continue;
        // read_byte_array's error text becomes the refusal as it stands; in the binding refusal
        // case, [1,300] comes back as "invalid value: integer `300`, expected u8" inside the
        // create_upload_archive message.
        auto bytes = json::read_byte_array(payload.text.substr(member.offset, member.length));
        if (!bytes)
            return refuse(bytes.error());
        // For example, bytes [1,2,3] give size 3 and sum 6.
        Upload upload{bytes->size(), 0};
        for (std::uint8_t b : *bytes)
            upload.sum += b;
        return upload;
    }
    // Reached when the payload object parses but has no bytes member, an empty object included.
    return refuse("missing field `bytes`");
}

inline kithward_lib::dispatch::args::ArgResult<json::Value> read_value(json::Text text) {
    // Unlike the upload reader, this builds the whole tree; a parse failure's text becomes the
    // refusal.
    auto value = json::parse(text.text);
    if (!value)
        return kithward_lib::dispatch::args::refuse(value.error().to_string());
    return std::move(*value);
}

inline std::string decompress(const std::string& packed) {
    // The output buffer is fixed at 1 MiB before decoding; a body that unpacks to more makes the
    // one-shot decoder return a failure, which the expectation reports.
    std::string out(1 << 20, '\0');
    std::size_t size = out.size();
    EXPECT_EQ(
        BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()),
                                &size, reinterpret_cast<std::uint8_t*>(out.data())),
        BROTLI_DECODER_RESULT_SUCCESS);
    // size comes back as the count of bytes written, so the buffer is cut to the decoded length.
    out.resize(size);
    return out;
}

// A plain TCP connection to the bridge, so that tests can send bytes no HTTP client would
// (encoded paths as they are, half a head, a head without its body) and see exactly what
// comes back.
// The browser shell's plug-in table.
inline Dispatcher browser_plugins() {
    // Starts from the shell's own command table and adds the browser plug-ins; the fixture hands
    // the result to Application as its plug-in table, which calls such as plugin:app|version
    // reach.
    Dispatcher table = kithward_lib::shell::shell_command_table();
    kithward_lib::shell::add_browser_plugins(table);
    return table;
}

class RawConnection {
  public:
    // A failed connect is only recorded here, so send reports it rather than the constructor.
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    // Closing the descriptor on destruction is what the server sees as the client leaving.
    ~RawConnection() { ::close(fd_); }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL keeps a write to a connection the server has closed from raising
            // SIGPIPE and ending the test process; ::send returns -1 instead and this returns
            // false.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            // ::send may take fewer bytes than offered, so the loop drops what went out and sends
            // the rest.
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        // With empty bytes the loop is skipped, so the result is then just whether connect
        // succeeded.
        return connected_;
    }
    // Everything the server sends until it closes the connection or `timeout` passes.
    std::string receive_all(std::chrono::milliseconds timeout) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Stops on close, at the deadline, or when poll sees nothing in time; a timeout leaves
        // closed_ false, so callers tell a closed connection from a quiet one with closed().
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
        // The whole accumulated text is searched after each read, so a marker split across two
        // reads is still found.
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
        // Time left is recomputed on each call, so repeated reads share one deadline rather than
        // each getting the full timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd_, POLLIN, 0};
        // A poll that times out or fails returns false without marking the connection closed.
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[65536];
        // recv returning 0 means the server ended the connection; a negative result is treated as
        // closed too.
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
    // Set only by receive_some; once true, receive_all and receive_until return without reading.
    bool closed_ = false;
};

// The bridge runs in this process: the descriptor of its end of the connection from
// `client_port`, found among the process's own sockets; -1 when there is none.
inline int server_end_of(int server_port, int client_port) {
    std::error_code ec;
    // Each entry of /proc/self/fd names a descriptor of this process; the error_code form turns a
    // failure to list them into an empty loop and so -1.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t local_length = sizeof local;
        socklen_t peer_length = sizeof peer;
        // Both ends of a loopback connection live in this process. With the bridge on 5000 and the
        // client on 40000, the client socket has local 40000 and peer 5000 and fails the check,
        // the server's socket has local 5000 and peer 40000 and matches, and the listening socket
        // has no peer so getpeername fails.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == server_port &&
            ntohs(peer.sin_port) == client_port)
            return fd;
    }
    return -1;
}

inline int status_of(std::string_view response) {
    // "HTTP/1.1 200 OK"
    if (response.size() < 12 || !response.starts_with("HTTP/1."))
        return 0;
    // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11, giving 200; a response shorter than
    // 12 bytes or not starting with HTTP/1. gives 0.
    return std::atoi(std::string(response.substr(9, 3)).c_str());
}

class HttpBridgeTest : public ::testing::Test {
  protected:
    // The page files the bridge serves: an index page and one script.
    HttpBridgeTest()
        : files_({{"/index.html", "<!doctype html><title>Kithward</title><div id=root></div>"},
                  {"/assets/index-1.js", "console.log('page')"}}) {
        state_ = folders_.make_state();
        grant_ = kithward_test::builtin_grant();
        // status_calls_ is bumped on the command loop's thread, which is why it is atomic; the
        // keep-alive test checks it reached 300.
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
                    // The reply is the argument's original text, held in a shared string so it
                    // outlives the call.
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
                    // held owns the text and the pieces are views into it, so it goes into owners
                    // to stay alive as long as the pieced reply.
                    auto held = std::make_shared<const std::string>(text.text);
                    auto pieced = std::make_shared<kithward_lib::dispatch::PiecedText>();
                    pieced->owners.push_back(held);
                    // The nine sizes repeat in order until the text runs out, and the last piece
                    // is whatever is left; a 30-byte text gives a piece of 1 then one of 29.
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
                    // No whole-text string is given, only the pieces.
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
                    // The refusal's error is the string value's own text; only string values are
                    // sent to this command.
                    return std::unexpected(
                        kithward_lib::dispatch::TextRefusal{value.if_string()->str()});
                },
                required("value", read_value)));
        // The application uses the dispatcher, grant, plug-in table and event hub held by the
        // fixture, all declared before app_.
        app_ = std::make_unique<Application>(*state_, dispatcher_, grant_, plugins_, events_);
        // The application's commands run on this thread rather than on the test's.
        loop_ = std::thread([this] { app_->run_commands(); });
        bridge_ = std::make_unique<HttpBridge>(
            *app_, files_.table(), kithward_lib::shell::new_token().value(),
            [this](std::string_view path) -> std::expected<kithward_lib::dispatch::ServedFile,
                                                           kithward_lib::dispatch::FileRefusal> {
                // Counts requests that reach the file callback; one path is served and every other
                // gets a 404 with a message.
                ++file_calls_;
                if (path == "/api/archives/1/file")
                    return kithward_lib::dispatch::ServedFile{"<svg onload='x()'/>",
                                                              "image/svg+xml", "画 1.svg"};
                return std::unexpected(kithward_lib::dispatch::FileRefusal{404, "档案不存在。"});
            });
        // Port 0 lets the system choose a free port; on failure port_ stays 0 and the failure is
        // reported without ending construction.
        auto port = bridge_->start(0);
        EXPECT_TRUE(port) << port.error().message;
        port_ = port.value_or(0);
    }
    ~HttpBridgeTest() override {
        // The bridge stops first so no call arrives at a stopped application; join waits for
        // run_commands to return, which is why app_->stop comes before it.
        bridge_->stop();
        app_->stop();
        loop_.join();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        // Decompression is off so a test sees body bytes as the bridge sent them; Brotli bodies go
        // through decompress.
        c.set_decompress(false);
        c.set_read_timeout(30, 0);
        c.set_write_timeout(30, 0);
        return c;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& token() const { return bridge_->token(); }

    httplib::Result invoke(std::string_view body, httplib::Headers extra = {}) {
        // The token header is always sent; httplib::Headers is a multimap, so an extra
        // X-Kithward-Token is sent beside it rather than replacing it.
        httplib::Headers headers = {{"X-Kithward-Token", token()}};
        for (auto& h : extra)
            headers.insert(h);
        // Each call makes a fresh client, so calls do not share a connection.
        return client().Post("/__shell/invoke", headers, std::string(body), "application/json");
    }

    kithward_test::Files files_;
    kithward_test::UserFolders folders_;
    std::unique_ptr<AppState> state_;
    kithward_lib::shell::grant::Grant grant_;
    Dispatcher dispatcher_;
    Dispatcher plugins_ = browser_plugins();
    // The hub is shared: the application holds it, and tests emit on it and read its listener
    // count.
    std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
    std::unique_ptr<Application> app_;
    std::thread loop_;
    std::unique_ptr<HttpBridge> bridge_;
    int port_ = 0;
    // Atomic because commands and file requests are counted on threads other than the test's.
    std::atomic<int> status_calls_{0};
    std::atomic<int> file_calls_{0};

    // A raw request with this bridge's Host; `headers` are whole lines with their CRLF.
    std::string raw_request(std::string_view method, std::string_view target,
                            std::string_view headers = "", std::string_view body = "") const {
        std::string request = std::string(method) + " " + std::string(target) +
                              " HTTP/1.1\r\nHost: " + host() + "\r\n" + std::string(headers);
        if (!body.empty())
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // Connection: close asks the server to end the connection after its reply, which lets
        // receive_all stop before its timeout.
        return request + "Connection: close\r\n\r\n" + std::string(body);
    }
    // Whether a call with the token is answered within `limit`.
    bool call_answered_within(std::chrono::milliseconds limit) {
        httplib::Client c("127.0.0.1", port_);
        // httplib's timeouts here take whole seconds, so the limit is truncated: 2s gives 2, and
        // 2500ms also gives 2.
        c.set_connection_timeout(std::chrono::duration_cast<std::chrono::seconds>(limit).count(),
                                 0);
        c.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limit).count(), 0);
        const auto started = std::chrono::steady_clock::now();
        auto result = c.Post("/__shell/invoke", {{"X-Kithward-Token", token()}},
                             R"({"cmd":"get_workspace_status"})", "application/json");
        // Both the 200 and the elapsed time count: a reply arriving after limit still returns
        // false.
        return result && result->status == 200 &&
               std::chrono::steady_clock::now() - started < limit;
    }
};

}  // namespace kithward_test::http_bridge_test
