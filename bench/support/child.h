// Helpers shared by the benchmarks: child processes started with an argument vector (never a
// shell), the loopback file server, this process's I/O counters and a few numbers.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace benchsupport {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A started program with its standard input and output on pipes; waited for when it goes away.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

// Starts `argv[0]` (searched in PATH) with the argument vector; stdout goes to a pipe unless
// `quiet`, where it goes to /dev/null.
inline bool spawn(const std::vector<std::string>& argv, Child& c, bool quiet = false) {
    int inPipe[2], outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    c.in = inPipe[1];
    c.out = outPipe[0];
    if (rc != 0) c.pid = -1;
    return rc == 0;
}

// Runs a program to its end with its output discarded; its exit status, or -1.
inline int runQuiet(const std::vector<std::string>& argv) {
    Child c;
    if (!spawn(argv, c, true)) return -1;
    ::close(c.in);
    c.in = -1;
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    c.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts bench-fileserver on `folder`; the port it listens on, or 0. The server stops when `c`
// goes away (its standard input closes).
inline int startFileServer(const std::string& exe, const std::string& folder, Child& c) {
    if (!spawn({exe, folder}, c)) return 0;
    char portText[16] = {};
    ssize_t got = ::read(c.out, portText, sizeof portText - 1);
    return got > 0 ? std::atoi(portText) : 0;
}

// This process's I/O counters from /proc/self/io: bytes passed through read calls of any kind
// (rchar) and bytes fetched from the storage layer (read_bytes).
struct IoCounters {
    int64_t rchar = -1;
    int64_t readBytes = -1;
};

inline IoCounters ioCounters() {
    IoCounters c;
    std::ifstream in("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") c.rchar = value;
        if (key == "read_bytes:") c.readBytes = value;
    }
    return c;
}

}  // namespace benchsupport
