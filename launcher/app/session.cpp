// Signing in, signing out, and the stored session at start-up.
#include "launcher/app/app.h"

#include <fmt/format.h>

#include "launcher/core/cause.h"
#include "launcher/core/json.h"
#include "launcher/core/log.h"

namespace app {

namespace {

void store(config::Settings& s, const auth::Session& session) {
    s.Username = session.Name;
    s.UUID = session.ID;
    s.AccessToken = session.AccessToken;
    s.ClientToken = session.ClientToken;
    core::logHideSecret(session.AccessToken);
    core::logHideSecret(session.ClientToken);
}

}  // namespace

void App::Tasks::start(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([work = std::move(work), done] {
        work();
        done->store(true);
    });
    std::lock_guard lock(mu_);
    // Tasks that have ended are joined here (at once: they only have to return).
    std::erase_if(tasks_, [](const task& t) { return t.done->load(); });
    tasks_.push_back({std::move(done), std::move(thread)});
}

void App::Tasks::join() {
    std::vector<task> running;
    {
        std::lock_guard lock(mu_);
        running.swap(tasks_);
    }
    running.clear();  // joins
}

void App::background(std::function<void()> work) { background_.start(std::move(work)); }

void App::joinBackground() { background_.join(); }

void App::joinPageCalls() { pageCalls_.join(); }

core::Result<void> App::jsLogin(const std::string& name, const std::string& password) {
    auto signedIn = auth_->Login(name, password, settingsCopy().ClientToken);
    if (!signedIn) {
        // The server's own refusal is its words; no usable answer (no connection, a time-out, a
        // failing page) is told once, in the player's words, and the log file keeps what happened.
        if (auth::AuthClient::Refusal(signedIn.error())) return std::unexpected(std::move(signedIn.error()));
        core::log("Вход: {}", signedIn.error().logText());
        return std::unexpected(core::Error::retold(std::string(core::kAccountServerDown), std::move(signedIn.error())));
    }
    const auth::Session session = std::move(*signedIn);
    config::Settings copy;
    {
        std::lock_guard save(saveMu_);
        copy = state_.updateSettings([&](config::Settings& s) {
            store(s, session);
            return s;
        });
        if (auto r = writeSettings(); !r) {
            settingsUnsaved_ = true;
            return core::fail(core::Error::wrap("не удалось сохранить настройки", std::move(r.error())));
        }
    }
    evalf("window.setUser({})", core::json::jsString(copy.Username));
    logf("Вход выполнен: {}", copy.Username);
    refreshFace();
    return {};
}

void App::jsLogout() {
    config::Settings before = settingsCopy();
    background([this, before] { (void)auth_->Logout(before); });
    updateSettings([](config::Settings& s) {
        s.Username.clear();
        s.AccessToken.clear();
        s.UUID.clear();
    });
    saveSettings();
    failed("");
    cause("");
    evalf("window.setUser({})", core::json::jsString(""));
    eval("window.setFace(\"\")");
}

void App::restoreSession() {
    showRestored();
    startSessionWork();
}

void App::showRestored() {
    pushState();
    restoreLastRun();
    // A game an earlier launcher started: the page shows it running (and the pre-download waits),
    // and the log says so now that the page and the data folder's log are there to tell.
    if (state_.earlierGame() != 0) {
        logLine("Игра, запущенная раньше, ещё идёт");
        evalf("window.setPlaying({})", true);
    }
}

void App::showWindow() {
    view_->Show();
    if (auto f = std::exchange(firstShown_, {})) f();
}

void App::startSessionWork() {
    prefetch();
    background([this] { checkUpdate(); });
    refreshNews();
    refreshPack();
    if (settingsCopy().AccessToken.empty()) return;
    background([this] {
        status("Проверяю сессию…");
        const bool kept = checkSession();
        status("");
        if (kept) loadFace();
    });
}

bool App::checkSession() {
    config::Settings s = settingsCopy();
    auto valid = auth_->ValidateAnswer(s);
    if (valid) {
        sessionUnchecked_ = false;
        return true;
    }
    // Only the server's own refusal ends the session. Without an answer (no connection yet, TLS,
    // a time-out, a 5xx page) the session stays as it is, and the next press of play asks again.
    // Any other answer (a 429, a proxy's 407, a firewall's page) keeps it the same way.
    auto offline = [this](const core::Error& e) {
        sessionUnchecked_ = true;
        if (const int status = auth::AuthClient::AnswerStatus(e); status != 0)
            logLine(fmt::format("Сервер авторизации не ответил (код {}), вход сохранён", status));
        else
            logLine("Нет связи с сервером авторизации, вход сохранён");
        return true;
    };
    if (!auth::AuthClient::Refusal(valid.error())) return offline(valid.error());
    // Stored and saved in one step: a move of the data folder meanwhile waits for it, or it for
    // the move, and the save goes into the folder in use afterwards.
    auto renewed = auth_->Refresh(s);
    if (renewed) {
        updateAndSaveSettings([&](config::Settings& cur) { store(cur, *renewed); });
        sessionUnchecked_ = false;
        return true;
    }
    if (!auth::AuthClient::Refusal(renewed.error())) return offline(renewed.error());
    sessionUnchecked_ = false;
    logLine("Сессия истекла, нужно войти заново");
    updateAndSaveSettings([](config::Settings& cur) { cur.AccessToken.clear(); });
    evalf("window.setExpired({})", core::json::jsString(s.Username));
    return false;
}

}  // namespace app
