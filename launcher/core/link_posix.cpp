#include <unistd.h>

#include <cerrno>
#include <vector>

#include "launcher/core/link.h"

namespace core {

Result<LinkTarget> readLink(const std::string& path) {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return fail(Error::fromErrno("readlink", path, errno));
        if (static_cast<size_t>(n) < buf.size()) return LinkTarget{std::string(buf.data(), static_cast<size_t>(n))};
        buf.resize(buf.size() * 2);
    }
}

Result<void> makeLink(const LinkTarget& link, const std::string& path) {
    if (::symlink(link.target.c_str(), path.c_str()) != 0) return fail(Error::fromErrno("symlink", path, errno));
    return {};
}

}  // namespace core
