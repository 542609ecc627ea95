#include "app/shell/http_bridge.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch/call.hpp"
#include "app/dispatch/reply_envelope.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "app/shell/file_grants.hpp"
#include "app/shell/http_server.hpp"
#include "app/shell/request_gate.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::shell {

namespace {

namespace gate = request_gate;

// Event streams open at once; a new one ends the oldest (a reloaded page leaves its old
// stream behind until a write to it fails).
constexpr std::size_t kMaxEventStreams = 8;
// A quiet event stream sends a comment this often, so a closed page is noticed.
constexpr auto kKeepAlivePeriod = std::chrono::seconds(15);
// How often a waiting event stream looks whether the bridge is stopping.
constexpr auto kStreamPollPeriod = std::chrono::milliseconds(250);

// The path part of the request target, still percent-encoded (the library decodes
// req.path, and the lookup of embedded files decodes once itself).
std::string_view raw_path(const httplib::Request& req) {
    std::string_view target = req.target;
    return target.substr(0, target.find('?'));
}

void refuse(httplib::Response& res, int status, std::string_view reason) {
    res.status = status;
    // The request's body, if any, is left unread: the connection cannot be reused.
    res.set_header("Connection", "close");
    res.set_content(std::string(reason), "text/plain; charset=utf-8");
}

// Pieces shorter than this are gathered with their neighbours into one write: each write
// first waits for the socket, and a pieced reply alternates long runs with short pieces.
constexpr std::size_t kGatheredPiece = std::size_t{16} << 10;
constexpr std::size_t kGatheredMost = std::size_t{256} << 10;

// Sends `pieces` one after the other as the body, from where they are: `owner` keeps them
// alive until the reply is sent. A content provider of known length keeps the library from
// compressing the reply again (the page's files are compressed already, and compressing a
// large reply on the loopback interface only costs time).
void send_pieces(httplib::Response& res, std::shared_ptr<const void> owner,
                 std::vector<std::string_view> pieces, std::string_view type) {
    std::vector<std::size_t> ends;  // where each piece ends in the body
    ends.reserve(pieces.size());
    std::size_t size = 0;
    for (std::string_view piece : pieces)
        ends.push_back(size += piece.size());
    res.set_content_provider(
        size, std::string(type),
        [owner = std::move(owner), pieces = std::move(pieces), ends = std::move(ends),
         gathered = std::string()](std::size_t offset, std::size_t length,
                                   httplib::DataSink& sink) mutable {
            const std::size_t i = static_cast<std::size_t>(
                std::upper_bound(ends.begin(), ends.end(), offset) - ends.begin());
            // The library asks only within the announced size; anything else ends the reply
            // rather than read past the pieces.
            if (i == pieces.size())
                return false;
            const std::string_view rest = pieces[i].substr(pieces[i].size() - (ends[i] - offset));
            if (rest.size() >= kGatheredPiece || i + 1 == pieces.size() ||
                pieces[i + 1].size() >= kGatheredPiece)
                return sink.write(rest.data(), std::min(length, rest.size()));
            gathered.assign(rest);
            for (std::size_t next = i + 1;
                 next < pieces.size() && pieces[next].size() < kGatheredPiece &&
                 gathered.size() < kGatheredMost;
                 ++next)
                gathered.append(pieces[next]);
            return sink.write(gathered.data(), std::min(length, gathered.size()));
        });
}

void send_bytes(httplib::Response& res, std::shared_ptr<const std::string> owner,
                std::string_view bytes, std::string_view type) {
    send_pieces(res, std::move(owner), {bytes}, type);
}

// Sends the reply in its envelope (reply_envelope.hpp), from where its pieces are held.
void send_reply(httplib::Response& res, int status, dispatch::Reply reply) {
    res.status = status;
    dispatch::ReplyEnvelope envelope = dispatch::envelope_reply(std::move(reply));
    send_pieces(res, std::move(envelope.owner), std::move(envelope.pieces),
                "application/json; charset=utf-8");
}

std::string sse_frame(const EventHub::Event& event) {
    // Payloads are compact JSON, which holds no line break, so one data line suffices.
    return fmt::format("event: {}\ndata: {}\n\n", event.name, event.data);
}

}  // namespace

struct HttpBridge::Impl {
    Application& application;
    assets::AssetTable assets;
    std::string token;
    file_grants::FileGrants grants;
    http_server::GatedServer server;
    std::thread thread;
    std::atomic<bool> stopping{false};
    int port = 0;
    // One flag per open event stream, oldest first; setting a flag ends that stream.
    std::mutex streams_mutex;
    std::deque<std::shared_ptr<std::atomic<bool>>> streams;

    dispatch::FileRoute files;

    Impl(Application& app, assets::AssetTable assets_table, std::string secret,
         dispatch::FileRoute route)
        : application(app),
          assets(assets_table),
          token(secret),
          server(std::move(secret), kMaxBodyBytes,
                 [this](std::string_view grant, std::string_view path) {
                     return grants.admits(grant, path);
                 }),
          files(std::move(route)) {}

    // The gate has judged this request's head already. This second look goes by the
    // library's own reading of it (its decoded path, its header and parameter lookup), so
    // that where the two readers differ a request can be refused but never let through.
    httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
        gate::RequestHead head{req.method, req.target, req.version, {}};
        for (const auto& [name, value] : req.headers)
            head.headers.emplace_back(name, value);
        gate::Verdict verdict = gate::judge(head, port, token, kMaxBodyBytes,
                                            [this](std::string_view grant, std::string_view path) {
                                                return grants.admits(grant, path);
                                            });
        if (verdict.passed() && gate::is_shell_path(req.path)) {
            const std::string given = req.method == "GET" && req.path == gate::kEventsPath
                                          ? req.get_param_value("token")
                                          : req.get_header_value(std::string(gate::kTokenHeader));
            if (!gate::token_matches(given, token))
                verdict = {401, "unauthorized: missing or wrong token"};
        } else if (verdict.passed() && gate::is_api_path(req.path) &&
                   !grants.admits(req.get_param_value("grant"), req.path)) {
            verdict = {401, "unauthorized: missing or expired file grant"};
        }
        if (verdict.passed())
            return httplib::Server::HandlerResponse::Unhandled;
        refuse(res, verdict.status, verdict.reason);
        return httplib::Server::HandlerResponse::Handled;
    }

    void invoke(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& content_reader) {
        std::size_t declared = 0;
        const std::string length_header = req.get_header_value("Content-Length");
        std::from_chars(length_header.data(), length_header.data() + length_header.size(),
                        declared);
        if (declared > kMaxBodyBytes) {
            refuse(res, 413, "the call is too large");
            return;
        }
        // One buffer of the announced size: the body is received once and then only
        // referred to, never copied.
        std::string body;
        body.reserve(declared);
        bool too_large = false;
        const bool received = content_reader([&](const char* data, std::size_t size) {
            if (body.size() + size > kMaxBodyBytes) {
                too_large = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
        if (too_large) {
            refuse(res, 413, "the call is too large");
            return;
        }
        if (!received) {
            refuse(res, 400, "the call's body could not be read");
            return;
        }

        auto malformed = [&res](const std::string& why) {
            send_reply(res, 400, dispatch::Reply::reject_message("malformed call: " + why));
        };
        auto call_envelope = dispatch::CallEnvelope::read(std::move(body));
        if (!call_envelope) {
            malformed(call_envelope.error().message);
            return;
        }
        auto command = std::move(*call_envelope).take_command();
        if (!command) {
            malformed(command.error().message);
            return;
        }

        auto promise = std::make_shared<std::promise<dispatch::Reply>>();
        std::future<dispatch::Reply> answer = promise->get_future();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        dispatch::Responder respond = [promise, answered](dispatch::Reply reply) {
            if (answered->exchange(true))
                return;  // a call is answered once
            promise->set_value(std::move(reply));
        };
        application.invoke(
            dispatch::Call{std::move(command->name), std::move(command->args), std::move(respond)});

        dispatch::Reply reply;
        try {
            reply = answer.get();
        } catch (const std::future_error&) {
            reply = dispatch::Reply::reject_message(kShuttingDownMessage);
        }
        send_reply(res, 200, std::move(reply));
    }

    void events(httplib::Response& res) {
        // Subscribed before the reply's head goes out, so every event emitted after the page
        // sees the stream open reaches it.
        std::shared_ptr<EventHub::Subscription> subscription = application.events()->subscribe();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard lock(streams_mutex);
            streams.push_back(ended);
            if (streams.size() > kMaxEventStreams) {
                streams.front()->store(true);
                streams.pop_front();
            }
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, subscription, ended, greeted = false](std::size_t,
                                                         httplib::DataSink& sink) mutable {
                if (!greeted) {
                    greeted = true;
                    constexpr std::string_view kHello = "retry: 1000\n: connected\n\n";
                    return sink.write(kHello.data(), kHello.size());
                }
                auto quiet_since = std::chrono::steady_clock::now();
                for (;;) {
                    if (stopping.load() || ended->load() || !sink.is_writable()) {
                        sink.done();
                        return true;
                    }
                    auto batch = subscription->next(
                        std::chrono::duration_cast<std::chrono::milliseconds>(kStreamPollPeriod));
                    if (!batch) {
                        sink.done();
                        return true;
                    }
                    if (!batch->empty()) {
                        std::string frames;
                        for (const EventHub::Event& event : *batch)
                            frames += sse_frame(event);
                        return sink.write(frames.data(), frames.size());
                    }
                    if (std::chrono::steady_clock::now() - quiet_since >= kKeepAlivePeriod) {
                        constexpr std::string_view kPing = ": keep-alive\n\n";
                        return sink.write(kPing.data(), kPing.size());
                    }
                }
            },
            [this, ended](bool) {
                std::lock_guard lock(streams_mutex);
                std::erase(streams, ended);
            });
    }

    // A grant for one file route, asked for with the token in the header (the gate checked
    // it): {"path":"/api/archives/7/file"} → {"grant":"…","expires_in":120}.
    void file_grant(const httplib::Request& req, httplib::Response& res) {
        auto body = kithward_core::json::parse(req.body);
        const kithward_core::json::Value* path = body ? body->find("path") : nullptr;
        const auto* text = path ? path->if_string() : nullptr;
        if (text == nullptr || !text->starts_with(gate::kApiPrefix) ||
            text->view().find_first_of("?#%\\") != std::string::npos ||
            text->find("/.") != std::string::npos || text->find("//") != std::string::npos ||
            !gate::is_api_path(*text)) {
            refuse(res, 400, "a file grant needs the path of a file route");
            return;
        }
        auto grant = grants.issue(*text);
        if (!grant) {
            refuse(res, 500, "no file grant could be made");
            return;
        }
        kithward_core::json::Object answer;
        answer.emplace("expires_in", static_cast<std::int64_t>(file_grants::kLifetime.count()));
        answer.emplace("grant", std::move(*grant));
        res.set_header("Cache-Control", "no-store");
        res.set_content(
            kithward_core::json::to_string(kithward_core::json::Value(std::move(answer))),
            "application/json; charset=utf-8");
    }

    // The file is read by the application, on the command thread in turn with the calls,
    // as the window's are: one road for both transports.
    void file(const httplib::Request& req, httplib::Response& res) {
        using Served = std::expected<dispatch::ServedFile, dispatch::FileRefusal>;
        auto promise = std::make_shared<std::promise<Served>>();
        std::future<Served> answer = promise->get_future();
        application.serve_file(files, req.path,
                               [promise](Served served) { promise->set_value(std::move(served)); });
        Served served = answer.get();
        if (!served) {
            refuse(res, served.error().status, served.error().message);
            return;
        }
        for (auto& [name, value] : served_file_headers(*served))
            res.set_header(name, std::move(value));
        res.set_header("Referrer-Policy", "no-referrer");
        auto owner = std::make_shared<const std::string>(std::move(served->bytes));
        const std::string_view bytes = *owner;
        send_bytes(res, std::move(owner), bytes, served->content_type);
    }

    void asset(const httplib::Request& req, httplib::Response& res) {
        const assets::EmbeddedFile* file = assets.resolve(raw_path(req));
        if (file == nullptr) {
            refuse(res, 404, "not found");
            return;
        }
        res.set_header("Vary", "Accept-Encoding");
        res.set_header("Cache-Control", "no-cache");
        res.set_header("X-Content-Type-Options", "nosniff");
        // The page's address carries the token in its fragment; no Referer is ever sent.
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Content-Security-Policy", std::string(assets::kContentSecurityPolicy));
        const std::string_view type = assets::content_type(file->path);
        if (assets::accepts_brotli(req.get_header_value("Accept-Encoding"))) {
            res.set_header("Content-Encoding", "br");
            const std::string_view bytes(reinterpret_cast<const char*>(file->brotli.data()),
                                         file->brotli.size());
            send_bytes(res, nullptr, bytes, type);
            return;
        }
        auto content = assets::decompress(*file);
        if (!content) {
            refuse(res, 500, content.error().message);
            return;
        }
        auto owner = std::make_shared<const std::string>(std::move(*content));
        const std::string_view bytes = *owner;
        send_bytes(res, std::move(owner), bytes, type);
    }
};

HttpBridge::HttpBridge(Application& application, assets::AssetTable assets, std::string token,
                       dispatch::FileRoute files)
    : impl_(std::make_unique<Impl>(application, assets, std::move(token), std::move(files))) {}

HttpBridge::~HttpBridge() {
    stop();
}

kithward_core::Result<int> HttpBridge::start(int port) {
    Impl& impl = *impl_;
    http_server::GatedServer& server = impl.server;
    server.new_task_queue = [] { return new http_server::ConnectionThreads(); };
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
        return impl.check(req, res);
    });
    // The library would announce a keep-alive limit of its own ("timeout=5, max=5") that
    // this bridge does not keep; a client that believes it closes the page's connection
    // after five calls.
    server.set_post_routing_handler(
        [](const httplib::Request&, httplib::Response& res) { res.headers.erase("Keep-Alive"); });
    server.Post(std::string(gate::kInvokePath),
                [&impl](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { impl.invoke(req, res, reader); });
    server.Post(std::string(gate::kFileGrantPath),
                [&impl](const httplib::Request& req, httplib::Response& res) {
                    impl.file_grant(req, res);
                });
    server.Get(std::string(gate::kEventsPath),
               [&impl](const httplib::Request&, httplib::Response& res) { impl.events(res); });
    server.Get(R"(/api/.*)", [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.file(req, res);
    });
    server.Get(".*", [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.asset(req, res);
    });

    int bound = 0;
    if (port == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
    } else if (server.bind_to_port("127.0.0.1", port)) {
        bound = port;
    }
    if (bound <= 0) {
        return std::unexpected(port == 0
                                   ? kithward_core::AppError::internal("no free port on 127.0.0.1")
                                   : kithward_core::AppError::conflict(
                                         fmt::format("port {} on 127.0.0.1 is not free", port)));
    }
    impl.port = bound;
    server.set_port(bound);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    impl.thread = std::thread([&server, ended] {
        server.listen_after_bind();
        ended->store(true);
    });
    // stop() only reaches a server that is already listening: wait for that, so that a
    // bridge stopped right after it started does not serve on forever.
    while (!server.is_running() && !ended->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return bound;
}

void HttpBridge::stop() {
    Impl& impl = *impl_;
    if (!impl.thread.joinable())
        return;
    impl.stopping.store(true);
    impl.server.begin_stop();
    impl.server.stop();
    impl.thread.join();
}

int HttpBridge::port() const {
    return impl_->port;
}

const std::string& HttpBridge::token() const {
    return impl_->token;
}

std::string HttpBridge::page_url() const {
    return fmt::format("http://127.0.0.1:{}/#token={}", impl_->port, impl_->token);
}

kithward_core::Result<std::string> new_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The system's random source is the only acceptable one for a secret; without it
        // the bridge must not run.
        return std::unexpected(
            kithward_core::AppError::internal("the system's random source failed"));
    }
    std::string token;
    token.reserve(64);
    for (unsigned char b : bytes)
        token += fmt::format("{:02x}", b);
    return token;
}

}  // namespace kithward_lib::shell
