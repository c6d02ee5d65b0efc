// Start-up benchmark: runs the launcher several times on its own Xvfb and prints the time from
// process start until its window is shown (the page calls for that once it has loaded, after the
// first state push has reached it), and the resident and proportional memory of the launcher and
// its browser processes after a few idle seconds.
//
//   bench-startup [RUNS]   (default 5)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "launcher/window/process_window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

pid_t spawn(std::vector<std::string> argv, int stdoutFd = -1, int stderrFd = -1) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&fa, stderrFd >= 0 ? stderrFd : null, 2);
    posix_spawn_file_actions_adddup2(&fa, stdoutFd >= 0 ? stdoutFd : null, 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(null);
    return pid;
}

// Starts Xvfb on a display it picks itself; sets DISPLAY.
pid_t startXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0", "1366x768x24"});
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buf[16];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return -1;
    number.resize(number.find('\n'));
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

// The process and all its descendants.
std::vector<pid_t> tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        pid_t ppid = 0;
        char state;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parent[std::stoi(name)] = ppid;
    }
    std::vector<pid_t> out{root};
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, pp] : parent)
            if (pp == out[i]) out.push_back(pid);
    return out;
}

// Rss and Pss of one process in KiB.
std::pair<long, long> memoryOf(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string line;
    long rss = 0, pss = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("Rss:")) rss = std::atol(line.c_str() + 4);
        if (line.starts_with("Pss:")) pss = std::atol(line.c_str() + 4);
    }
    return {rss, pss};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    pid_t xvfb = startXvfb();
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
        pid_t pid = spawn({LAUNCHER_EXE}, -1, err);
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
            auto procs = tree(pid);
            processes = procs.size();
            for (pid_t p : procs) {
                auto [rss, pss] = memoryOf(p);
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
