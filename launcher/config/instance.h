// One launcher per player: the lock that the first launcher holds for its whole run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/config/location.h"
#include "launcher/core/error.h"

namespace config {

// An exclusive lock on a file, with the holder's process id written in the file. It is held until
// the object goes or the process ends; the system releases it also when the process is killed, so
// a lock file left behind stops nobody. The handle is not inherited by child processes (the game
// must not keep the lock once the launcher is gone).
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on the file at `path` (created when missing, its folder too) without waiting
    // and writes this process's id into the file. Nothing when another process holds it. On POSIX
    // the file is readable and writable by its owner only (an older one is made so); a link, or
    // anything but a regular file of this user, at the name is an error and stays untouched.
    static core::Result<std::optional<InstanceLock>> tryTake(const std::string& path);
    // The lock of one data folder (see dataFolderLock): the same as tryTake, except that on POSIX
    // the file is opened for reading only (made 0644 when missing), of whichever owner, so that a
    // launcher of another user on a shared portable folder sees it; no id is written there. A link
    // or anything but a regular file at the name is still an error.
    static core::Result<std::optional<InstanceLock>> tryTakeShared(const std::string& path);

    bool held() const noexcept { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
};

// The file whose lock keeps a second launcher away from a data folder, whatever its environment:
// on Linux "launcher.lock" inside the folder, seen by launchers with other runtime folders and of
// other users on a shared portable folder; on Windows (where a held file inside would stop the
// folder from being moved or removed) "<project name>-folder-<16 hex digits of the SHA-256 of the
// folder's path in lower case>.lock" in the user's folder for temporary files.
core::Result<std::string> dataFolderLock(const std::string& root);

// The process id the holder wrote into the lock file; nothing while none can be read (no file, or
// a holder that has not written it yet).
std::optional<std::int64_t> lockHolder(const std::string& path);

// This process's id.
std::int64_t currentProcessId();

// Sets a variable in this process's environment, which the processes it starts inherit. Call it
// before any other thread runs.
void setInheritedEnv(const char* name, const std::string& value);

// The folder the lock file lives in: on Linux the per-user runtime folder (XDG_RUNTIME_DIR), else
// the folder that holds the per-user data-folder candidate; on Windows the user's folder for
// temporary files. Never a data folder: a first start writes nothing there.
core::Result<std::string> lockFolder(const Location& loc);

// The file a launcher locks: "<project name>-<16 hex digits of the SHA-256 of the per-user
// candidate's path>.lock" in lockFolder. One per player (and per per-user folder, so that launchers
// pointed at other folders do not keep each other away), the same whichever data folder is in use,
// also at a first start before one is chosen and while the data folder moves.
core::Result<std::string> instanceLockPath(const Location& loc);

// A second launcher asks the first one, whose window may be hidden while its game runs, to show
// itself: a file beside the lock (the lock's path followed by ".show"). requestShow leaves it;
// takeShowRequest tells whether it is there and removes it.
core::Result<void> requestShow(const std::string& lockPath);
bool takeShowRequest(const std::string& lockPath);

}  // namespace config
