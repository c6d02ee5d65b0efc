// Moving the data folder.
#include "launcher/config/move.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "launcher/core/fs.h"
#include "launcher/core/path.h"

namespace config {

namespace {

// A descriptor closed when dropped.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and gives the outcome.
    int close() {
        int f = fd_;
        fd_ = -1;
        return ::close(f);
    }

private:
    int fd_;
};

class Dir {
public:
    explicit Dir(DIR* d) : d_(d) {}
    ~Dir() {
        if (d_) ::closedir(d_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return d_; }

private:
    DIR* d_;
};

// The names in a folder, without "." and "..", in ascending byte order.
core::Result<std::vector<std::string>> listDir(const std::string& path) {
    Dir d(::opendir(path.c_str()));
    if (!d.get()) return std::unexpected(core::Error::fromErrno("open", path, errno));
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) return std::unexpected(core::Error::fromErrno("readdir", path, errno));
            break;
        }
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

core::Result<void> copyInto(const std::string& from, const std::string& to) {
    if (auto r = core::makeDirs(to, 0755); !r) return r;
    auto names = listDir(from);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        std::string src = core::join(from, name), dst = core::join(to, name);
        struct stat st{};
        if (::lstat(src.c_str(), &st) != 0) return std::unexpected(core::Error::fromErrno("lstat", src, errno));
        if (S_ISDIR(st.st_mode)) {
            if (auto r = copyInto(src, dst); !r) return r;
        } else if (S_ISREG(st.st_mode)) {
            if (auto r = copyFile(src, dst); !r) return r;
        }
    }
    return {};
}

core::Result<void> removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return core::fail("remove {}: {}", path, ec.message());
    return {};
}

}  // namespace

core::Result<void> copyFile(const std::string& from, const std::string& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return std::unexpected(core::Error::fromErrno("open", from, errno));
    Fd out(::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) return std::unexpected(core::Error::fromErrno("open", to, errno));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(core::Error::fromErrno("read", from, errno));
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out.get(), buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(core::Error::fromErrno("write", to, errno));
            }
            off += w;
        }
    }
    if (out.close() != 0) return std::unexpected(core::Error::fromErrno("close", to, errno));
    return {};
}

core::Result<void> copyTree(const std::string& from, const std::string& to) { return copyInto(from, to); }

core::Result<void> moveRoot(const std::string& from, const std::string& to) {
    return moveRoot(from, to, [](const std::string& a, const std::string& b) { return core::renameFile(a, b); });
}

core::Result<void> moveRoot(const std::string& from, const std::string& to, const RenameFn& rename) {
    if (!core::isDir(from)) return {};
    if (core::exists(to)) return core::fail("папка {} уже занята — удалите её и повторите", to);
    if (auto r = core::makeDirs(core::dirName(core::cleanPath(to)), 0755); !r) return r;
    if (rename(from, to)) return {};
    if (auto r = copyTree(from, to); !r) {
        (void)removeTree(to);
        return r;
    }
    return removeTree(from);
}

}  // namespace config
