// The launcher's instance lock on Windows: LockFileEx on the lock file.
//
// Windows locks are binding for reads too, so the locked byte lies far beyond the end of the file:
// the process id at its start stays readable for the second launcher.
#include <windows.h>

#include "launcher/config/instance.h"
#include "launcher/config/project.h"
#include "launcher/core/hash.h"
#include "launcher/core/fs.h"
#include "launcher/core/path.h"
#include "launcher/core/win32.h"

namespace config {

namespace {

// The locked byte: at 4 GiB, where the file never reaches.
OVERLAPPED lockedRange() {
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 1;
    return at;
}

}  // namespace

InstanceLock::~InstanceLock() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

core::Result<std::optional<InstanceLock>> InstanceLock::tryTake(const std::string& path) {
    using core::win32::fromLastError;
    TRY(core::makeDirs(core::dirName(path)));
    // Not inheritable (no security attributes): a child (the game) never holds the lock. Not shared
    // for deletion: a cleaner of temporary files cannot take the name away while it is held.
    HANDLE h = ::CreateFileW(core::win32::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(fromLastError("open", path, ::GetLastError()));
    InstanceLock lock;
    lock.handle_ = reinterpret_cast<std::intptr_t>(h);
    OVERLAPPED at = lockedRange();
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        DWORD code = ::GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<InstanceLock>();
        return std::unexpected(fromLastError("lock", path, code));
    }
    const std::string pid = std::to_string(currentProcessId()) + "\r\n";
    LARGE_INTEGER zero{};
    DWORD written = 0;
    if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h) ||
        !::WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr) || written != pid.size())
        return std::unexpected(fromLastError("write", path, ::GetLastError()));
    return std::optional<InstanceLock>(std::move(lock));
}

core::Result<std::optional<InstanceLock>> InstanceLock::tryTakeShared(const std::string& path) {
    // Windows' locks do not depend on who made the file: the same lock serves.
    return tryTake(path);
}

core::Result<std::string> dataFolderLock(const std::string& root) {
    std::string key = core::cleanPath(root);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string folder = TRY(lockFolder(Location{}));
    return core::join(folder, project().projectName + "-folder-" + core::sha256Hex(key).substr(0, 16) + ".lock");
}

core::Result<std::string> lockFolder(const Location&) {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH) return std::unexpected(core::win32::fromLastError("GetTempPath", "", ::GetLastError()));
    std::string dir = core::win32::narrow(std::wstring(buf, n));
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}

std::int64_t currentProcessId() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

// Through the wide call: the launcher reads its environment that way, and CreateProcessW hands this
// block on.
void setInheritedEnv(const char* name, const std::string& value) {
    ::SetEnvironmentVariableW(core::win32::widen(name).c_str(), core::win32::widen(value).c_str());
}

}  // namespace config
