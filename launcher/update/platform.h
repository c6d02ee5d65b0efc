// The file facilities of the self-update that differ between systems; one source file per system.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "launcher/core/error.h"

namespace update::platform {

// Hands the file's content to `sink` piece by piece. Errors read like "open /x: No such file or
// directory" or "read /x: Is a directory".
core::Result<void> readStream(const std::string& path, const std::function<void(std::string_view)>& sink);

// Lets `file` be run the way `like` is: on POSIX systems it gets the permission bits of `like`;
// elsewhere there is nothing to do.
core::Result<void> copyRunPermission(const std::string& like, const std::string& file);

}  // namespace update::platform
