// Opening an address on Linux: xdg-open, started with an argument vector in a session of its own.
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "launcher/app/open.h"

extern char** environ;

namespace app {

core::Result<void> openURL(const std::string& url) {
    // The address comes from the project's configuration and a fixed path; anything but a web
    // address (a file or another scheme) is not for the browser.
    if (!url.starts_with("https://") && !url.starts_with("http://")) return core::fail("не веб-адрес: {}", url);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char program[] = "xdg-open";
    std::string arg = url;
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(core::Error::fromErrno("xdg-open", "", rc));
    // Collects the exit status so that no zombie stays behind; nobody waits for the result.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace app
