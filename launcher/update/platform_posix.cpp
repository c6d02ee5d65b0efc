// The self-update's file facilities on POSIX systems.
#include "launcher/update/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace update::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

core::Result<void> readStream(const std::string& path, const std::function<void(std::string_view)>& sink) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(core::Error::fromErrno("open", path, errno));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(core::Error::fromErrno("read", path, errno));
        }
        sink(std::string_view(buf, static_cast<size_t>(n)));
    }
}

core::Result<void> copyRunPermission(const std::string& like, const std::string& file) {
    struct stat st {};
    if (::stat(like.c_str(), &st) != 0) return std::unexpected(core::Error::fromErrno("stat", like, errno));
    // Only the access bits travel; set-id and sticky bits are never given to a downloaded file.
    if (::chmod(file.c_str(), st.st_mode & 0777) != 0) return std::unexpected(core::Error::fromErrno("chmod", file, errno));
    return {};
}

}  // namespace update::platform
