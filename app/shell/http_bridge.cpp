#include "app/shell/http_bridge.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/shell/call.hpp"

namespace kithward_lib::shell {

namespace {

constexpr std::string_view kInvokePath = "/__shell/invoke";
constexpr std::string_view kEventsPath = "/__shell/events";
constexpr std::string_view kShellPrefix = "/__shell/";
constexpr std::string_view kTokenHeader = "X-Kithward-Token";

// Every open event stream and every call waiting for the command thread holds a server
// thread, so the pool is larger than the library's default.
constexpr std::size_t kServerThreads = 32;
// A quiet event stream sends a comment this often, so a closed page is noticed.
constexpr auto kKeepAlivePeriod = std::chrono::seconds(15);
// How often a waiting event stream looks whether the bridge is stopping.
constexpr auto kStreamPollPeriod = std::chrono::milliseconds(250);

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool host_allowed(std::string_view host, int port) {
    const std::string suffix = fmt::format(":{}", port);
    if (!host.ends_with(suffix))
        return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || iequals(name, "localhost");
}

bool origin_allowed(std::string_view origin, int port) {
    constexpr std::string_view kScheme = "http://";
    if (!origin.starts_with(kScheme))
        return false;
    return host_allowed(origin.substr(kScheme.size()), port);
}

bool token_matches(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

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

// Sends `body` as it is. A content provider of known length keeps the library from
// compressing the reply again (the page's files are compressed already, and compressing a
// large reply on the loopback interface only costs time).
void send_bytes(httplib::Response& res, std::shared_ptr<const std::string> owner,
                std::string_view bytes, std::string_view type) {
    res.set_content_provider(bytes.size(), std::string(type),
                             [owner = std::move(owner), bytes](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(bytes.data() + offset,
                                                   std::min(length, bytes.size() - offset));
                             });
}

void send_json(httplib::Response& res, int status, std::string text) {
    res.status = status;
    auto owner = std::make_shared<const std::string>(std::move(text));
    const std::string_view bytes = *owner;
    send_bytes(res, std::move(owner), bytes, "application/json; charset=utf-8");
}

std::string envelope(const Reply& reply) {
    std::string out;
    out.reserve(reply.json.size() + 24);
    out += reply.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    out += reply.json;
    out += '}';
    return out;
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
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> stopping{false};
    int port = 0;

    Impl(Application& app, assets::AssetTable files, std::string secret)
        : application(app), assets(files), token(std::move(secret)) {}

    httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
        if (!host_allowed(req.get_header_value("Host"), port)) {
            refuse(res, 403, "forbidden: unexpected Host");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin"), port)) {
            refuse(res, 403, "forbidden: foreign Origin");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string_view path = raw_path(req);
        if (path.starts_with(kShellPrefix)) {
            const std::string given = path == kEventsPath
                                          ? req.get_param_value("token")
                                          : req.get_header_value(std::string(kTokenHeader));
            if (!token_matches(given, token)) {
                refuse(res, 401, "unauthorized: missing or wrong token");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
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
            send_json(res, 400, envelope(Reply::reject_message("malformed call: " + why)));
        };
        auto call_envelope = CallEnvelope::read(std::move(body));
        if (!call_envelope) {
            malformed(call_envelope.error());
            return;
        }
        auto command = std::move(*call_envelope).take_command();
        if (!command) {
            malformed(command.error());
            return;
        }

        auto promise = std::make_shared<std::promise<Reply>>();
        std::future<Reply> answer = promise->get_future();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Responder respond = [promise, answered](Reply reply) {
            if (answered->exchange(true))
                return;  // a call is answered once
            promise->set_value(std::move(reply));
        };
        application.invoke(
            Call{std::move(command->name), std::move(command->args), std::move(respond)});

        Reply reply;
        try {
            reply = answer.get();
        } catch (const std::future_error&) {
            reply = Reply::reject_message(kShuttingDownMessage);
        }
        send_json(res, 200, envelope(reply));
    }

    void events(httplib::Response& res) {
        // Subscribed before the reply's head goes out, so every event emitted after the page
        // sees the stream open reaches it.
        std::shared_ptr<EventHub::Subscription> subscription = application.events()->subscribe();
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, subscription, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
                if (!greeted) {
                    greeted = true;
                    constexpr std::string_view kHello = "retry: 1000\n: connected\n\n";
                    return sink.write(kHello.data(), kHello.size());
                }
                auto quiet_since = std::chrono::steady_clock::now();
                for (;;) {
                    if (stopping.load() || !sink.is_writable()) {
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
            });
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
            refuse(res, 500, "an embedded file is damaged");
            return;
        }
        auto owner = std::make_shared<const std::string>(std::move(*content));
        const std::string_view bytes = *owner;
        send_bytes(res, std::move(owner), bytes, type);
    }
};

HttpBridge::HttpBridge(Application& application, assets::AssetTable assets, std::string token)
    : impl_(std::make_unique<Impl>(application, assets, std::move(token))) {}

HttpBridge::~HttpBridge() {
    stop();
}

std::expected<int, std::string> HttpBridge::start(int port) {
    Impl& impl = *impl_;
    httplib::Server& server = impl.server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
        return impl.check(req, res);
    });
    server.Post(std::string(kInvokePath),
                [&impl](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { impl.invoke(req, res, reader); });
    server.Get(std::string(kEventsPath),
               [&impl](const httplib::Request&, httplib::Response& res) { impl.events(res); });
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
        return std::unexpected(port == 0 ? std::string("no free port on 127.0.0.1")
                                         : fmt::format("port {} on 127.0.0.1 is not free", port));
    }
    impl.port = bound;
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

std::string new_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The system's random source is the only acceptable one for a secret; without it
        // the bridge must not run.
        return {};
    }
    std::string token;
    token.reserve(64);
    for (unsigned char b : bytes)
        token += fmt::format("{:02x}", b);
    return token;
}

}  // namespace kithward_lib::shell
