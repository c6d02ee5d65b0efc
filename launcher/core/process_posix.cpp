#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/core/process.h"
#include "launcher/core/system.h"

extern char** environ;

namespace core {

namespace {

// The error of a program that could not be started (its file, its working folder): the caller
// tells it from a failure of the system's own resources, such as the pipes, by its kind.
Error notStarted(std::string_view op, std::string_view path, int err) {
    return Error::fromErrno(op, path, err).withKind(ErrorKind::NotStarted);
}

// The child starts with no signal blocked and with SIGPIPE at its default, whatever the thread
// that starts it has set up for itself.
class SpawnAttr {
public:
    SpawnAttr() {
        ::posix_spawnattr_init(&a_);
        sigset_t none;
        sigemptyset(&none);
        sigset_t reset;
        sigemptyset(&reset);
        sigaddset(&reset, SIGPIPE);
        ::posix_spawnattr_setsigmask(&a_, &none);
        ::posix_spawnattr_setsigdefault(&a_, &reset);
        ::posix_spawnattr_setflags(&a_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttr() { ::posix_spawnattr_destroy(&a_); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    posix_spawnattr_t* get() { return &a_; }

private:
    posix_spawnattr_t a_;
};

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&a_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&a_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &a_; }

private:
    posix_spawn_file_actions_t a_;
};

// Whether the locale the environment names (as a child that calls setlocale(LC_ALL, "") makes it)
// uses UTF-8; a locale that is not installed counts as the C locale, which does not.
bool localeUsesUtf8() {
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return false;
    const std::string_view codeset = ::nl_langinfo_l(CODESET, loc);
    const bool utf8 = codeset == "UTF-8" || codeset == "utf8";
    ::freelocale(loc);
    return utf8;
}

// The variables the launcher set for itself alone (setOwnVariable): written before any other
// thread runs, only read afterwards.
std::vector<std::string>& ownVariables() {
    static std::vector<std::string> names;
    return names;
}

// The environment a child gets: the launcher's, less what it set for itself alone; with
// `utf8Locale`, LC_ALL=C.UTF-8 in place of any LC_ALL.
std::vector<std::string> childEnvironment(bool utf8Locale) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (utf8Locale && name == "LC_ALL") continue;
        if (std::find(ownVariables().begin(), ownVariables().end(), name) != ownVariables().end()) continue;
        out.emplace_back(entry);
    }
    if (utf8Locale) out.emplace_back("LC_ALL=C.UTF-8");
    return out;
}

// The C argument vector over strings that outlive it.
std::vector<char*> cArgv(std::vector<std::string>& args) {
    std::vector<char*> out;
    out.reserve(args.size() + 1);
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

Result<void> exitOutcome(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return fail("код выхода {}", WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) return fail("завершён сигналом {}", WTERMSIG(status));
    return fail("завершён с состоянием {}", status);
}

// The end of a process as a person reads it: "3", "9, SIGKILL"; empty for exit code 0.
std::string exitCodeText(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? std::string() : std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::sigabbrev_np(sig);
        return name ? fmt::format("{}, SIG{}", sig, name) : std::to_string(sig);
    }
    return std::to_string(status);
}

}  // namespace

// ---- ReadPipe ----

ReadPipe::ReadPipe(std::intptr_t handle) : handle_(handle) {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake >= 0) wake_ = wake;
}

ReadPipe::~ReadPipe() { close(); }

void ReadPipe::close() noexcept {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    if (wake_ >= 0) ::close(static_cast<int>(wake_));
    handle_ = -1;
    wake_ = -1;
}

void ReadPipe::interrupt() noexcept {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(static_cast<int>(wake_), &one, sizeof one);
}

Result<std::size_t> ReadPipe::read(char* buf, std::size_t size) {
    if (handle_ < 0) return 0;
    for (;;) {
        if (wake_ >= 0) {
            pollfd fds[2] = {{static_cast<int>(handle_), POLLIN, 0}, {static_cast<int>(wake_), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return fail(Error::fromErrno("poll", "", errno));
            }
            if (fds[1].revents != 0) return 0;
        }
        ssize_t n = ::read(static_cast<int>(handle_), buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(Error::fromErrno("read", "", errno));
    }
}

// ---- Process ----

struct Process::State {
    pid_t pid = 0;
    std::string program;
    ReadPipe out;
    ReadPipe err;
    std::mutex mu;  // guards reaped and outcome
    bool reaped = false;
    std::optional<Result<void>> outcome;
    std::string exitCode;  // guarded by mu; see Process::exitCode
};

Process::Process() = default;
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept = default;

Process::~Process() {
    // Collect a child that has already ended; one still running is left alone, it may outlive us.
    if (state_ && !state_->reaped && state_->pid > 0) {
        int status = 0;
        ::waitpid(state_->pid, &status, WNOHANG);
    }
}

std::int64_t Process::pid() const noexcept { return state_ ? state_->pid : 0; }

ReadPipe Process::stdoutPipe() { return state_ ? std::move(state_->out) : ReadPipe(); }
ReadPipe Process::stderrPipe() { return state_ ? std::move(state_->err) : ReadPipe(); }

Result<Process> Process::startChecked(std::span<const std::string> argv, const ProcessOptions& options) {
    // A relative program path means the launcher's working folder, not the child's.
    std::string program = argv.front();
    if (!options.dir.empty() && !program.empty() && program.front() != '/') {
        std::error_code ec;
        auto abs = std::filesystem::absolute(program, ec);
        if (!ec) program = abs.string();
    }

    // A missing working folder is told apart before anything starts: the spawn itself reports it
    // with the same code as a missing program, and not every C library's spawn reports it at all.
    if (!options.dir.empty()) {
        struct stat st{};
        if (::stat(options.dir.c_str(), &st) != 0) return fail(notStarted("chdir", options.dir, errno));
        if (!S_ISDIR(st.st_mode)) return fail(notStarted("chdir", options.dir, ENOTDIR));
    }

    Handle outRead, outWrite, errRead, errWrite;
    if (options.out == Output::Pipe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", "", errno));
        outRead = Handle(fds[0]);
        outWrite = Handle(fds[1]);
    }
    if (options.err == Output::Pipe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", "", errno));
        errRead = Handle(fds[0]);
        errWrite = Handle(fds[1]);
    }

    // The actions run in the child in this order; dup2 clears the close-on-exec flag on the copy,
    // and every other descriptor above the three standard ones is closed before the program runs.
    SpawnActions actions;
    int rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    auto route = [&](Output o, int target, int pipeEnd) {
        if (rc != 0) return;
        switch (o) {
        case Output::Pipe: rc = ::posix_spawn_file_actions_adddup2(actions.get(), pipeEnd, target); break;
        case Output::Null:
            rc = ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
            break;
        case Output::ToStdout: rc = ::posix_spawn_file_actions_adddup2(actions.get(), 1, target); break;
        case Output::Inherit: break;
        }
    };
    route(options.out, 1, outWrite.get());
    route(options.err, 2, errWrite.get());
    if (rc == 0 && !options.dir.empty()) rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.dir.c_str());
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (rc != 0) return fail(notStarted("exec", program, rc));

    std::vector<std::string> args(argv.begin(), argv.end());
    std::vector<char*> cargv = cArgv(args);

    std::vector<std::string> envText = childEnvironment(options.javaLocale && !localeUsesUtf8());
    std::vector<char*> cenv = cArgv(envText);
    char** env = cenv.data();

    SpawnAttr attr;
    pid_t pid = 0;
    rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), cargv.data(), env);
    if (rc != 0) {
        // The child reports a missing working folder with the same code as a missing program.
        std::error_code ec;
        if (!options.dir.empty() && !std::filesystem::is_directory(options.dir, ec)) {
            return fail(notStarted("chdir", options.dir, rc));
        }
        return fail(notStarted("exec", program, rc));
    }

    Process p;
    p.state_ = std::make_unique<State>();
    p.state_->pid = pid;
    p.state_->program = program;
    p.state_->out = ReadPipe(outRead.release());
    p.state_->err = ReadPipe(errRead.release());
    // The writing ends close here: only the child writes now, so the readers see the end of each
    // stream once the child (and whatever it passed the pipe to) is done.
    return p;
}

Result<void> Process::kill() {
    if (!state_) return {};
    std::lock_guard lock(state_->mu);
    if (state_->reaped) return {};
    if (::kill(state_->pid, SIGKILL) != 0 && errno != ESRCH) {
        return fail(Error::fromErrno("kill", state_->program, errno));
    }
    return {};
}

Result<void> Process::wait() {
    if (!state_) return fail("процесс не запущен");
    {
        std::lock_guard lock(state_->mu);
        if (state_->outcome) return *state_->outcome;
    }
    // Wait for the end without collecting the process, so that kill() meanwhile still addresses
    // this process and never a newcomer with the same id.
    siginfo_t info{};
    int waitErr = 0;
    while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            waitErr = errno;
            break;
        }
    }
    std::lock_guard lock(state_->mu);
    if (state_->outcome) return *state_->outcome;  // another waiter got there first
    if (waitErr != 0) return fail(Error::fromErrno("wait", state_->program, waitErr));
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(state_->pid, &status, 0);  // already ended: does not block
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(Error::fromErrno("wait", state_->program, errno));
    state_->reaped = true;
    state_->outcome = exitOutcome(status);
    state_->exitCode = exitCodeText(status);
    return *state_->outcome;
}

std::string Process::exitCode() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mu);
    return state_->exitCode;
}

std::optional<std::uint64_t> processStartTime(std::int64_t pid) {
    if (pid <= 0) return std::nullopt;
    // /proc/PID/stat: "PID (NAME) STATE PPID …", the start time its 22nd field; the name may hold
    // spaces and parentheses, so the fields are counted from the last ")".
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    Handle fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text;
    char buf[1024];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(text).substr(close + 1);
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // fields[0] is the state (the 3rd field), so the start time is fields[19].
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    std::uint64_t started = 0;
    const auto f = fields[19];
    if (std::from_chars(f.data(), f.data() + f.size(), started).ec != std::errc()) return std::nullopt;
    return started;
}

Result<void> endProcess(std::int64_t pid, std::uint64_t started) {
    if (pid <= 0) return {};
    // The descriptor names the process itself: once its start time is confirmed, the signal can
    // only reach that process, even if the id passes to another one meanwhile.
    Handle fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (!fd) {
        if (errno == ESRCH) return {};
        return fail(Error::fromErrno("kill", std::to_string(pid), errno));
    }
    if (processStartTime(pid) != started) return {};
    if (::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
        return fail(Error::fromErrno("kill", std::to_string(pid), errno));
    }
    return {};
}

void setOwnVariable(const std::string& name, const std::string& value) {
    if (::getenv(name.c_str())) return;  // the user's own value, passed on as it is
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) return;
    if (std::find(ownVariables().begin(), ownVariables().end(), name) == ownVariables().end())
        ownVariables().push_back(name);
}

std::optional<std::string> processExecutable(std::int64_t pid) {
    if (pid <= 0) return std::nullopt;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/exe", static_cast<long long>(pid));
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path, target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<size_t>(n));
    return target;
}

// ---- detached ----

Result<void> startDetached(std::span<const std::string> argv) {
    if (argv.empty()) return fail("нечего запускать");
    std::vector<std::string> args(argv.begin(), argv.end());
    std::vector<char*> cargv = cArgv(args);
    const char* program = cargv[0];

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", "", errno));
    Handle readEnd(fds[0]);
    Handle writeEnd(fds[1]);

    std::vector<std::string> envText = childEnvironment(false);
    std::vector<char*> cenv = cArgv(envText);

    // Between fork and exec only async-signal-safe calls: everything is prepared above.
    pid_t child = ::fork();
    if (child < 0) return fail(Error::fromErrno("fork", args[0], errno));
    if (child == 0) {
        ::setsid();  // its own session: the launcher's terminal and process group do not reach it
        pid_t grandchild = ::_Fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                int e = errno;
                (void)!::write(writeEnd.get(), &e, sizeof e);
            }
            ::_exit(0);  // the grandchild is adopted by init, which reaps it
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        int nul = ::open("/dev/null", O_RDONLY);
        if (nul > 0) {
            ::dup2(nul, 0);
            ::close(nul);
        }
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(program, cargv.data(), cenv.data());
        int e = errno;
        (void)!::write(writeEnd.get(), &e, sizeof e);
        ::_exit(127);
    }
    writeEnd.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int childErr = 0;
    std::size_t got = 0;
    char* p = reinterpret_cast<char*>(&childErr);
    while (got < sizeof childErr) {
        ssize_t n = ::read(readEnd.get(), p + got, sizeof childErr - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    if (got == sizeof childErr) return fail(Error::fromErrno("exec", args[0], childErr));
    return {};
}

}  // namespace core
