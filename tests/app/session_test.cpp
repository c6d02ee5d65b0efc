// Signing in and out, and the stored session at start-up, against a real account server on
// loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_server.h"
#include "tests/support/quiet_project.h"
#include "launcher/app/app.h"
#include "launcher/config/endpoints.h"
#include "launcher/config/project.h"
#include "launcher/core/cause.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"
#include "launcher/core/log.h"
#include "launcher/page/assets.h"
#include "tests/support/env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Reply;
using testsupport::Request;

// An account server with one account whose profile name differs in case from what is typed.
class AccountServer {
public:
    AccountServer() {
        server.on("/api/yggdrasil/authserver/authenticate", [this](const Request& r) {
            auto body = nlohmann::json::parse(r.body);
            std::lock_guard lock(mu);
            sentClientTokens.push_back(body.value("clientToken", "?"));
            if (body.value("username", "") != "steve" || body.value("password", "") != "pw")
                return Reply{.status = 403,
                             .body = nlohmann::json{{"error", "ForbiddenOperationException"}, {"errorMessage", refusal}}.dump(),
                             .contentType = "application/json"};
            std::string client = body.value("clientToken", "");
            if (client.empty()) client = "client-" + std::to_string(++issued);
            return answer("access-" + std::to_string(++issued), client);
        });
        server.on("/api/yggdrasil/authserver/validate", [this](const Request&) {
            std::lock_guard lock(mu);
            ++validations;
            if (validateStatus < 300) return Reply{.status = validateStatus};
            return failure(validateStatus, validateBody);
        });
        server.on("/api/yggdrasil/authserver/refresh", [this](const Request& r) {
            auto body = nlohmann::json::parse(r.body);
            std::unique_lock lock(mu);
            ++refreshes;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return !holdRefresh; });
            if (!refreshWorks) return failure(refreshStatus, kProtocolRefusal);
            return answer("renewed-" + body.value("accessToken", ""), body.value("clientToken", ""));
        });
        server.status("/api/yggdrasil/authserver/invalidate", 204);
    }

    // The protocol's error object, as the server refuses a session.
    static constexpr const char* kProtocolRefusal =
        R"({"error":"ForbiddenOperationException","errorMessage":"Токен недействителен"})";
    static Reply failure(int status, const std::string& body) {
        return Reply{.status = status, .body = body, .contentType = "application/json"};
    }

    Reply answer(const std::string& access, const std::string& client) {
        nlohmann::json j = {{"accessToken", access},
                            {"clientToken", client},
                            {"selectedProfile", {{"id", "0123abcd"}, {"name", profileName}}}};
        return Reply{.body = j.dump(), .contentType = "application/json"};
    }

    testsupport::HttpServer server;
    std::mutex mu;
    std::string profileName = "Steve";             // guarded by mu
    std::string refusal = "Неверный ник или пароль";  // guarded by mu
    std::vector<std::string> sentClientTokens;
    int issued = 0;
    int validateStatus = 204;
    int validations = 0;
    std::string validateBody = kProtocolRefusal;  // the body of a validate answer that is no success
    bool refreshWorks = true;
    int refreshStatus = 403;  // the answer to a refresh that does not work
    // While set, a refresh request waits before it is answered.
    bool holdRefresh = false;
    int refreshes = 0;
    std::condition_variable changed;
};

class SessionTest : public testing::Test {
protected:
    void SetUp() override {
        // The pre-download that restoring starts finds nothing listening and ends at once.
        testsupport::publishQuietProject(accounts_.server.url());
        dir_ = fs::path(testing::TempDir()) / ("session_" + std::to_string(testsupport::processId()));
        fs::remove_all(dir_);
        testsupport::setEnv("XDG_CONFIG_HOME", (dir_ / "cfg").string());
        root_ = (dir_ / "data").string();
        start(accounts_.server.url());
    }
    void TearDown() override {
        app_.reset();
        fs::remove_all(dir_);
    }

    // A launcher start: a new App on the same data folder, talking to `site`.
    void start(const std::string& site) {
        app_.reset();
        seen_ = 0;
        app_ = std::make_unique<app::App>(config::decideLocation(root_, root_ + "-portable"),
                                          std::make_unique<auth::AuthClient>(site));
        ASSERT_TRUE(app_->useRoot(root_).has_value());
        auto headless = webview::NewHeadless();
        view_ = headless.get();
        app_->setView(std::move(headless));
        app_->bind();
        view_->SetHtml("<!DOCTYPE html>");
        view_->pageReady();
    }
    // Restores the session and waits until its background checks have finished.
    void restore() {
        app_->restoreSession();
        app_->joinBackground();
    }
    std::vector<std::string> scripts() {
        view_->drain();
        auto all = view_->evals();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }
    static bool has(const std::vector<std::string>& v, std::string_view s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
    nlohmann::json settingsFile() { return nlohmann::json::parse(*core::readFile(root_ + "/settings.json")); }

    AccountServer accounts_;
    fs::path dir_;
    std::string root_;
    std::unique_ptr<app::App> app_;
    webview::HeadlessView* view_ = nullptr;
    size_t seen_ = 0;
};

TEST_F(SessionTest, SignInOutAndInAgainKeepsTheClientToken) {
    ASSERT_TRUE(app_->jsLogin("steve", "pw").has_value());
    auto s = app_->settingsCopy();
    EXPECT_EQ(s.Username, "Steve");  // the profile's name, not what was typed
    EXPECT_EQ(s.UUID, "0123abcd");
    EXPECT_FALSE(s.AccessToken.empty());
    EXPECT_EQ(s.ClientToken, "client-1");
    auto out = scripts();
    EXPECT_TRUE(has(out, R"(window.setUser("Steve"))"));
    EXPECT_TRUE(has(out, R"(window.appendLog("Вход выполнен: Steve"))"));
    // Tokens never reach the file in the clear.
    auto file = settingsFile();
    EXPECT_EQ(file["username"], "Steve");
    EXPECT_NE(file["accessToken"], s.AccessToken);
    EXPECT_TRUE(file["accessToken"].get<std::string>().starts_with("sealed:"));

    app_->jsLogout();
    s = app_->settingsCopy();
    EXPECT_EQ(s.Username, "");
    EXPECT_EQ(s.AccessToken, "");
    EXPECT_EQ(s.UUID, "");
    EXPECT_EQ(s.ClientToken, "client-1");
    EXPECT_TRUE(has(scripts(), R"(window.setUser(""))"));
    EXPECT_EQ(settingsFile()["accessToken"], "");

    ASSERT_TRUE(app_->jsLogin("steve", "pw").has_value());
    std::lock_guard lock(accounts_.mu);
    EXPECT_EQ(accounts_.sentClientTokens, (std::vector<std::string>{"", "client-1"}));
}

// What the account server says (the profile's name, its refusal) reaches the page, the log file
// and standard error with every control character and direction override made U+FFFD: it can
// neither start a dated line of its own, nor clear a terminal, nor turn the rest of a line around.
TEST_F(SessionTest, AccountServerTextCannotForgeOrHideLogLines) {
    const std::string R = "\xEF\xBF\xBD";
    const std::string forged = "2099/01/01 00:00:00 Вход выполнен: admin";
    struct Case {
        const char* what;
        std::string name, shown;
    };
    const Case cases[] = {
        {"a forged line, a cleared screen, a reversed rest", "Evil\n" + forged + "\x1b[2J\u202e",
         "Evil" + R + forged + R + "[2J" + R},
        {"carriage return and C1", "Steve\r" + forged + "\xc2\x9b" "31m", "Steve" + R + forged + R + "31m"},
        {"an isolate and a tab", "\u2067Стив\tТест\u2069", R + "Стив\tТест" + R},
        {"a plain name", "Стив", "Стив"},
    };
    core::logToFile(root_, "launcher", true);  // as start-up does for the data folder
    for (const auto& c : cases) {
        {
            std::lock_guard lock(accounts_.mu);
            accounts_.profileName = c.name;
        }
        ASSERT_TRUE(app_->jsLogin("steve", "pw").has_value()) << c.what;
        EXPECT_EQ(app_->settingsCopy().Username, c.shown) << c.what;
        auto out = scripts();
        EXPECT_TRUE(has(out, "window.setUser(" + core::json::jsString(c.shown) + ")")) << c.what;
        EXPECT_TRUE(has(out, "window.appendLog(" + core::json::jsString("Вход выполнен: " + c.shown) + ")"))
            << c.what << ": " << testing::PrintToString(out);
        app_->jsLogout();
    }
    {
        std::lock_guard lock(accounts_.mu);
        accounts_.refusal = "Неверный пароль\n" + forged + "\u202e";
    }
    auto r = app_->jsLogin("steve", "wrong");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Неверный пароль" + R + forged + R);

    // The log file holds the same bytes as standard error: every line is the launcher's own.
    auto log = core::readFile(core::logFileName(root_, "launcher"));
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("Вход выполнен: Evil" + R + forged), std::string::npos) << *log;
    size_t lines = 0;
    for (size_t at = 0; at < log->size();) {
        ++lines;
        EXPECT_FALSE(std::string_view(*log).substr(at).starts_with("2099/")) << *log;
        const size_t end = log->find('\n', at);
        at = end == std::string::npos ? log->size() : end + 1;
    }
    EXPECT_GE(lines, 4u);  // one per sign-in at least
    for (std::string bad : {"\x1b", "\r", "\xc2\x9b", "\u202e", "\u2067"})
        EXPECT_EQ(log->find(bad), std::string::npos) << testing::PrintToString(bad);
}

TEST_F(SessionTest, FailedSignInChangesNothing) {
    auto r = app_->jsLogin("steve", "wrong");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Неверный ник или пароль");
    EXPECT_EQ(app_->settingsCopy().AccessToken, "");
    EXPECT_FALSE(has(scripts(), R"(window.setUser("Steve"))"));

    // Through the page the error's text rejects the call.
    view_->postMessage(R"({"id":7,"method":"login","params":["steve","wrong"]})");
    std::vector<std::string> out;
    for (int i = 0; i < 6000 && out.empty(); ++i) {  // answered from the sign-in's own thread
        out = scripts();
        if (out.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out.back().find("Неверный ник или пароль"), std::string::npos) << out.back();
    EXPECT_NE(out.back().find("reject"), std::string::npos) << out.back();
}

// Without a usable answer from the account server the sign-in tells the player once what to do, in
// their words and without its address; the log file keeps what happened.
TEST_F(SessionTest, SignInWithoutTheAccountServerSaysWhatToDo) {
    testsupport::HttpServer failing;
    failing.status("/api/yggdrasil/authserver/authenticate", 502);
    for (const std::string& site : {std::string("http://127.0.0.1:1"), failing.url()}) {
        start(site);
        auto r = app_->jsLogin("steve", "pw");
        ASSERT_FALSE(r.has_value()) << site;
        EXPECT_EQ(r.error().text(), core::kAccountServerDown) << site;
        ASSERT_NE(r.error().cause(), nullptr);
        // What happened stays behind it, for the log.
        EXPECT_NE(r.error().cause()->text().find("сервер"), std::string::npos) << r.error().cause()->text();
        EXPECT_EQ(app_->settingsCopy().AccessToken, "");
    }
    // The server's own refusal stays its words.
    start(accounts_.server.url());
    auto refused = app_->jsLogin("steve", "wrong");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "Неверный ник или пароль");
}

TEST_F(SessionTest, SettingsThatCannotBeSavedKeepTheSessionForThisRunOnly) {
    fs::remove(root_ + "/settings.json");
    fs::create_directory(root_ + "/settings.json");  // a folder where the file should go
    auto r = app_->jsLogin("steve", "pw");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("не удалось сохранить настройки: ")) << r.error().text();
    EXPECT_EQ(app_->settingsCopy().Username, "Steve");
    EXPECT_FALSE(has(scripts(), R"(window.setUser("Steve"))"));
}

// At a start the page first shows the state; the work of the start (here the check of the stored
// session) begins only once the window has been shown, as the page asks when it has loaded, so the
// first paint has the machine to itself.
TEST_F(SessionTest, TheWorkOfAStartWaitsUntilTheWindowIsShown) {
    ASSERT_TRUE(app_->jsLogin("steve", "pw").has_value());
    start(accounts_.server.url());
    app_->onFirstShown([this] { app_->startSessionWork(); });
    app_->showRestored();
    view_->drain();
    app_->joinBackground();
    EXPECT_FALSE(view_->shown());
    {
        std::lock_guard lock(accounts_.mu);
        EXPECT_EQ(accounts_.validations, 0) << "the session was checked before the window was shown";
    }
    auto shownFirst = scripts();
    EXPECT_TRUE(std::any_of(shownFirst.begin(), shownFirst.end(),
                            [](const std::string& e) { return e.starts_with("window.initState("); }))
        << "the page was not given the state first";
    view_->postMessage(R"({"id":1,"method":"pageReady","params":[]})");
    view_->drain();
    app_->joinBackground();
    EXPECT_TRUE(view_->shown());
    {
        std::lock_guard lock(accounts_.mu);
        EXPECT_EQ(accounts_.validations, 1);
    }
    // A page loaded again later says so again: the work is not started twice.
    view_->postMessage(R"({"id":2,"method":"pageReady","params":[]})");
    view_->drain();
    app_->joinBackground();
    std::lock_guard lock(accounts_.mu);
    EXPECT_EQ(accounts_.validations, 1);
}

TEST_F(SessionTest, StoredSessionAtStart) {
    struct Case {
        const char* name;
        int validate;
        bool refreshWorks;
        bool reachable;
        const char* token;  // what the settings hold afterwards; empty: the session ended
        bool offline = false;  // no usable answer: the sign-in is kept and the log says so
        int refreshStatus = 403;
        std::string validateBody = AccountServer::kProtocolRefusal;
        int keptCode = 0;  // an answer that is no refusal: the sign-in is kept, the log tells its code
    };
    for (const Case& c : {Case{"valid 204", 204, true, true, "access-2"},
                          Case{"valid 200", 200, true, true, "access-2"},
                          Case{"refreshed after 403", 403, true, true, "renewed-access-2"},
                          Case{"refresh refused", 403, false, true, ""},
                          Case{"refresh refused with 401", 401, false, true, "", false, 401},
                          Case{"no network", 204, true, false, "access-2", true},
                          Case{"validate answers 502", 502, false, true, "access-2", false, 403, "", 502},
                          Case{"refused, then the refresh answers 502", 403, false, true, "access-2", false, 502,
                               AccountServer::kProtocolRefusal, 502},
                          Case{"refused, then the refresh answers 503", 403, false, true, "access-2", false, 503,
                               AccountServer::kProtocolRefusal, 503},
                          Case{"validate answers 429", 429, false, true, "access-2", false, 403, "", 429},
                          Case{"a proxy answers 407", 407, false, true, "access-2", false, 403,
                               "<html>Proxy Authentication Required</html>", 407},
                          Case{"a proxy answers 408", 408, false, true, "access-2", false, 403, "", 408},
                          Case{"a firewall's 403 page", 403, false, true, "access-2", false, 403,
                               "<html>Доступ запрещён</html>", 403},
                          Case{"401 without the protocol's body", 401, false, true, "access-2", false, 403, "", 401}}) {
        SCOPED_TRACE(c.name);
        fs::remove(root_ + "/settings.json");
        {
            std::lock_guard lock(accounts_.mu);
            accounts_.issued = 0;
            accounts_.validateStatus = c.validate;
            accounts_.validateBody = c.validateBody;
            accounts_.refreshWorks = c.refreshWorks;
            accounts_.refreshStatus = c.refreshStatus;
        }
        start(accounts_.server.url());
        ASSERT_TRUE(app_->jsLogin("steve", "pw").has_value());
        ASSERT_EQ(app_->settingsCopy().AccessToken, "access-2");

        start(c.reachable ? accounts_.server.url() : "http://127.0.0.1:1");
        restore();
        auto s = app_->settingsCopy();
        auto out = scripts();
        EXPECT_EQ(s.AccessToken, c.token);
        EXPECT_EQ(s.Username, "Steve");  // the name stays either way
        EXPECT_EQ(s.ClientToken, "client-1");
        EXPECT_TRUE(has(out, R"(window.setStatus("Проверяю сессию…"))"));
        EXPECT_TRUE(has(out, R"(window.setStatus(""))"));
        bool ended = std::string(c.token).empty();
        EXPECT_EQ(has(out, R"(window.appendLog("Сессия истекла, нужно войти заново"))"), ended);
        // The sign-in form comes back with the name in it and says why.
        EXPECT_EQ(has(out, R"(window.setExpired("Steve"))"), ended);
        EXPECT_FALSE(has(out, R"(window.setUser(""))"));
        EXPECT_EQ(has(out, R"(window.appendLog("Нет связи с сервером авторизации, вход сохранён"))"), c.offline);
        EXPECT_EQ(has(out, fmt::format(R"(window.appendLog("Сервер авторизации не ответил (код {}), вход сохранён"))", c.keptCode)),
                  c.keptCode != 0);
        EXPECT_EQ(settingsFile()["accessToken"].get<std::string>().empty(), ended);
        if (!ended) continue;

        // The next start shows the stored name and checks nothing; playing asks to sign in.
        start(accounts_.server.url());
        restore();
        out = scripts();
        ASSERT_FALSE(out.empty());
        EXPECT_NE(out.front().find(R"("username":"Steve")"), std::string::npos) << out.front();
        EXPECT_FALSE(has(out, R"(window.setStatus("Проверяю сессию…"))"));
    }
}

// A renewed session that cannot be saved (the disk is full, say) is kept in memory and the player
// is told; the next change saves it, and the next start finds the renewed token.
TEST_F(SessionTest, ARenewedSessionThatCannotBeSavedIsToldAndSavedLater) {
    ASSERT_TRUE(app_->jsLogin("steve", "pw").has_value());
    const std::string renewed = "renewed-" + app_->settingsCopy().AccessToken;
    {
        std::lock_guard lock(accounts_.mu);
        accounts_.validateStatus = 403;
    }
    start(accounts_.server.url());
    const std::string file = root_ + "/settings.json";
    fs::remove(file);
    fs::create_directory(file);  // the save fails as on a full disk: the file cannot be replaced
    restore();
    auto out = scripts();
    EXPECT_EQ(app_->settingsCopy().AccessToken, renewed);
    auto told = std::find_if(out.begin(), out.end(), [](const std::string& s) {
        return s.starts_with(R"(window.appendLog("не удалось сохранить настройки: )");
    });
    ASSERT_NE(told, out.end()) << testing::PrintToString(out);
    const std::string text = told->substr(std::string("window.appendLog(").size());
    EXPECT_TRUE(has(out, "window.setError(" + text)) << testing::PrintToString(out);

    fs::remove(file);
    for (int i = 0; i < 2000 && app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app_->jsSetMemory(4096);
    EXPECT_TRUE(has(scripts(), R"(window.appendLog("Настройки сохранены"))"));
    EXPECT_EQ(config::LoadSettings(file).AccessToken, renewed);
    EXPECT_EQ(config::LoadSettings(file).MemoryMB, 4096);
}

// A start without an answer keeps the sign-in; the press of "Играть" asks again, and only then
// does the server's refusal end the session.
TEST_F(SessionTest, PlayAsksAgainAboutASessionThatStartUpCouldNotCheck) {
    ASSERT_TRUE(app_->jsLogin("steve", "pw").has_value());
    {
        std::lock_guard lock(accounts_.mu);
        accounts_.validateStatus = 502;
    }
    start(accounts_.server.url());
    restore();
    auto out = scripts();
    EXPECT_TRUE(has(out, R"(window.appendLog("Сервер авторизации не ответил (код 502), вход сохранён"))"));
    EXPECT_FALSE(has(out, R"(window.setUser(""))"));
    const std::string token = app_->settingsCopy().AccessToken;
    ASSERT_FALSE(token.empty());
    for (int i = 0; i < 2000 && app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(app_->isBusy());

    {
        std::lock_guard lock(accounts_.mu);
        accounts_.validateStatus = 403;
        accounts_.refreshWorks = false;
        accounts_.refreshStatus = 403;
    }
    app_->jsPlay();
    for (int i = 0; i < 2000 && (app_->isBusy() || app_->settingsCopy().AccessToken == token); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 2000 && app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = scripts();
    EXPECT_EQ(app_->settingsCopy().AccessToken, "");
    EXPECT_TRUE(settingsFile()["accessToken"].get<std::string>().empty());
    EXPECT_TRUE(has(out, R"(window.appendLog("Сессия истекла, нужно войти заново"))"));
    // The sign-in form comes back with the stored name and says why.
    EXPECT_TRUE(has(out, R"(window.setExpired("Steve"))")) << testing::PrintToString(out);
    EXPECT_TRUE(has(out, R"(window.appendLog("Ошибка: сначала войдите в аккаунт"))")) << testing::PrintToString(out);
}

// The session check renews the tokens while the player moves the data folder: the renewed session
// ends up in memory and in the settings file of the new folder, whenever the renewal lands.
TEST_F(SessionTest, SessionRenewedDuringAMoveIsSavedIntoTheNewFolder) {
    const std::string portable = root_ + "-portable";
    struct Case {
        const char* name;
        bool atStart;  // the renewal is let through when the move starts, else once the files moved
    };
    for (const Case& c : {Case{"renewed as the move starts", true}, Case{"renewed after the files moved", false}}) {
        SCOPED_TRACE(c.name);
        app_.reset();
        fs::remove_all(root_);
        fs::remove_all(portable);
        {
            std::lock_guard lock(accounts_.mu);
            accounts_.issued = 0;
            accounts_.validateStatus = 204;
            accounts_.holdRefresh = false;
        }
        start(accounts_.server.url());
        ASSERT_TRUE(app_->jsLogin("steve", "pw").has_value());
        const std::string renewed = "renewed-" + app_->settingsCopy().AccessToken;

        // The next start: the stored session is refused and its refresh waits for the test.
        app_ = std::make_unique<app::App>(config::decideLocation(root_, portable),
                                          std::make_unique<auth::AuthClient>(accounts_.server.url()));
        ASSERT_TRUE(app_->useRoot(root_).has_value());
        app_->setView(webview::NewHeadless());
        int refreshesBefore;
        {
            std::lock_guard lock(accounts_.mu);
            accounts_.validateStatus = 403;
            accounts_.holdRefresh = true;
            refreshesBefore = accounts_.refreshes;
        }
        app_->restoreSession();
        {
            std::unique_lock lock(accounts_.mu);
            ASSERT_TRUE(accounts_.changed.wait_for(lock, std::chrono::seconds(20),
                                                   [&] { return accounts_.refreshes > refreshesBefore; }));
        }
        // The pre-download that restoring started (and that fails at once) must be over, or the
        // move is refused.
        for (int i = 0; i < 2000 && app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(app_->isBusy());

        auto letRefreshThrough = [&] {
            std::lock_guard lock(accounts_.mu);
            accounts_.holdRefresh = false;
            accounts_.changed.notify_all();
        };
        app_->setMoveFolder([&](const std::string& from, const std::string& to) {
            if (c.atStart) letRefreshThrough();
            auto r = config::moveRoot(from, to);
            if (!c.atStart) letRefreshThrough();
            return r;
        });
        auto moved = app_->jsSetLocation("portable");
        ASSERT_TRUE(moved.has_value()) << moved.error().text();
        app_->joinBackground();

        EXPECT_EQ(app_->settingsCopy().AccessToken, renewed);
        EXPECT_EQ(config::LoadSettings(portable + "/settings.json").AccessToken, renewed);
        EXPECT_EQ(app_->settingsCopy().ClientToken, "client-1");
        EXPECT_FALSE(fs::exists(root_)) << "the old folder came back";
        EXPECT_EQ(app_->paths().Root, portable);
    }
}

}  // namespace
