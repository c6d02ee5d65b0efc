// The file system's immutable flag, for tests of what the launcher does with a file or folder it
// cannot change: even root cannot write into, remove or rename an entry past it.
#pragma once

#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace testsupport {

// Sets or clears the flag; false where the file system (or Windows) has none, or the test may not
// set it.
inline bool setImmutable([[maybe_unused]] const std::string& path, [[maybe_unused]] bool on) {
#ifdef _WIN32
    return false;
#else
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
#endif
}

}  // namespace testsupport
