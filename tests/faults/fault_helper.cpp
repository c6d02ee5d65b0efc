// One operation of the launcher's libraries in a process of its own, so that a test can end it
// with SIGKILL at any moment, or run it under a file-size limit, and then run it again.
//
//     fault_helper [--fsize BYTES] download LISTFILE       (lines "URL DEST SHA1")
//     fault_helper [--fsize BYTES] pack PACKURL GAMEDIR STATEFILE
//     fault_helper unpack ARCHIVE RUNTIMEDIR
//     fault_helper [--fsize BYTES] move FROM TO             (the copy path, as across volumes)
//     fault_helper reinstall ROOT
//     fault_helper hold ROOT                              (takes the data folder into use, prints
//                                                          "ok" and waits to be killed)
//
// Prints "ok" and exits 0 on success; prints the error's text and exits 1 on failure; exits 2 on
// wrong arguments.
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/app/app.h"
#include "launcher/auth/auth.h"
#include "launcher/config/endpoints.h"
#include "launcher/config/location.h"
#include "launcher/config/move.h"
#include "launcher/config/project.h"
#include "launcher/java/java.h"
#include "launcher/net/download.h"
#include "launcher/pack/pack.h"
#include "launcher/page/assets.h"
#include "launcher/webview/webview.h"

namespace {

class Quiet final : public core::Notifier {
public:
    void status(std::string_view) override {}
    void logLine(std::string_view) override {}
    void progress(int64_t, int64_t) override {}
};

int usage() {
    std::fputs("usage: fault_helper [--fsize BYTES] download|pack|unpack|move|reinstall ARGS...\n", stderr);
    return 2;
}

// Ends the process at once with the outcome: nothing the operation left running (the reinstall's
// background download) is waited for.
[[noreturn]] void finish(const core::Result<void>& r) {
    std::fputs(r ? "ok\n" : (r.error().text() + "\n").c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(r ? 0 : 1);
}

// Every upstream service and the account server point at a port where nobody listens.
void isolate() {
    const std::string dead = "http://127.0.0.1:1";
    config::publishEndpoints({.mojangMeta = dead, .mojangAssets = dead, .adoptium = dead, .neoforgeMaven = dead, .authlib = dead});
    auto p = config::decodeProject(page::projectJson());
    if (!p) std::_Exit(3);
    p->packURL = dead;
    p->serverAddress = "127.0.0.1";
    p->serverPort = 1;
    config::publishProject(*p);
}

core::Result<void> download(const std::string& listFile) {
    std::ifstream in(listFile);
    std::vector<net::downloadTask> tasks;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        net::downloadTask t;
        fields >> t.URL >> t.Dest >> t.SHA1;
        if (!t.URL.empty()) tasks.push_back(std::move(t));
    }
    Quiet quiet;
    return net::downloadAll(tasks, "Файлы", quiet);
}

core::Result<void> reinstall(const std::string& root) {
    // The folder was chosen: it exists, and the portable candidate does not.
    app::App a(config::decideLocation(root, root + ".nowhere"), std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
    TRY(a.useRoot(root));
    auto view = webview::NewHeadless();
    a.setView(std::move(view));
    a.bind();
    return a.jsReinstall();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--fsize") {
        // A write beyond the limit fails with EFBIG instead of ending the process.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = std::strtoull(args[1].c_str(), nullptr, 10);
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return usage();
    isolate();
    const std::string& op = args[0];
    if (op == "download" && args.size() == 2) finish(download(args[1]));
    if (op == "pack" && args.size() == 4) {
        auto p = config::project();
        p.packURL = args[1];
        config::publishProject(p);
        Quiet quiet;
        finish(pack::syncPack(args[2], args[3], quiet));
    }
    if (op == "unpack" && args.size() == 3) {
        auto r = java::unpackJava(args[1], args[2]);
        finish(r ? core::Result<void>() : core::Result<void>(std::unexpected(std::move(r.error()))));
    }
    if (op == "move" && args.size() == 3) {
        finish(config::moveRoot(args[1], args[2], [](const std::string&, const std::string&) {
            return core::Result<void>(core::fail("rename: Invalid cross-device link"));
        }));
    }
    if (op == "reinstall" && args.size() == 2) finish(reinstall(args[1]));
    if (op == "hold" && args.size() == 2) {
        app::App a(config::decideLocation(args[1], args[1] + ".nowhere"), std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
        auto r = a.useRoot(args[1]);
        if (!r) finish(r);
        std::fputs("ok\n", stdout);
        std::fflush(stdout);
        for (;;) ::pause();
    }
    return usage();
}
