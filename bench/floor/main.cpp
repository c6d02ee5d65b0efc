// The launcher's idle memory and first paint against the floor: a bare window showing the same
// page with the same levers (bench-floor-window). Both run alternately on one private Xvfb, each
// round starting one after the other, so whatever else the machine maps and does moves both alike.
//
//   bench-floor [--launcher EXE] [--floor EXE] [--rounds N] [--idle SECONDS] [--detail] [--levers-table]
//
// First paint: from process start until its window is viewable (each shows it once its page has
// loaded). Idle memory: Pss and Rss of the process and its descendants (the browser's processes)
// after --idle seconds (default 8). Medians of --rounds rounds (default 11, at least 5): the first
// paints of two windows differ by a few milliseconds, and a median of five moved by 8 % between runs.
// --detail prints, for the last round, each process's largest mappings by Pss. --levers-table
// measures the bare window alone with no lever, with each lever alone, and with all of them.
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/child.h"
#include "bench/support/desktop.h"
#include "launcher/webview/levers.h"
#include "launcher/window/process_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using benchsupport::Clock;

struct Sample {
    double paint = -1;  // seconds, -1 when no window came
    double pssMiB = 0, rssMiB = 0;
};

bool detail = false;

// Runs `argv` until its window is viewable, then idles, then takes its memory and ends it.
Sample measure(const std::vector<std::string>& argv, std::chrono::seconds idle, const fs::path& errFile,
               bool last) {
    Sample s;
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto t0 = Clock::now();
    pid_t pid = benchsupport::spawnWith(argv, -1, err);
    ::close(err);
    if (pid <= 0) return s;
    while (Clock::now() - t0 < 20s) {
        if (window::processWindow(pid)) {
            s.paint = benchsupport::seconds(Clock::now() - t0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (s.paint >= 0) {
        std::this_thread::sleep_for(idle);
        auto procs = benchsupport::processTree(pid);
        for (pid_t p : procs) {
            auto [rss, pss] = benchsupport::memoryOf(p);
            s.rssMiB += rss / 1024.0;
            s.pssMiB += pss / 1024.0;
            if (detail && last) {
                auto by = benchsupport::pssByMapping(p);
                fmt::print("  {} ({}): Pss {:.1f} MiB, largest:", benchsupport::processName(p), p, pss / 1024.0);
                for (size_t i = 0; i < by.size() && i < 8; ++i)
                    fmt::print(" {} {:.1f};", by[i].first, by[i].second / 1024.0);
                fmt::print("\n");
            }
        }
    } else {
        fmt::print(stderr, "{}: no window within 20 s (its errors: {})\n", argv[0], errFile.string());
    }
    auto procs = benchsupport::processTree(pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // The browser's processes follow their parent; the next start waits until they have gone.
    for (auto until = Clock::now() + 5s; Clock::now() < until;) {
        bool any = false;
        for (size_t i = 1; i < procs.size(); ++i) any = any || ::kill(procs[i], 0) == 0;
        if (!any) break;
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    return s;
}

struct Series {
    std::vector<double> paint, pss, rss;
    void add(const Sample& s) {
        if (s.paint < 0) return;
        paint.push_back(s.paint);
        pss.push_back(s.pssMiB);
        rss.push_back(s.rssMiB);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string launcher = LAUNCHER_EXE, floor = FLOOR_EXE;
    int rounds = 11;
    auto idle = 8s;
    bool leversTable = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--launcher" && i + 1 < argc) launcher = argv[++i];
        else if (a == "--floor" && i + 1 < argc) floor = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(5, std::atoi(argv[++i]));
        else if (a == "--idle" && i + 1 < argc) idle = std::chrono::seconds(std::max(1, std::atoi(argv[++i])));
        else if (a == "--detail") detail = true;
        else if (a == "--levers-table") leversTable = true;
    }
    if (launcher.empty() || floor.empty()) {
        fmt::print(stderr, "usage: bench-floor --launcher EXE --floor EXE [--rounds N] [--idle S] [--detail]\n");
        return 2;
    }
    pid_t xvfb = benchsupport::startXvfb();
    if (xvfb <= 0) {
        fmt::print(stderr, "cannot start Xvfb\n");
        return 1;
    }
    fs::path dir = fs::temp_directory_path() / fmt::format("ferrowyn-bench-floor-{}", ::getpid());
    fs::create_directories(dir / "MC.Ferrowyn");
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    int status = 0;

    if (leversTable) {
        struct Row {
            const char* name;
            unsigned levers;
        };
        const Row rows[] = {
            {"no lever", 0},
            {"no graphics driver in the UI process", webview::kLeverNoGraphicsInThisProcess},
            {"no script JIT", webview::kLeverNoScriptJit},
            {"ephemeral browser data", webview::kLeverEphemeral},
            {"all three", webview::kLeverNoGraphicsInThisProcess | webview::kLeverNoScriptJit | webview::kLeverEphemeral},
            {"the launcher's levers", webview::kLauncherLevers},
        };
        std::vector<Series> series(std::size(rows));
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < std::size(rows); ++i)
                series[i].add(measure({floor, "--levers", std::to_string(rows[i].levers)}, idle, dir / "floor.err",
                                      r == rounds - 1));
        fmt::print("| bare window with | first paint s | Pss MiB | Rss MiB |\n|---|---|---|---|\n");
        for (size_t i = 0; i < std::size(rows); ++i)
            fmt::print("| {} | {:.3f} | {:.1f} | {:.1f} |\n", rows[i].name, benchsupport::median(series[i].paint),
                       benchsupport::median(series[i].pss), benchsupport::median(series[i].rss));
    } else {
        Series ours, bare;
        for (int r = 0; r < rounds; ++r) {
            bool last = r == rounds - 1;
            // Alternating which goes first, so a drift of the machine falls on both.
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == (r % 2 == 0)) {
                    if (detail && last) fmt::print("launcher, last round:\n");
                    ours.add(measure({launcher}, idle, dir / "launcher.err", last));
                } else {
                    if (detail && last) fmt::print("bare window, last round:\n");
                    bare.add(measure({floor}, idle, dir / "floor.err", last));
                }
            }
        }
        if (ours.paint.empty() || bare.paint.empty()) {
            status = 1;
        } else {
            double op = benchsupport::median(ours.paint), bp = benchsupport::median(bare.paint);
            double om = benchsupport::median(ours.pss), bm = benchsupport::median(bare.pss);
            double orss = benchsupport::median(ours.rss), brss = benchsupport::median(bare.rss);
            fmt::print("launcher:    first paint {:.3f} s, idle Pss {:.1f} MiB, Rss {:.1f} MiB ({} rounds)\n", op, om,
                       orss, ours.paint.size());
            fmt::print("bare window: first paint {:.3f} s, idle Pss {:.1f} MiB, Rss {:.1f} MiB ({} rounds)\n", bp, bm,
                       brss, bare.paint.size());
            fmt::print("ratios: idle Pss {:.3f}, first paint {:.3f}\n", om / bm, op / bp);
            fmt::print("RESULT bench=floor pss_ratio={:.3f} paint_ratio={:.3f} pss_mib={:.1f} floor_pss_mib={:.1f} "
                       "paint_s={:.3f} floor_paint_s={:.3f}\n",
                       om / bm, op / bp, om, bm, op, bp);
        }
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
