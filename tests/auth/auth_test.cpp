// The authentication client against the loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "launcher/auth/auth.h"
#include "launcher/core/json.h"
#include "tests/support/http_server.h"

namespace {

using namespace std::chrono_literals;
using core::json::Value;

constexpr const char* kAuthenticate = "/api/yggdrasil/authserver/authenticate";
constexpr const char* kRefresh = "/api/yggdrasil/authserver/refresh";
constexpr const char* kValidate = "/api/yggdrasil/authserver/validate";
constexpr const char* kInvalidate = "/api/yggdrasil/authserver/invalidate";

const std::string kGoodAnswer =
    R"({"accessToken":"access-2","clientToken":"client-2","selectedProfile":{"id":"0123abcd","name":"Steve"},)"
    R"("availableProfiles":[{"id":"0123abcd","name":"Steve"}],"user":{"id":"u"}})";

// The stored tokens, as the settings carry them.
struct StoredTokens {
    std::string AccessToken;
    std::string ClientToken;
};

std::string deadBase() {
    int port;
    {
        testsupport::HttpServer gone;
        port = gone.port();
    }
    return "http://127.0.0.1:" + std::to_string(port);
}

// The members of a JSON object as key -> value, failing the test on anything else.
std::map<std::string, Value> members(const std::string& text) {
    auto v = core::json::parse(text);
    EXPECT_TRUE(v) << text;
    std::map<std::string, Value> out;
    if (!v || !v->isObject()) {
        ADD_FAILURE() << "not an object: " << text;
        return out;
    }
    for (const auto& [k, m] : v->members) {
        EXPECT_FALSE(out.contains(k)) << "repeated key " << k;
        out[k] = m;
    }
    return out;
}

std::vector<std::string> keys(const std::map<std::string, Value>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

class Auth : public ::testing::Test {
protected:
    testsupport::HttpServer server;
    auth::AuthClient client{server.url()};
};

TEST_F(Auth, LoginSendsTheProtocolBodyAndReturnsTheSession) {
    server.serve(kAuthenticate, kGoodAnswer, "application/json");
    for (std::string clientToken : {"", "client-1"}) {
        SCOPED_TRACE(clientToken);
        server.clearRequests();
        auto s = client.Login("steve@example.org", "pa\"ss wörd", clientToken);
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(*s, (auth::Session{"Steve", "0123abcd", "access-2", "client-2"}));

        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].path, kAuthenticate);
        EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
        EXPECT_FALSE(reqs[0].header("User-Agent"));
        EXPECT_EQ(reqs[0].body.find('\n'), std::string::npos);  // compact

        auto body = members(reqs[0].body);
        EXPECT_EQ(keys(body), (std::vector<std::string>{"agent", "clientToken", "password", "username"}));
        EXPECT_EQ(body["username"].str, "steve@example.org");
        EXPECT_EQ(body["password"].str, "pa\"ss wörd");
        EXPECT_TRUE(body["clientToken"].isString());
        EXPECT_EQ(body["clientToken"].str, clientToken);
        auto agent = members(core::json::encode(body["agent"]));
        EXPECT_EQ(keys(agent), (std::vector<std::string>{"name", "version"}));
        EXPECT_EQ(agent["name"].str, "Minecraft");
        EXPECT_EQ(agent["version"].kind, Value::Kind::Int);
        EXPECT_EQ(agent["version"].integer, 1);
    }
}

TEST_F(Auth, TokenCallsSendBothTokensToTheirPaths) {
    server.serve(kRefresh, kGoodAnswer, "application/json");
    server.status(kValidate, 204);
    server.status(kInvalidate, 204);
    const StoredTokens stored{"access-1", ""};

    struct Case {
        const char* path;
        std::function<bool()> call;
    };
    const std::vector<Case> cases = {
        {kRefresh, [&] {
             auto s = client.Refresh(stored);
             EXPECT_TRUE(s) << s.error().text();
             return s && *s == auth::Session{"Steve", "0123abcd", "access-2", "client-2"};
         }},
        {kValidate, [&] { return client.Validate(stored); }},
        {kInvalidate, [&] { return client.Logout(stored).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server.clearRequests();
        EXPECT_TRUE(c.call());
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].path, c.path);
        EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
        auto body = members(reqs[0].body);
        EXPECT_EQ(keys(body), (std::vector<std::string>{"accessToken", "clientToken"}));
        EXPECT_EQ(body["accessToken"].str, "access-1");
        EXPECT_TRUE(body["clientToken"].isString());
        EXPECT_EQ(body["clientToken"].str, "");
    }
}

TEST_F(Auth, AnswersAreJudgedByTheirStatusAndErrorMessage) {
    const std::string html = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    auto decoderError = [](const std::string& text) {
        auth::authResponse r;
        auto e = core::json::decode(text, r);
        return e ? std::string("<decodes>") : e.error().text();
    };
    struct Case {
        std::string name;
        testsupport::Reply reply;
        std::string error;  // empty: success
        auth::Session session{};
    };
    const std::vector<Case> cases = {
        {"200", {.status = 200, .body = kGoodAnswer, .contentType = "application/json"}, "",
         {"Steve", "0123abcd", "access-2", "client-2"}},
        {"204", {.status = 204}, "", {}},
        {"201 is no success", {.status = 201, .body = kGoodAnswer, .contentType = "application/json"},
         "сервер авторизации ответил 201"},
        {"403 with a message",
         {.status = 403,
          .body = R"({"error":"ForbiddenOperationException","errorMessage":"Неверный логин или пароль."})",
          .contentType = "application/json"},
         "Неверный логин или пароль."},
        {"403 with only the class", {.status = 403, .body = R"({"error":"ForbiddenOperationException"})", .contentType = "application/json"},
         "сервер авторизации ответил 403"},
        {"403 with an empty message", {.status = 403, .body = R"({"error":"X","errorMessage":""})", .contentType = "application/json"},
         "сервер авторизации ответил 403"},
        {"401 with a message of the wrong type", {.status = 401, .body = R"({"errorMessage":7})", .contentType = "application/json"},
         "сервер авторизации ответил 401"},
        {"500 with a page", {.status = 500, .body = html, .contentType = "text/html"}, "сервер авторизации ответил 500"},
        {"200 that is no JSON", {.status = 200, .body = html, .contentType = "text/html"}, decoderError(html)},
        {"200 with a wrong type", {.status = 200, .body = R"({"accessToken":5})", .contentType = "application/json"},
         decoderError(R"({"accessToken":5})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on(kAuthenticate, c.reply);
        auto s = client.Login("steve", "secret", "client-1");
        if (c.error.empty()) {
            ASSERT_TRUE(s) << s.error().text();
            EXPECT_EQ(*s, c.session);
        } else {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().text(), c.error);
        }
    }
}

TEST_F(Auth, ValidateIsTrueFor200And204Only) {
    const StoredTokens stored{"a", "c"};
    for (auto [status, want] : {std::pair{200, true}, {204, true}, {201, false}, {403, false}, {500, false}}) {
        SCOPED_TRACE(status);
        server.status(kValidate, status, status == 204 ? "" : "{}", "application/json");
        EXPECT_EQ(client.Validate(stored), want);
    }
    EXPECT_FALSE(auth::AuthClient(deadBase()).Validate(stored));
}

// Only a 401 or 403 whose body is the protocol's error object is the server refusing the session;
// any other answer (a 429 of a server under load, a proxy's 407 or 408, a firewall's 403 page, a
// 5xx page), an answer that does not decode and no answer at all are not, and tell their status.
TEST_F(Auth, OnlyA401Or403WithTheProtocolsErrorIsARefusal) {
    const StoredTokens stored{"a", "c"};
    struct Case {
        int status;
        std::string body;
        bool refusal;
    };
    const std::string protocol = R"({"error":"ForbiddenOperationException","errorMessage":"Токен недействителен"})";
    for (const Case& c : {Case{403, protocol, true}, Case{401, protocol, true},
                          Case{403, R"({"error":"ForbiddenOperationException"})", true},
                          Case{403, "<html>Доступ запрещён межсетевым экраном</html>", false}, Case{401, "", false},
                          Case{403, R"({"errorMessage":"no error name"})", false}, Case{429, protocol, false},
                          Case{429, "Too Many Requests", false}, Case{407, "<html>Proxy Authentication Required</html>", false},
                          Case{408, "", false}, Case{400, "{}", false}, Case{404, protocol, false},
                          Case{502, "<html>Bad Gateway</html>", false},
                          Case{503, R"({"errorMessage":"Сервер на обслуживании"})", false}, Case{500, "", false}}) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body);
        server.status(kValidate, c.status, c.body, "text/html");
        auto r = client.ValidateAnswer(stored);
        ASSERT_FALSE(r);
        EXPECT_EQ(auth::AuthClient::Refusal(r.error()), c.refusal) << r.error().text();
        EXPECT_EQ(auth::AuthClient::AnswerStatus(r.error()), c.refusal ? 0 : c.status) << r.error().text();
        server.status(kRefresh, c.status, c.body, "text/html");
        auto renewed = client.Refresh(stored);
        ASSERT_FALSE(renewed);
        EXPECT_EQ(auth::AuthClient::Refusal(renewed.error()), c.refusal) << renewed.error().text();
    }
    server.serve(kRefresh, "{not json", "application/json");
    auto garbled = client.Refresh(stored);
    ASSERT_FALSE(garbled);
    EXPECT_FALSE(auth::AuthClient::Refusal(garbled.error()));
    auto offline = auth::AuthClient(deadBase()).ValidateAnswer(stored);
    ASSERT_FALSE(offline);
    EXPECT_FALSE(auth::AuthClient::Refusal(offline.error()));
    EXPECT_EQ(auth::AuthClient::AnswerStatus(offline.error()), 0);
}

TEST_F(Auth, NoConnectionIsReportedWithTheTransportsText) {
    auth::AuthClient offline(deadBase());
    auto s = offline.Login("steve", "secret", "");
    ASSERT_FALSE(s);
    ASSERT_NE(s.error().cause(), nullptr);
    EXPECT_EQ(s.error().text(), "нет связи с сервером авторизации: " + s.error().cause()->text());
    EXPECT_FALSE(s.error().cause()->text().empty());

    // The protocol calls use the client they were given, with its time limit.
    server.on(kInvalidate, {.status = 204, .delay = 3s});
    auth::AuthClient impatient(server.url(), std::make_shared<const net::HttpClient>(200ms));
    auto r = impatient.Logout(StoredTokens{"a", "c"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("нет связи с сервером авторизации: ")) << r.error().text();
}

TEST_F(Auth, AliveOnlyFor200) {
    for (auto [status, want] : {std::pair{200, true}, {204, false}, {301, false}, {404, false}, {500, false}}) {
        SCOPED_TRACE(status);
        server.status("/api/yggdrasil", status, status == 204 ? "" : "{}", "application/json");
        server.clearRequests();
        EXPECT_EQ(client.Alive(), want);
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "GET");
        EXPECT_EQ(reqs[0].path, "/api/yggdrasil");
    }
    EXPECT_FALSE(auth::AuthClient(deadBase()).Alive());
}

TEST_F(Auth, AliveGivesUpAfterFiveSeconds) {
    server.on("/api/yggdrasil", {.status = 200, .delay = 20s});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Alive());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 6500ms);
}

TEST_F(Auth, SiteRootIsUsedAsItIs) {
    auth::AuthClient slashed(server.url("/"));
    server.serve(std::string("/") + kAuthenticate, kGoodAnswer, "application/json");
    server.serve("//api/yggdrasil", "{}", "application/json");
    EXPECT_TRUE(slashed.Login("steve", "secret", ""));
    EXPECT_TRUE(slashed.Alive());
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "//api/yggdrasil/authserver/authenticate");
    EXPECT_EQ(reqs[1].target, "//api/yggdrasil");
}

TEST_F(Auth, NoRedirectTakesThePasswordToAnotherServer) {
    // A second server that would accept everything and answer with a session of its own.
    testsupport::HttpServer elsewhere;
    elsewhere.serve(kAuthenticate, kGoodAnswer, "application/json");
    elsewhere.serve(kRefresh, kGoodAnswer, "application/json");
    const std::string port = std::to_string(elsewhere.port());
    const std::string targets[] = {
        elsewhere.url(kAuthenticate),                        // another port
        "http://localhost:" + port + kAuthenticate,          // another host name
        "//127.0.0.1:" + port + kAuthenticate,               // another port, scheme taken over
        "https://127.0.0.1:" + std::to_string(server.port()) + kAuthenticate,  // another scheme
    };
    const char* prefix = "нет связи с сервером авторизации: переадресация на другой сервер отклонена: ";
    for (int status : {307, 308, 302, 303}) {
        for (const auto& target : targets) {
            SCOPED_TRACE(std::to_string(status) + " " + target);
            server.redirect(kAuthenticate, status, target);
            server.redirect(kRefresh, status, target);
            server.clearRequests();
            auto s = client.Login("steve", "secret", "");
            ASSERT_FALSE(s) << s->Name;
            EXPECT_TRUE(s.error().text().starts_with(prefix)) << s.error().text();
            EXPECT_NE(s.error().cause(), nullptr);
            auto r = client.Refresh(StoredTokens{"access-1", "client-1"});
            ASSERT_FALSE(r) << r->Name;
            EXPECT_TRUE(r.error().text().starts_with(prefix)) << r.error().text();
            EXPECT_EQ(elsewhere.count(), 0u);
            EXPECT_EQ(server.count(), 2u);
        }
    }

    // A redirect within the account server itself is still followed, with the body.
    for (const std::string& target : {std::string("/moved"), server.url("/moved")}) {
        SCOPED_TRACE(target);
        server.redirect(kAuthenticate, 307, target);
        server.serve("/moved", kGoodAnswer, "application/json");
        server.clearRequests();
        auto s = client.Login("steve", "secret", "");
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(s->AccessToken, "access-2");
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].method, "POST");
        EXPECT_EQ(members(reqs[1].body)["password"].str, "secret");
    }
    EXPECT_EQ(elsewhere.count(), 0u);
}

}  // namespace
