#include "launcher/app/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/config/project.h"
#include "launcher/core/log.h"

namespace app {

bool errorStreamUnread(const ErrorStreamInfo& info) {
    if (info.console) return false;
    return info.stream == ErrorStream::Nowhere;
}

void fatal(std::string_view message) {
    core::logWrite(message);
    std::fflush(nullptr);
    if (errorStreamUnread(probeErrorStream())) {
        (void)showErrorBox(config::productName(), std::string(message));
    }
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace app
