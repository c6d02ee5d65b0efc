// File operations on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "launcher/core/cause.h"
#include "launcher/core/fs.h"
#include "launcher/core/fs_system.h"
#include "launcher/core/path.h"

namespace core {

namespace sys {

namespace {

Result<Handle> opened(int fd, std::string_view op, const std::string& path) {
    if (fd < 0) return fail(Error::fromErrno(op, path, errno));
    return Handle(fd);
}

}  // namespace

Result<Handle> openRead(const std::string& path) {
    return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC), "open", path);
}

Result<Handle> openReadNoWait(const std::string& path) {
    return opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC), "open", path);
}

Result<Handle> openToFlush(const std::string& path) {
    // A file opened for reading can be synced: that needs no write permission on the file.
    return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC), "open", path);
}

Result<Handle> openWrite(const std::string& path, unsigned mode) {
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode), "open", path);
}

Result<Handle> openAppend(const std::string& path, unsigned mode) {
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode), "open", path);
}

Result<Handle> openNew(const std::string& path, unsigned mode, bool& taken) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    taken = fd < 0 && errno == EEXIST;
    return opened(fd, "open", path);
}

Result<size_t> readSome(const Handle& h, char* buf, size_t n, const std::string& path) {
    for (;;) {
        const ssize_t got = ::read(h.get(), buf, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return fail(Error::fromErrno("read", path, errno));
    }
}

Result<size_t> readSomeAt(const Handle& h, std::uint64_t offset, char* buf, size_t n, const std::string& path) {
    for (;;) {
        const ssize_t got = ::pread(h.get(), buf, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return fail(Error::fromErrno("read", path, errno));
    }
}

Result<void> writeAll(const Handle& h, std::string_view data, const std::string& path) {
    if (!h) return fail(Error::fromErrno("write", path, EBADF));
    while (!data.empty()) {
        const ssize_t n = ::write(h.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::fromErrno("write", path, errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<std::uint64_t> regularSize(const Handle& h, const std::string& path) {
    struct stat st{};
    if (::fstat(h.get(), &st) != 0) return fail(Error::fromErrno("read", path, errno));
    if (!S_ISREG(st.st_mode)) return fail(Error::fromErrno("read", path, EISDIR));
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// True for a file system that keeps no permission bits and refuses to be asked to (FAT and exFAT,
// through the kernel or through FUSE, where a stick is often mounted): there the bits are left as
// the file system has them. The owner-only intent cannot be kept there; the settings' tokens are
// sealed anyway.
bool keepsNoModes(int fd, int err) {
    if (err != EPERM && err != ENOSYS && err != EOPNOTSUPP) return false;
    struct statfs fs{};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x4d44UL:      // FAT
        case 0x2011BAB0UL:  // exFAT
        case 0x65735546UL:  // FUSE
            return true;
        default:
            return false;
    }
}

}  // namespace

Result<void> setMode(const Handle& h, unsigned mode, const std::string& path) {
    if (::fchmod(h.get(), mode) != 0) {
        const int err = errno;
        if (keepsNoModes(h.get(), err)) return {};
        return fail(Error::fromErrno("chmod", path, err));
    }
    return {};
}

Result<void> restrictFolder(const std::string& path) {
    const Handle h = TRY(opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), "open", path));
    struct stat st{};
    if (::fstat(h.get(), &st) != 0) return fail(Error::fromErrno("stat", path, errno));
    if ((st.st_mode & 077) == 0) return {};
    return setMode(h, st.st_mode & 0700, path);
}

Result<void> copyMode(const Handle& from, const std::string& fromPath, const Handle& to, const std::string& toPath) {
    struct stat st{};
    if (::fstat(from.get(), &st) != 0) return fail(Error::fromErrno("stat", fromPath, errno));
    return setMode(to, st.st_mode & 0777, toPath);
}

Result<void> flushToDisk(const Handle& h, const std::string& path) {
    // The data and the size: a file whose content is on the disk but whose size is not reads empty.
    if (::fdatasync(h.get()) != 0) return fail(Error::fromErrno("fsync", path, errno));
    return {};
}

Result<void> startFlush(const Handle& h, const std::string& path) {
#ifdef __linux__
    if (::sync_file_range(h.get(), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return fail(Error::fromErrno("fsync", path, errno));
#else
    (void)h;
    (void)path;
#endif
    return {};
}

Result<void> closeFile(Handle& h, const std::string& path) {
    if (!h.close()) return fail(Error::fromErrno("close", path, errno));
    return {};
}

Result<void> moveOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::fromErrno("rename", to, errno));
    return {};
}

Result<void> makeDir(const std::string& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode) != 0) {
        const int err = errno;
        if (err == EEXIST && isDir(path)) return {};
        return fail(Error::fromErrno("mkdir", path, err));
    }
    return {};
}

std::string nativeSeparators(std::string path) { return path; }

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace sys

namespace {

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

}  // namespace

bool isDir(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

Result<void> renameFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        const Error cause = Error::fromLibrary(ErrorKind::System, err, errnoText(err));
        return std::unexpected(Error(fmt::format("{} {} {}: {}", operationText("rename"), from, to, cause.text()),
                                     ErrorKind::System, err)
                                   .withDetail(cause.detail()));
    }
    return {};
}

Result<void> removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::fromErrno("remove", path, errno));
    return {};
}

// The names in a folder, without "." and "..", in ascending byte order.
Result<std::vector<std::string>> listDir(const std::string& path) {
    std::unique_ptr<DIR, DirCloser> d(::opendir(path.c_str()));
    if (!d) return std::unexpected(Error::fromErrno("open", path, errno));
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) return std::unexpected(Error::fromErrno("readdir", path, errno));
            break;
        }
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

EntryKind entryKind(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    return EntryKind::Other;
}

bool isExecutable(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<void> removeLink(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::fromErrno("remove", path, errno));
    return {};
}

Result<void> removeDir(const std::string& path) {
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::fromErrno("remove", path, errno));
    return {};
}

std::string getEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string fsString(const std::filesystem::path& path) { return path.string(); }

Result<std::string> executablePath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return std::unexpected(Error::fromErrno("readlink", "/proc/self/exe", errno));
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace core

namespace core {

Result<FileId> fileId(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(Error::fromErrno("stat", path, errno));
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<FileStamp> fileStamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return fail(Error::fromErrno("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return fail(Error::fromErrno("stat", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    constexpr std::int64_t kNanos = 1'000'000'000;
    return FileStamp{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanos + static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::int64_t timeStepNanos(const std::string& path) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    struct statfs fs{};
    if (::statfs(path.c_str(), &fs) != 0) return 2 * kSecond;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x4d44UL: return 2 * kSecond;        // FAT (msdos, vfat)
        case 0x2011BAB0UL: return kSecond / 100;  // exFAT
        case 0x65735546UL: return 2 * kSecond;    // FUSE: whatever it serves, maybe a FAT stick
        default: return kSecond;
    }
}

}  // namespace core
