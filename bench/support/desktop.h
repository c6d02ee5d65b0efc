// Helpers of the benchmarks that run the launcher's window: a private Xvfb, a process with its
// descendants, and their memory from /proc.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace benchsupport {

// Starts `argv` with standard output and error on the given descriptors (-1: /dev/null); its
// process id, or -1.
inline pid_t spawnWith(std::vector<std::string> argv, int stdoutFd = -1, int stderrFd = -1) {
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

// Starts Xvfb on a display it picks itself and sets DISPLAY; its process id, or -1.
inline pid_t startXvfb(const std::string& screen = "1366x768x24") {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = spawnWith({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0",
                           screen});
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
inline std::vector<pid_t> processTree(pid_t root) {
    namespace fs = std::filesystem;
    std::map<pid_t, pid_t> parent;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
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
inline std::pair<long, long> memoryOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long rss = 0, pss = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("Rss:")) rss = std::atol(line.c_str() + 4);
        if (line.starts_with("Pss:")) pss = std::atol(line.c_str() + 4);
    }
    return {rss, pss};
}

// A process's Pss in KiB by what is mapped (a file's name, [heap], or "anonymous"), largest first.
inline std::vector<std::pair<std::string, long>> pssByMapping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> by;
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            // "from-to perms offset dev inode   name"
            size_t at = 0;
            for (int field = 0; field < 5 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
            name = at == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', at) == std::string::npos
                                                                   ? line.size()
                                                                   : line.find_first_not_of(' ', at));
            if (name.empty()) name = "anonymous";
            else if (name.find("/memfd:") == 0) name = "memfd";
            else if (auto slash = name.rfind('/'); slash != std::string::npos && name[0] == '/') name = name.substr(slash + 1);
        } else if (line.starts_with("Pss:")) {
            by[name] += std::atol(line.c_str() + 4);
        }
    }
    std::vector<std::pair<std::string, long>> out(by.begin(), by.end());
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.second > b.second; });
    return out;
}

// The process's name from /proc.
inline std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace benchsupport
