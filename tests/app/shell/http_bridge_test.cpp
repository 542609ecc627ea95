#include "app/shell/http_bridge.hpp"

#include <gtest/gtest.h>

#include "tests/app/shell/http_bridge_test_util.hpp"
#include "tests/support/cases.hpp"

namespace {

using namespace kithward_test::http_bridge_test;

TEST_F(HttpBridgeTest, PrintsAnAddressWithTheTokenInTheFragment) {
    EXPECT_EQ(token().size(), 64u);
    EXPECT_NE(token(), kithward_lib::shell::new_token().value());
    EXPECT_EQ(bridge_->page_url(), "http://" + host() + "/#token=" + token());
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
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto result = invoke(c.body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.reply);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    });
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
    std::string letters;
    for (int i = 0; letters.size() < 400000; ++i)
        letters += static_cast<char>('a' + i % 26);
    std::string chinese;
    std::string escaped;
    for (int i = 0; chinese.size() < 120000; ++i) {
        chinese += "张三";
        escaped += "\\u5f20\\u4e09";
    }
    const std::vector<kithward_test::NamedCase<std::string>> cases = {
        {"one byte", "7", "7"},
        {"a long text", '"' + letters + '"', '"' + letters + '"'},
        {"a long text not in the ASCII form", '"' + chinese + '"', '"' + escaped + '"'},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto result = invoke(R"({"cmd":"echo_pieces","args":{"value":)" + c.input + "}}");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_TRUE(result->body == R"({"ok":true,"value":)" + c.expected + "}")
            << result->body.size() << " bytes, " << result->body.substr(0, 80);
    });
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
    // Sent from this buffer, as a browser sends: the head as soon as the connection is up,
    // then the body. The library's Post of a whole text copies the 90 MB after it connects
    // and before it writes the head, which on a busy machine took longer than the bridge
    // gives a head to arrive (it then closes the connection as a silent client's).
    static constexpr std::size_t kPiece = 1u << 20;
    auto result = cli.Post(
        "/__shell/invoke", {{"X-Kithward-Token", token()}}, body.size(),
        [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, std::min(length, kPiece));
        },
        "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, R"({"ok":true,"value":{"size":)" + std::to_string(kUploadBytes) +
                                R"(,"sum":)" + std::to_string(sum) + "}}");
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
    kithward_test::for_each_case(cases, [&](const auto& c) {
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
    });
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

TEST_F(HttpBridgeTest, SendsEachReplyWithoutWaitingForTheClientsAcknowledgement) {
    // A reply goes out in two writes; with Nagle's rule on, the second waits for the
    // client's delayed acknowledgement of the first, some 40 ms per call.
    const std::string call = R"({"cmd":"get_workspace_status"})";
    const std::vector<kithward_test::NamedCase<std::string>> cases = {
        {"call on a kept-alive connection",
         "POST /__shell/invoke HTTP/1.1\r\nHost: " + host() + "\r\nX-Kithward-Token: " + token() +
             "\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(call.size()) + "\r\n\r\n" + call,
         R"("value":"status"})"},
        {"event stream",
         "GET /__shell/events?token=" + token() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
         ": connected"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        RawConnection raw(port_);
        ASSERT_TRUE(raw.send(c.input));
        ASSERT_NE(raw.receive_until(c.expected, 5s).find(c.expected), std::string::npos);
        ASSERT_FALSE(raw.closed());
        const int server_end = server_end_of(port_, raw.local_port());
        ASSERT_GE(server_end, 0);
        int nodelay = 0;
        socklen_t length = sizeof nodelay;
        ASSERT_EQ(::getsockopt(server_end, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
        EXPECT_NE(nodelay, 0);
    });
}

}  // namespace
