// The system's name on Linux.
#include <sys/utsname.h>

#include <cstdlib>

#include "launcher/app/support.h"
#include "launcher/launch/output.h"

namespace app {

std::string systemName() {
    // The distribution's own name from os-release, then the kernel.
    std::string name;
    const std::string release = launch::readFileTail("/etc/os-release", 64 * 1024);
    if (size_t at = release.find("PRETTY_NAME="); at != std::string::npos) {
        std::string value = release.substr(at + 12, release.find('\n', at) - at - 12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
        name = value;
    }
    struct utsname u {};
    if (::uname(&u) == 0) {
        if (!name.empty()) name += ", ";
        name += std::string(u.sysname) + " " + u.release + " " + u.machine;
    }
    return name.empty() ? "Linux" : name;
}

}  // namespace app

namespace app {

homeFolder playersHome() {
    const char* home = std::getenv("HOME");
    return {home && *home == '/' ? std::string(home) : std::string(), "~"};
}

}  // namespace app
