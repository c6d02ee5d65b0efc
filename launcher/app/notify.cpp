// What the launcher tells the page: one-line script calls, queued for the window thread.
#include <string>

#include "launcher/app/app.h"
#include "launcher/config/memory.h"
#include "launcher/core/hash.h"
#include "launcher/core/json.h"
#include "launcher/core/log.h"
#include "launcher/core/plain_text.h"
#include "launcher/page/assets.h"

namespace app {

namespace {

struct locationState {
    bool chosen;
    std::string custom, kind, missing, portable, root, user;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("chosen", &locationState::chosen), field("custom", &locationState::custom),
                          field("kind", &locationState::kind), field("missing", &locationState::missing),
                          field("portable", &locationState::portable), field("root", &locationState::root),
                          field("user", &locationState::user)};
    }
};

// The same, with why the folder found at start could not be used: only then is "problem" there.
struct refusedLocationState {
    bool chosen;
    std::string custom, kind, missing, portable, problem, root, user;
    static constexpr auto jsonFields() {
        using core::json::field;
        using S = refusedLocationState;
        return std::tuple{field("chosen", &S::chosen), field("custom", &S::custom), field("kind", &S::kind),
                          field("missing", &S::missing), field("portable", &S::portable),
                          field("problem", &S::problem), field("root", &S::root), field("user", &S::user)};
    }
};

// Members in ascending byte order, as the page expects them.
template <class Location>
struct pageState {
    gameWindow game;
    Location location;
    int64_t memoryMax;  // the slider's top on this computer
    int64_t memoryMb;
    std::string username;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("game", &pageState::game), field("location", &pageState::location),
                          field("memoryMax", &pageState::memoryMax),
                          field("memoryMb", &pageState::memoryMb), field("username", &pageState::username)};
    }
};

}  // namespace

void App::eval(std::string script) {
    webview::WebView* host = view();
    if (!host) return;
    // Kept on the window's thread, in the order in which the page gets the calls.
    host->Dispatch([this, host, script = std::move(script)] {
        pageRecord_.note(script);
        host->Eval(script);
    });
}

void App::rebuildPage() {
    webview::WebView* host = view();
    if (!host) return;
    for (const auto& script : pageRecord_.replay()) host->Eval(script);
}

namespace {

// What the page may show of a text: no control character (see core::plainText; outside text has
// been made plain where it came in, line feeds included) and no credentials of an address.
std::string shown(std::string_view text) { return core::json::jsString(core::plainText(core::maskCredentials(text), true)); }

}  // namespace

void App::status(std::string_view text) { evalf("window.setStatus({})", shown(text)); }

// The page's log lines and failures also go to the process log, so the log file keeps them. The
// page masks the same secrets as the file: the player copies and shows its log.
void App::logLine(std::string_view line) {
    core::logWrite(line);
    std::string masked(line);
    core::logMaskSecrets(masked);
    evalf("window.appendLog({})", shown(masked));
}

void App::progress(int64_t done, int64_t total) {
    if (total < 1) return;
    evalf("window.setProgress({})", done * 100 / total);
}

void App::failed(std::string_view text) {
    if (!text.empty()) core::logWrite(text);
    evalf("window.setError({})", shown(text));
}

void App::cause(std::string_view text) {
    // One line: the first of the error's text.
    evalf("window.setCause({})", shown(text.substr(0, text.find('\n'))));
}

void App::step(int n, int total) { evalf("window.setStep({}, {})", n, total); }

void App::unmeasured() { eval("window.setWaiting(true)"); }

void App::changelog(std::string_view version, std::string_view text) {
    // Cleared only when it shows.
    const bool shows = !text.empty();
    if (!changelogShown_.exchange(shows) && !shows) return;
    // Several lines may stay; nothing else that is not plain text.
    evalf("window.setChangelog({}, {})", shown(core::oneLine(version)), core::json::jsString(core::plainText(text, true)));
}

void App::logError(std::string_view prefix, const core::Error& e) {
    core::logWrite(fmt::format("{}{}", prefix, trimmed(e.logText())));
    std::string line = fmt::format("{}{}", prefix, trimmed(e.text()));
    core::logMaskSecrets(line);
    evalf("window.appendLog({})", shown(line));
}

std::string stateJSON(const config::Settings& s, const config::Location& loc, int64_t memoryTop) {
    const gameWindow game{s.Fullscreen, s.GameHeight, s.KeepOpen, s.GameWidth};
    if (!loc.Problem.empty()) {
        pageState<refusedLocationState> st{
            game,
            {loc.Chosen, loc.Custom, loc.Kind, loc.Missing, loc.Portable, loc.Problem, loc.Root, loc.User},
            memoryTop,
            s.MemoryMB,
            s.Username};
        return core::json::encode(st);
    }
    pageState<locationState> st{game,
                                {loc.Chosen, loc.Custom, loc.Kind, loc.Missing, loc.Portable, loc.Root, loc.User},
                                memoryTop,
                                s.MemoryMB,
                                s.Username};
    return core::json::encode(st);
}

void App::pushState() {
    // The settings and the location of one data folder: a move switches both.
    State::Snapshot now = state_.snapshot();
    evalf("window.initState({})", stateJSON(now.settings, now.location, config::memoryTopMiB(physicalMemory())));
}

std::string page() {
    std::string text(page::indexHtml());
    constexpr std::string_view marker = "__BACKGROUND__";
    if (size_t at = text.find(marker); at != std::string::npos)
        text.replace(at, marker.size(), "data:image/jpeg;base64," + core::base64Encode(page::backgroundJpeg()));
    return text;
}

std::string trimmed(std::string s) {
    const char* space = " \t\r\n\f\v";
    s.erase(0, s.find_first_not_of(space));
    s.erase(s.find_last_not_of(space) + 1);
    return s;
}

}  // namespace app
