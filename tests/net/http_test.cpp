// The HTTP client against the loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>

#include "launcher/core/win32.h"
#endif

#include "launcher/net/http.h"
#include "tests/net/gzip.h"
#include "tests/support/http_server.h"

namespace {

using namespace std::chrono_literals;

// The headers that every request carries: the host, and the encodings that the client decodes.
// WinHTTP also always sends "Connection: Keep-Alive", a header of the transport, not the launcher's.
#ifdef _WIN32
const std::set<std::string> kAlwaysSent{"host", "accept-encoding", "connection"};
#else
const std::set<std::string> kAlwaysSent{"host", "accept-encoding"};
#endif

// The transport's own text for a failure: libcurl's words on Linux, Windows' text for the WinHTTP
// code on Windows (in the system's language).
#ifdef _WIN32
const std::string kCannotConnect = core::win32::systemText(ERROR_WINHTTP_CANNOT_CONNECT);
const std::string kTimedOut = core::win32::systemText(ERROR_WINHTTP_TIMEOUT);
#else
const std::string kCannotConnect = "connect";
const std::string kTimedOut = "timed out";
#endif

std::set<std::string> plus(std::set<std::string> a, std::initializer_list<std::string> more) {
    a.insert(more);
    return a;
}

std::set<std::string> headerNames(const testsupport::Request& r) {
    std::set<std::string> names;
    for (const auto& [k, v] : r.headers) {
        std::string lower;
        for (char c : k) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        names.insert(lower);
    }
    return names;
}

TEST(HttpClient, SendsOnlyTheHeadersThatTheRequestNeeds) {
    testsupport::HttpServer server;
    server.serve("/doc", "hello");
    net::HttpClient client(10s);

    auto got = client.get(server.url("/doc"));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "hello");

    const std::string body = R"({"a":1})";
    auto posted = client.post(server.url("/doc"), body, "application/json");
    ASSERT_TRUE(posted) << posted.error().text();

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(headerNames(reqs[0]), kAlwaysSent);
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(headerNames(reqs[1]), plus(kAlwaysSent, {"content-type", "content-length"}));
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[1].body, body);
}

TEST(HttpClient, LargePostBodyIsSentWithoutWaitingForContinue) {
    testsupport::HttpServer server;
    server.serve("/big", "ok");
    net::HttpClient client(10s);
    const std::string body(3 << 20, 'x');
    auto res = client.post(server.url("/big"), body, "application/octet-stream");
    ASSERT_TRUE(res) << res.error().text();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].header("Expect"));
    EXPECT_EQ(reqs[0].body.size(), body.size());
}

TEST(HttpClient, EmptyPostBodyIsSentAsEmpty) {
    testsupport::HttpServer server;
    server.serve("/p", "ok");
    net::HttpClient client(10s);
    auto res = client.post(server.url("/p"), "", "application/json");
    ASSERT_TRUE(res) << res.error().text();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Content-Length"), "0");
    EXPECT_EQ(reqs[0].body, "");
}

TEST(HttpClient, CompressedAnswerIsDecoded) {
    // gzip of "compressed answer\n" repeated 50 times.
    static const char gz[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\x48\xcc\x2b\x2e\x4f"
        "\x2d\xe2\x4a\x1e\x15\x19\x15\x19\x15\xa1\xa3\x08\x00\x30\x64\x94\x9a\x84\x03\x00\x00";
    testsupport::HttpServer server;
    server.on("/gz", {.body = std::string(gz, sizeof gz - 1),
                      .contentType = "text/plain",
                      .headers = {{"Content-Encoding", "gzip"}}});
    net::HttpClient client(10s);
    auto res = client.get(server.url("/gz"));
    ASSERT_TRUE(res) << res.error().text();
    std::string want;
    for (int i = 0; i < 50; ++i) want += "compressed answer\n";
    EXPECT_EQ(res->body, want);
}

TEST(HttpClient, NonSuccessStatusIsAnAnswerNotAnError) {
    testsupport::HttpServer server;
    server.status("/gone", 404, "no such thing");
    net::HttpClient client(10s);
    auto res = client.get(server.url("/gone"));
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "no such thing");
}

TEST(HttpClient, NoServerIsToldInRussianWithTheTransportTextForTheLog) {
    int port;
    {
        testsupport::HttpServer gone;
        port = gone.port();
    }
    net::HttpClient client(10s);
    auto res = client.get("http://127.0.0.1:" + std::to_string(port) + "/x");
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), "нет связи с сервером");
    EXPECT_EQ(res.error().kind(), core::ErrorKind::Network);
    EXPECT_NE(res.error().logText().find(kCannotConnect), std::string::npos) << res.error().logText();
}

// A body that ends before its announced length: the connection broke off, in Russian.
TEST(HttpClient, CutBodyIsToldAsABrokenConnection) {
    testsupport::HttpServer server;
    server.on("/cut", {.body = std::string(100000, 'x'), .cutAfter = 1000});
    net::HttpClient client(10s);
    auto res = client.get(server.url("/cut"));
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().text().find("связь с сервером оборвалась"), std::string::npos) << res.error().text();
    EXPECT_EQ(res.error().text().find("transfer closed"), std::string::npos) << res.error().text();
}

TEST(HttpClient, TimeLimitCoversReadingTheBody) {
    testsupport::HttpServer server;
    // Headers come at once; the body trickles for about two seconds.
    server.on("/slow", {.body = std::string(20, 'x'), .pause = 100ms, .pieceSize = 1});
    net::HttpClient client(300ms);
    const auto start = std::chrono::steady_clock::now();
    auto res = client.get(server.url("/slow"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().text().find("сервер не ответил вовремя"), std::string::npos) << res.error().text();
    EXPECT_NE(res.error().logText().find(kTimedOut), std::string::npos) << res.error().logText();
    EXPECT_LT(took, 1500ms);
}

TEST(HttpClient, SinkSeesTheFinalStatusBeforeTheBodyAndCanDropIt) {
    struct Recorder final : net::BodySink {
        std::vector<int> statuses;
        std::string body;
        bool read = true;
        core::Result<bool> start(int status) override {
            statuses.push_back(status);
            return read;
        }
        core::Result<void> write(std::string_view data) override {
            body.append(data);
            return {};
        }
    };
    testsupport::HttpServer server;
    server.redirect("/hop", 302, "/doc");
    server.serve("/doc", "payload");
    net::HttpClient client(10s);

    Recorder all;
    auto st = client.get(server.url("/hop"), all);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(*st, 200);
    EXPECT_EQ(all.statuses, std::vector<int>{200});
    EXPECT_EQ(all.body, "payload");

    Recorder none;
    none.read = false;
    st = client.get(server.url("/doc"), none);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(*st, 200);
    EXPECT_EQ(none.body, "");

    // The sink's own error comes back unchanged.
    struct Failing final : net::BodySink {
        core::Result<bool> start(int) override { return true; }
        core::Result<void> write(std::string_view) override { return core::fail("disk full"); }
    } failing;
    st = client.get(server.url("/doc"), failing);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "disk full");
}

TEST(HttpClient, ThreadsShareConnections) {
    testsupport::HttpServer server;
    server.serve("/doc", "shared");
    net::HttpClient client(10s);
    constexpr int kThreads = 8, kEach = 10;
    std::vector<int> ok(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    auto r = client.get(server.url("/doc"));
                    if (r && r->status == 200 && r->body == "shared") ++ok[t];
                }
            });
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], kEach);
    std::set<int> connections;
    for (const auto& r : server.requests()) connections.insert(r.remotePort);
    EXPECT_EQ(server.count(), static_cast<size_t>(kThreads * kEach));
    // At most one connection per request running at once.
    EXPECT_LE(connections.size(), static_cast<size_t>(kThreads));
}

TEST(HttpClient, PostStaysOnItsOriginWhileGetFollowsAnywhere) {
    testsupport::HttpServer first, second;
    second.serve("/doc", "payload");
    first.redirect("/hop", 307, second.url("/doc"));
    net::HttpClient client(10s);

    // A download may come from a mirror elsewhere.
    auto got = client.get(first.url("/hop"));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->body, "payload");
    second.clearRequests();

    // What a POST carries never does.
    auto posted = client.post(first.url("/hop"), "secret", "text/plain");
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().text(), "переадресация на другой сервер отклонена: " + second.url("/doc"));
    EXPECT_EQ(second.count(), 0u);

    // On its own server it goes on, also to a Location that is written loosely (a raw space).
    first.redirect("/loose", 307, "/a b");
    first.serve("/a b", "kept");
    posted = client.post(first.url("/loose"), "secret", "text/plain");
    ASSERT_TRUE(posted) << posted.error().text();
    EXPECT_EQ(posted->body, "kept");
    EXPECT_EQ(first.requests().back().body, "secret");
}

#ifdef _WIN32
// A host that speaks only TLS 1.0 is not talked to (the client asks for TLS 1.2 at the least), and
// the failure reads with the cause the Linux build gives for a failed handshake.
TEST(HttpClient, AServerThatSpeaksOnlyTls10IsRefused) {
    testsupport::trustTestCa();
    testsupport::HttpServer old(testsupport::Tls{.onlyTls10 = true}), current(testsupport::Tls{});
    old.serve("/doc", "payload");
    current.serve("/doc", "payload");
    net::HttpClient client(10s);
    auto fine = client.get(current.url("/doc"));
    ASSERT_TRUE(fine) << fine.error().text();
    auto r = client.get(old.url("/doc"));
    ASSERT_FALSE(r) << "a TLS 1.0 server was accepted";
    EXPECT_EQ(r.error().text(), "сертификат сервера не прошёл проверку") << r.error().detail();
    EXPECT_EQ(old.count(), 0u);
}
#endif

// A request that has reached https never goes on to plain http, whatever the redirect's status,
// and the plain server hears nothing; every other way is followed as before.
TEST(HttpClient, RedirectFromHttpsToPlainHttpIsRefused) {
    testsupport::trustTestCa();
    testsupport::HttpServer secure(testsupport::Tls{}), plain;
    plain.serve("/doc", "plain payload");
    secure.serve("/doc", "secure payload");
    secure.redirect("/down", 302, plain.url("/doc"));
    secure.redirect("/down307", 307, plain.url("/doc"));
    secure.redirect("/up-down", 301, plain.url("/up-down"));
    plain.redirect("/up-down", 302, secure.url("/down"));  // http → https → http
    secure.redirect("/within", 302, "/doc");
    plain.redirect("/up", 302, secure.url("/doc"));
    plain.redirect("/across", 302, "/doc");
    net::HttpClient client(10s);

    struct Case {
        const char* what;
        std::string url;
        bool post;
        const char* body;  // nullptr: refused
    };
    const Case cases[] = {
        {"GET, 302 to http", secure.url("/down"), false, nullptr},
        {"GET, 307 to http", secure.url("/down307"), false, nullptr},
        {"GET, back to http after reaching https", secure.url("/up-down"), false, nullptr},
        {"POST, 307 to http", secure.url("/down307"), true, nullptr},
        {"GET, https to https", secure.url("/within"), false, "secure payload"},
        {"POST, https to https", secure.url("/within"), true, "secure payload"},
        {"GET, http to https", plain.url("/up"), false, "secure payload"},
        {"GET, http to http", plain.url("/across"), false, "plain payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plain.clearRequests();
        auto got = c.post ? client.post(c.url, "form", "text/plain") : client.get(c.url);
        if (!c.body) {
            ASSERT_FALSE(got) << got->body;
            EXPECT_EQ(got.error().text(), c.url + ": переадресация на незащищённый адрес отклонена");
            EXPECT_EQ(got.error().kind(), core::ErrorKind::Network);
            EXPECT_EQ(plain.count("/doc"), 0u);
        } else {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->status, 200);
            EXPECT_EQ(got->body, c.body);
        }
    }
}

// Servers that stop sending. Here the floor is 1 KiB a second, the overall limit far away: every
// request must end on the stall limit, with its text and the address it was made for.
TEST(HttpClient, StalledTransferEndsOnTheStallLimit) {
    testsupport::HttpServer server;
    testsupport::SilentListener silent;
    // 200 bytes, one every 300 ms: a minute in all, and no single read waits long.
    server.on("/trickle", {.body = std::string(200, 'x'), .pause = 300ms, .pieceSize = 1});
    // Accepts the request and says nothing.
    server.on("/mute", {.body = "x", .delay = 60s});
    // The headers and one byte, then nothing.
    server.on("/halt", {.body = "xy", .pause = 60s, .pieceSize = 1});
    net::HttpClient client(60s, {.bytes = 1024, .window = 1s});
    struct Case {
        const char* name;
        std::string url;
        bool post = false;
    };
    const std::vector<Case> cases = {
        {"a body that trickles", server.url("/trickle")},
        {"no headers", server.url("/mute")},
        {"no headers for a POST", server.url("/mute"), true},
        {"the body stops", server.url("/halt")},
        {"a connection never answered", silent.url("http", "/x")},
        {"a TLS handshake never answered", silent.url("https", "/x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = c.post ? client.post(c.url, "{}", "application/json") : client.get(c.url);
        ASSERT_FALSE(res) << "status " << res->status;
        EXPECT_EQ(res.error().text(), c.url + ": нет данных от сервера 1 с");
    }
    // A transfer that keeps above the floor is not touched.
    server.on("/steady", {.body = std::string(8 << 10, 'x'), .pause = 100ms, .pieceSize = 1 << 10});
    auto steady = client.get(server.url("/steady"));
    ASSERT_TRUE(steady) << steady.error().text();
    EXPECT_EQ(steady->body.size(), 8u << 10);
}

// Answers read into memory stop at kMaxInMemory bytes, counted after decompression.
TEST(HttpClient, InMemoryAnswerIsCappedAfterDecoding) {
    testsupport::HttpServer server;
    const std::string full(net::kMaxInMemory, 'a');
    const std::string over = full + "b";
    const std::string bomb(4 * net::kMaxInMemory, '\0');  // a few hundred KB as gzip
    server.serve("/full", full);
    server.serve("/over", over);
    server.on("/full.gz", {.body = testnet::gzip(full), .headers = {{"Content-Encoding", "gzip"}}});
    server.on("/bomb.gz", {.body = testnet::gzip(bomb), .headers = {{"Content-Encoding", "gzip"}}});
    net::HttpClient client(60s);
    struct Case {
        const char* path;
        const std::string* whole;  // null: too long
    };
    for (const Case& c : {Case{"/full", &full}, Case{"/full.gz", &full}, Case{"/over", nullptr}, Case{"/bomb.gz", nullptr}}) {
        SCOPED_TRACE(c.path);
        for (bool post : {false, true}) {
            auto res = post ? client.post(server.url(c.path), "{}", "application/json") : client.get(server.url(c.path));
            if (c.whole) {
                ASSERT_TRUE(res) << res.error().text();
                EXPECT_TRUE(res->body == *c.whole) << res->body.size() << " bytes";
                continue;
            }
            ASSERT_FALSE(res) << res->body.size() << " bytes";
            // POST's limit is its caller's and keeps its wording; GET names the address.
            EXPECT_EQ(res.error().text(),
                      (post ? "" : server.url(c.path) + ": ") + "ответ сервера длиннее 16777216 байт");
        }
    }
}

}  // namespace
