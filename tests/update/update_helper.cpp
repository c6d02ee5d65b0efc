// The self-update in a process of its own, for the tests to run as the launcher being replaced and
// to end between the steps of the swap. Every outcome is printed on standard output.
//
//   update_helper retry DIR SITE
//       Run as a copy placed at the launcher's path E: starts up as the launcher does, then presses
//       "update" twice through the application object, printing "1: …" and "2: …" ("ok" or the
//       error). DIR holds the data folders.
//   update_helper swap E SITE N
//       Replaces E from SITE and kills itself with SIGKILL right after the N-th file step of the
//       swap (a link or a rename); prints "done" when the swap had fewer steps. The new launcher
//       is not started.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/app/app.h"
#include "launcher/config/location.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/page/assets.h"
#include "launcher/update/platform.h"
#include "launcher/update/update.h"
#include "launcher/webview/webview.h"

namespace {

std::string outcome(const core::Result<void>& r) { return r ? std::string("ok") : r.error().text(); }

int retry(const std::string& dir, const std::string& site) {
    update::dropPreviousVersion();  // as start-up does, before anything else

    auto p = *config::decodeProject(page::projectJson());
    p.siteURL = site;
    config::publishProject(p);
    app::App a(config::decideLocation(dir + "/user/MC.Ferrowyn", dir + "/bin/MC.Ferrowyn"),
               std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
    auto view = webview::NewHeadless();
    auto* headless = view.get();
    a.setView(std::move(view));
    headless->SetHtml("<!DOCTYPE html>");
    headless->pageReady();

    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto r = a.jsUpdate();
        headless->drain();
        std::printf("%d: %s\n", attempt, outcome(r).c_str());
    }
    std::fflush(stdout);
    // Background tasks of the application object end with the process.
    std::_Exit(0);
}

int swap(const std::string& exe, const std::string& site, int killAfter) {
    int steps = 0;
    auto step = [&](core::Result<void> r) {
        if (++steps == killAfter) ::raise(SIGKILL);
        return r;
    };
    update::SwapHooks hooks;
    hooks.rename = [&](const std::string& from, const std::string& to) { return step(core::renameFile(from, to)); };
    hooks.link = [&](const std::string& from, const std::string& to) { return step(update::platform::linkFile(from, to)); };
    hooks.start = [](std::span<const std::string>) -> core::Result<void> { return {}; };
    auto r = update::replaceExecutable(exe, site, hooks);
    std::printf("%s\n", r ? "done" : r.error().text().c_str());
    return r ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "retry" && argc == 4) return retry(argv[2], argv[3]);
    if (mode == "swap" && argc == 5) return swap(argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: update_helper retry DIR SITE | swap E SITE N\n");
    return 2;
}
