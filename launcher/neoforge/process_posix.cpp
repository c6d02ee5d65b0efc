#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "launcher/neoforge/process.h"

extern char** environ;

namespace neoforge {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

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

core::Error exitError(int status) {
    if (WIFEXITED(status)) return core::Error("код завершения " + std::to_string(WEXITSTATUS(status)));
    if (WIFSIGNALED(status)) return core::Error("завершён сигналом " + std::to_string(WTERMSIG(status)));
    return core::Error("завершён с состоянием " + std::to_string(status));
}

}  // namespace

capturedRun runCaptured(std::span<const std::string> argv, const std::string& dir) {
    capturedRun run;
    if (argv.empty()) {
        run.failure = core::Error("нечего запускать");
        return run;
    }
    const std::string& program = argv.front();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.failure = core::Error::fromErrno("pipe", "", errno);
        return run;
    }
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);

    // The child gets the pipe's writing end as both its output and its error, so that the two
    // streams arrive in the order written; dup2 clears the close-on-exec flag on the copies.
    SpawnActions actions;
    int rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2);
    if (rc == 0) rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str());
    if (rc != 0) {
        run.failure = core::Error::fromErrno("exec", program, rc);
        return run;
    }

    std::vector<std::string> args(argv.begin(), argv.end());
    std::vector<char*> cargv;
    cargv.reserve(args.size() + 1);
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    SpawnAttr attr;
    pid_t pid = 0;
    rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), cargv.data(), environ);
    writeEnd.reset();  // only the child writes now: the reading below ends when it is done
    if (rc != 0) {
        run.failure = core::Error::fromErrno("exec", program, rc);
        return run;
    }

    char buf[64 * 1024];
    std::optional<core::Error> readError;
    for (;;) {
        ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n > 0) {
            run.output.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            readError = core::Error::fromErrno("read", "", errno);
            break;
        }
    }
    readEnd.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            run.failure = core::Error::fromErrno("wait", program, errno);
            return run;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.failure = exitError(status);
    } else if (readError) {
        run.failure = std::move(readError);
    }
    return run;
}

}  // namespace neoforge
