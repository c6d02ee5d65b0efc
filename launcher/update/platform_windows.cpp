// The self-update's file facilities on Windows.
#include "launcher/update/platform.h"

namespace update::platform {

// Every file may be run on Windows; there are no permission bits to carry over.
core::Result<void> copyRunPermission(const std::string&, const std::string&) { return {}; }

}  // namespace update::platform
