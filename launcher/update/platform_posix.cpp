// The self-update's file facilities on POSIX systems.
#include "launcher/update/platform.h"

#include <sys/stat.h>

#include <cerrno>

namespace update::platform {

core::Result<void> copyRunPermission(const std::string& like, const std::string& file) {
    struct stat st {};
    if (::stat(like.c_str(), &st) != 0) return std::unexpected(core::Error::fromErrno("stat", like, errno));
    // Only the access bits travel; set-id and sticky bits are never given to a downloaded file.
    if (::chmod(file.c_str(), st.st_mode & 0777) != 0) return std::unexpected(core::Error::fromErrno("chmod", file, errno));
    return {};
}

}  // namespace update::platform
