// What the HTTP bridge refuses, and how it serves the page's files and the granted file routes.
#include "app/shell/http_bridge.hpp"

#include <gtest/gtest.h>

#include "tests/app/shell/http_bridge_test_util.hpp"
#include "tests/support/cases.hpp"

namespace {

using namespace kithward_test::http_bridge_test;

// A grant for one file route, asked for as the page asks: with the token in the header.
std::string ask_grant(httplib::Client cli, const std::string& token, const std::string& path) {
    auto res = cli.Post("/__shell/file-grant", {{"X-Kithward-Token", token}},
                        R"({"path":")" + path + R"("})", "application/json");
    // Returns an empty string on any failure: no answer, a status other than 200, unreadable JSON,
    // or a grant field that is missing or not a string.
    if (!res || res->status != 200)
        return "";
    auto answer = json::parse(res->body);
    const json::Value* grant = answer ? answer->find("grant") : nullptr;
    return grant && grant->if_string() ? grant->if_string()->str() : "";
}

TEST_F(HttpBridgeTest, RefusesStrangers) {
    const std::string call = R"({"cmd":"get_workspace_status","args":{}})";
    // A port that surely differs from the bridge's: one above it, wrapping to 1 when the bridge
    // sits on 65535.
    const std::string other_port = "127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1);
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // Only the token in the token header admits a call; a missing, wrong, shortened or
    // query-string token gets 401. With the token, a Host naming another name or port gets 403,
    // and so does an Origin that is foreign, opaque, or https on this host. localhost on the right
    // port and the page's own http origin pass. Page files need no token but still get 403 for a
    // foreign Host or Origin.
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
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto cli = client();
        // Every request sends the same status command, so a 200 on POST must carry that handler's
        // answer.
        auto result = c.method == "POST" ? cli.Post(c.path, c.headers, call, "application/json")
                                         : cli.Get(c.path, c.headers);
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status) << result->body;
        if (c.status == 200 && c.method == "POST") {
            EXPECT_EQ(result->body, R"({"ok":true,"value":"status"})");
        }
    });
}

TEST_F(HttpBridgeTest, RefusesABodyBeyondTheLimit) {
    auto cli = client();
    httplib::Headers headers = {{"X-Kithward-Token", token()},
                                {"Content-Length", std::to_string(HttpBridge::kMaxBodyBytes + 1)}};
    // Only the announced length is sent; the bridge refuses before reading the body.
    auto result = cli.Post("/__shell/invoke", headers, std::string(16, ' '), "application/json");
    // The bridge may close the connection before the client finishes sending, so a missing result
    // is tolerated. When there is an answer it must be 413.
    if (result) {
        EXPECT_EQ(result->status, 413);
    }
}

TEST_F(HttpBridgeTest, ServesThePageCompressedWhenTheClientTakesBrotli) {
    auto cli = client();
    // The client lists br among its encodings, so the page comes back as Brotli with its HTML
    // type. decompress undoes it so the exact body can be compared.
    auto compressed = cli.Get("/persons/12", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(compressed);
    EXPECT_EQ(compressed->status, 200);
    EXPECT_EQ(compressed->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(compressed->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string page = decompress(compressed->body);
    EXPECT_EQ(page, "<!doctype html><title>Kithward</title><div id=root></div>");
    EXPECT_EQ(page.find(token()), std::string::npos);

    // Without br in the list, the script comes back uncompressed even though gzip is offered.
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
    // Routing is decided on the decoded path. Without the token, every encoded or variant spelling
    // of the shell prefix gets 401, and the events route refuses a token given only in a header.
    // Page files answer 405 to POST and DELETE, and an absolute-form target gets 400.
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
    kithward_test::for_each_case(cases, [&](const auto& c) {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(raw_request(c.method, c.target, "", call)));
        const std::string response = connection.receive_all(5s);
        EXPECT_EQ(status_of(response), c.status) << response;
    });
    // None of these cases may reach the status command.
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
    // Exactly the two token-bearing calls reached the handler, so the encoded slash led to the
    // same route as the plain one.
    EXPECT_EQ(status_calls_.load(), 2);
}

TEST_F(HttpBridgeTest, RefusesAmbiguousHeads) {
    const std::string call = R"({"cmd":"get_workspace_status"})";
    const std::string good_token = "X-Kithward-Token: " + token() + "\r\n";
    // Heads that could be read two ways are refused outright. A duplicated token or Host, a folded
    // line or a signed length gets 400; a chunked body gets 501.
    const std::vector<kithward_test::NamedCase<std::string, int>> cases = {
        {"two tokens", good_token + "X-Kithward-Token: x\r\n", 400},
        {"two hosts", good_token + "Host: attacker.example\r\n", 400},
        {"a folded header", good_token + "X-Other: a\r\n b\r\n", 400},
        {"a chunked body", good_token + "Transfer-Encoding: chunked\r\n", 501},
        {"a signed length", good_token + "Content-Length: +1\r\n", 400},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(raw_request("POST", "/__shell/invoke", c.input, call)));
        EXPECT_EQ(status_of(connection.receive_all(5s)), c.expected);
    });
    EXPECT_EQ(status_calls_.load(), 0);
}

TEST_F(HttpBridgeTest, AnswersRangeRequestsWithTheWholeFile) {
    const std::string page = "<!doctype html><title>Kithward</title><div id=root></div>";
    // Every Range header, valid or not, is ignored: the whole page comes back with 200. Asking for
    // the identity encoding keeps the body comparable byte for byte.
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
    // Each loop connection sends only a head and goes out of scope, so this check runs with forty
    // abandoned replies behind it.
    EXPECT_TRUE(call_answered_within(3s));
}

TEST_F(HttpBridgeTest, RefusesBeforeReadingTheBody) {
    // Each head announces one byte more than kMaxBodyBytes and sends no body, so any answer can
    // come only from the head. A missing or wrong token gets 401, a foreign origin 403 and a valid
    // head 413, and the connection must then be closed.
    const std::vector<kithward_test::NamedCase<std::string, int>> cases = {
        {"no token", "", 401},
        {"wrong token", "X-Kithward-Token: " + std::string(64, '0') + "\r\n", 401},
        {"foreign origin", "X-Kithward-Token: " + token() + "\r\nOrigin: http://evil.example\r\n",
         403},
        {"beyond the limit", "X-Kithward-Token: " + token() + "\r\n", 413},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        RawConnection connection(port_);
        // Only the head: the answer must come without the announced body.
        std::string head = "POST /__shell/invoke HTTP/1.1\r\nHost: " + host() + "\r\n" + c.input +
                           "Content-Length: " + std::to_string(HttpBridge::kMaxBodyBytes + 1) +
                           "\r\n\r\n";
        ASSERT_TRUE(connection.send(head));
        const std::string response = connection.receive_all(3s);
        EXPECT_EQ(status_of(response), c.expected) << response;
        EXPECT_TRUE(connection.closed());
    });
    // Ties the two limits: kMaxBodyBytes must be at least four times kMaxUploadBytes plus 100.
    EXPECT_GE(HttpBridge::kMaxBodyBytes, 4 * HttpBridge::kMaxUploadBytes + 100);
}

// The page may run scripts and connect only to its own origin, whatever file is asked for
// and however it travels.
TEST_F(HttpBridgeTest, ServesEveryFileUnderThePagesSecurityPolicy) {
    auto cli = client();
    // The expected slot holds the encoding to ask for. The cases cover a compressed entry page, a
    // page route and a plain script, and each must carry the same policy.
    const kithward_test::NamedCase<const char*> cases[] = {
        {"entry page, compressed", "/", "br"},
        {"a route of the page", "/today", "gzip"},
        {"script, plain", "/assets/index-1.js", "identity"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto res = cli.Get(c.input, {{"Accept-Encoding", c.expected}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        const std::string policy = res->get_header_value("Content-Security-Policy");
        EXPECT_EQ(policy, kithward_lib::shell::assets::kContentSecurityPolicy);
        // Besides equality with kContentSecurityPolicy, each directive is named, so a change to
        // the constant that drops one of them still fails.
        for (const char* part : {"script-src 'self'", "connect-src 'self'",
                                 "img-src 'self' data: blob:", "style-src 'self' 'unsafe-inline'",
                                 "frame-src 'self'", "frame-ancestors 'none'"}) {
            EXPECT_NE(policy.find(part), std::string::npos) << part;
        }
    });
}

TEST_F(HttpBridgeTest, ServesFileRoutesOnlyWithAGrantForThatFileAndSandboxed) {
    // The grant comes from the token-protected endpoint and is then carried in the address,
    // because file routes do not accept the token.
    const std::string grant = ask_grant(client(), token(), "/api/archives/1/file");
    ASSERT_EQ(grant.size(), 64u);
    struct Case {
        const char* name;
        std::string target;
        int status;
    };
    // Without a valid grant for that exact path every GET gets 401. This includes the launch token
    // in the query, a grant for another archive, and encoded or capitalised spellings of the
    // prefix; a doubled leading slash gets 400.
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
    // Even with a valid grant, file routes answer 405 to POST.
    ASSERT_TRUE(post.send(raw_request("POST", "/api/archives/1/file?grant=" + grant, "", "{}")));
    EXPECT_EQ(status_of(post.receive_all(5s)), 405);
    // None of the refusals above reached the file handler.
    EXPECT_EQ(file_calls_.load(), 0);

    // Grants are asked for with the token, for file routes only.
    struct Ask {
        const char* name;
        std::string token;
        std::string body;
        int status;
    };
    // Only a request that carries the token and names a plain file-route path gets a grant. Page
    // files, dot segments, queries, encoded characters, a missing path and a non-JSON body each
    // get 400.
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

    // The served file is an SVG with a script attribute, so it must come with nosniff and a
    // sandbox in its policy.
    auto served = client().Get("/api/archives/1/file?grant=" + grant);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "<svg onload='x()'/>");
    EXPECT_EQ(served->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(served->get_header_value("Content-Security-Policy").find("sandbox"),
              std::string::npos);
    // A raw connection reads the head as sent, to check that the Content-Disposition filename is
    // percent-encoded UTF-8.
    RawConnection raw(port_);
    ASSERT_TRUE(raw.send(raw_request("GET", "/api/archives/1/file?grant=" + grant)));
    EXPECT_NE(
        raw.receive_all(5s).find("Content-Disposition: inline; filename*=UTF-8''%E7%94%BB%201.svg"),
        std::string::npos);

    // A grant for archive 2 is issued, but the handler finds no file there, so the answer is 404.
    // The count of 3 covers this call and the two served calls above.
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
    // Every check is given an explicit time, so the lifetime is tested without waiting.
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
    // A grant admits only its own path, only when given whole, and only before start plus
    // kLifetime; at exactly kLifetime it has lapsed.
    const std::vector<Case> cases = {
        {"its file, at once", *first, "/api/archives/1/file", {}, true},
        {"its file, a moment before it lapses", *first, "/api/archives/1/file",
         kLifetime - std::chrono::seconds(1), true},
        {"its file, once it lapsed", *first, "/api/archives/1/file", kLifetime, false},
        {"another file", *first, "/api/archives/10/file", {}, false},
        {"a prefix of the grant", first->substr(0, 63), "/api/archives/1/file", {}, false},
        {"no grant", "", "/api/archives/1/file", {}, false},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        EXPECT_EQ(grants.admits(c.grant, c.path, start + c.after), c.admitted);
    });
    // Many grants later the first one has made room.
    for (std::size_t i = 0; i < kMaxGrants; ++i)
        ASSERT_TRUE(grants.issue("/api/archives/2/file", start).has_value());
    // Issuing kMaxGrants more grants evicts the first one, even though its lifetime has not run
    // out.
    EXPECT_FALSE(grants.admits(*first, "/api/archives/1/file", start));
}

}  // namespace
