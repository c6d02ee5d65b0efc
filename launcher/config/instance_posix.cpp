// The launcher's instance lock on POSIX systems: flock on the lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "launcher/config/instance.h"
#include "launcher/core/fs.h"
#include "launcher/core/path.h"

namespace config {

InstanceLock::~InstanceLock() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));  // closing releases the lock
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

core::Result<std::optional<InstanceLock>> InstanceLock::tryTake(const std::string& path) {
    TRY(core::makeDirs(core::dirName(path)));
    InstanceLock lock;
    // Close-on-exec: a child (the game) started later must not inherit the lock. The file is the
    // player's alone: another user who could open it could take the lock and keep every launcher
    // of the player away; and a link planted at its name is not followed (its target would be
    // truncated).
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(core::Error::fromErrno("open", path, errno));
    lock.handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(core::Error::fromErrno("stat", path, errno));
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())
        return core::fail("{}: не обычный файл этого пользователя", path);
    // A file left by an earlier launcher may still be readable by others.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        return std::unexpected(core::Error::fromErrno("chmod", path, errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
        return std::unexpected(core::Error::fromErrno("flock", path, errno));
    }
    const std::string pid = std::to_string(currentProcessId()) + "\n";
    if (::ftruncate(fd, 0) != 0) return std::unexpected(core::Error::fromErrno("truncate", path, errno));
    if (::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        return std::unexpected(core::Error::fromErrno("write", path, errno));
    return std::optional<InstanceLock>(std::move(lock));
}

core::Result<std::optional<InstanceLock>> InstanceLock::tryTakeShared(const std::string& path) {
    InstanceLock lock;
    // Read-only is enough for flock, and lets a launcher of another user on the same folder see
    // the lock; close-on-exec as above.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return std::unexpected(core::Error::fromErrno("open", path, errno));
    lock.handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(core::Error::fromErrno("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return core::fail("{}: не обычный файл", path);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
        return std::unexpected(core::Error::fromErrno("flock", path, errno));
    }
    return std::optional<InstanceLock>(std::move(lock));
}

std::int64_t currentProcessId() { return ::getpid(); }

core::Result<std::string> dataFolderLock(const std::string& root) { return core::join(root, "launcher.lock"); }

core::Result<std::string> lockFolder(const Location& loc) {
    std::string runtime = core::getEnv("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return runtime;
    return core::dirName(loc.User);
}

void setInheritedEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace config
