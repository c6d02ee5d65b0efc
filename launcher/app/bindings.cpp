// The page calls and the handlers that belong to the page itself.
#include "launcher/app/app.h"
#include "launcher/core/plain_text.h"
#include "launcher/app/open.h"
#include "launcher/config/project.h"
#include "launcher/core/log.h"
#include "launcher/net/url.h"
#include "launcher/window/frame.h"
#include "mcping/mcping.h"

namespace app {

namespace {

// The server's status as the page receives it; "names" is null when the server did not answer.
struct serverStatus {
    bool online = false;
    int64_t players = 0;
    int64_t max = 0;
    std::string version;
    std::optional<std::vector<std::string>> names;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("online", &serverStatus::online), field("players", &serverStatus::players),
                          field("max", &serverStatus::max), field("version", &serverStatus::version),
                          field("names", &serverStatus::names)};
    }
};

// A rejection goes to the page as its text; the log file keeps it with the library's or the
// system's own words beside it.
template <class T>
core::Result<T> noted(std::string_view call, core::Result<T> r) {
    if (!r) core::log("{}: {}", call, r.error().logText());
    return r;
}

}  // namespace

void App::jsOpenSite(const std::string& path) {
    // The browser only ever gets an address on the project's own site.
    auto url = net::siteAddress(config::project().siteURL, path);
    if (!url) {
        core::log("openSite: {}", url.error().text());
        return;
    }
    (void)openURL(*url);
}

void App::bind() {
    webview::WebView* host = view();
    // The calls that wait for the network or move files run on a task of their own and answer when
    // it ends, so that the window keeps drawing the page (its busy state and statuses) meanwhile.
    // Signing in, moving the data folder and the update are exclusive: the page's other calls wait
    // until they have answered and are then served in order. Only the calls that move the window
    // are served meanwhile: the player may drag the window during a long move.
    using webview::Completion;
    using webview::Turn;
    // In the order of the page's table.
    host->BindAsync("login", [this](std::string name, std::string password, Completion done) {
        pageCalls_.start([this, name, password, done] { done(noted("login", jsLogin(name, password))); });
    });
    (void)host->Bind("logout", [this] { jsLogout(); });
    (void)host->Bind("play", [this] { jsPlay(); });
    (void)host->Bind("setMemory", [this](int64_t mib) { jsSetMemory(mib); });
    (void)host->Bind("openSite", [this](std::string path) { jsOpenSite(path); });
    host->BindAsync("setLocation", [this](std::string kind, Completion done) {
        pageCalls_.start([this, kind, done] { done(noted("setLocation", jsSetLocation(kind))); });
    });
    (void)host->Bind("dragWindow", [host] { host->Dispatch([] { window::dragWindow(); }); }, Turn::Anytime);
    (void)host->Bind("startResize", [host](std::string edge) { host->Dispatch([edge] { window::startResize(edge); }); },
                     Turn::Anytime);
    (void)host->Bind("retryDownload", [this] {
        if (settingsUnsaved_) saveSettings();
        prefetch();
    });
    // The removal may wait for files another program holds: on a task of its own, like the others.
    host->BindAsync("reinstall", [this](Completion done) {
        pageCalls_.start([this, done] { done(noted("reinstall", jsReinstall())); });
    });
    (void)host->Bind("checkFiles", [this] { return jsCheckFiles(); });
    (void)host->Bind("stopGame", [this] { jsStopGame(); });
    host->BindAsync("updateLauncher", [this](Completion done) { pageCalls_.start([this, done] { done(noted("updateLauncher", jsUpdate())); }); });
    // The status ping holds nothing back: a silent server must not keep "Играть" waiting.
    host->BindAsync("serverStatus", [this](Completion done) {
        pageCalls_.start([this, done] {
            const auto& p = config::project();
            mcping::Status s = mcping::Ping(p.serverAddress, static_cast<int>(p.serverPort));
            // The server's texts are outside text: made plain as the log makes it, so that a name
            // cannot turn the card around or start a line of its own.
            serverStatus answer{s.Online, s.Players, s.Max, core::plainText(s.Version), s.Names};
            if (answer.names)
                for (auto& name : *answer.names) name = core::plainText(name);
            // A page loaded again shows the card as it was until its own ping answers.
            pageRecord_.note("window.setServer(" + core::json::encode(answer) + ")");
            done(answer);
        });
    }, Turn::InOrder);
    // A page loaded again while the launcher is hidden for a game leaves it hidden.
    (void)host->Bind("pageReady", [this, host] {
        if (!playing()) host->Dispatch([this] { showWindow(); });
    });
    host->OnRebuild([this] { rebuildPage(); });
    (void)host->Bind("minimizeWindow", [host] { host->Dispatch([] { window::minimizeWindow(); }); }, Turn::Anytime);
    (void)host->Bind("closeWindow", [host] { host->Dispatch([host] { host->Terminate(); }); });
    // For support: the text on the clipboard, the game folder, the last run's crash report.
    host->BindAsync("copyLog", [this](std::string log, Completion done) { jsCopyLog(std::move(log), std::move(done)); },
                    Turn::InOrder);
    (void)host->Bind("openGameFolder", [this] { return jsOpenGameFolder(); });
    (void)host->Bind("openCrashReport", [this] { jsOpenCrashReport(); });
    (void)host->Bind("stopDownload", [this] { jsStopDownload(); });
    (void)host->Bind("pickFolder", [this] { return jsPickFolder(); });
    (void)host->Bind("setGameWindow", [this](bool fullscreen, int64_t width, int64_t height, bool keepOpen) {
        return jsSetGameWindow(fullscreen, width, height, keepOpen);
    });
}

}  // namespace app
