// Start-up benchmark: runs the launcher several times on its own Xvfb and prints the time from
// process start until its window is shown (the page calls for that once it has loaded, after the
// first state push has reached it), and the resident and proportional memory of the launcher and
// its browser processes after a few idle seconds.
//
//   bench-startup [RUNS]   (default 5)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/desktop.h"
#include "launcher/window/process_window.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    pid_t xvfb = benchsupport::startXvfb();
    if (xvfb <= 0) {
        fmt::print(stderr, "cannot start Xvfb\n");
        return 1;
    }
    fs::path dir = fs::temp_directory_path() / fmt::format("ferrowyn-bench-startup-{}", ::getpid());
    fs::create_directories(dir / "MC.Ferrowyn");
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

    std::vector<double> shown;
    long rssKiB = 0, pssKiB = 0;
    size_t processes = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        int err = ::open((dir / "launcher-stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_t pid = benchsupport::spawnWith({LAUNCHER_EXE}, -1, err);
        ::close(err);
        if (pid <= 0) return 1;
        bool found = false;
        while (Clock::now() - t0 < 20s) {
            if (window::processWindow(pid)) {
                found = true;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        double sec = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!found) {
            fmt::print(stderr, "run {}: no window within 20 s\n", i + 1);
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                fmt::print(stderr, "  the launcher ended: {} {}\n", WIFEXITED(status) ? "exit" : "signal",
                           WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
                std::ifstream e(dir / "launcher-stderr.txt");
                fmt::print(stderr, "  {}\n", std::string(std::istreambuf_iterator<char>(e), {}));
            }
        } else {
            shown.push_back(sec);
        }
        if (i == runs - 1) {
            std::this_thread::sleep_for(5s);  // idle
            auto procs = benchsupport::processTree(pid);
            processes = procs.size();
            for (pid_t p : procs) {
                auto [rss, pss] = benchsupport::memoryOf(p);
                rssKiB += rss;
                pssKiB += pss;
            }
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        std::this_thread::sleep_for(300ms);  // the browser processes follow their parent
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    fs::remove_all(dir);

    if (shown.empty()) return 1;
    std::sort(shown.begin(), shown.end());
    fmt::print("window shown with its first state, {} runs: median {:.3f} s, best {:.3f} s, worst {:.3f} s\n",
               shown.size(), shown[shown.size() / 2], shown.front(), shown.back());
    fmt::print("idle after 5 s, {} processes: resident {:.1f} MiB, proportional {:.1f} MiB\n", processes,
               rssKiB / 1024.0, pssKiB / 1024.0);
    fmt::print("RESULT bench=startup paint_s={:.3f} rss_mib={:.1f} pss_mib={:.1f}\n", shown[shown.size() / 2],
               rssKiB / 1024.0, pssKiB / 1024.0);
    return 0;
}
