// A small file system that fills up: a tmpfs of a given size mounted at a folder for the test's
// time. Linux only, and only where the test may mount (as root, or root of its user namespace);
// `problem` says why when it could not be had.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace testsupport {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& at, int64_t bytes) : path(at) {
        std::filesystem::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            problem = "no tmpfs can be mounted here (" + std::string(std::strerror(errno)) + ")";
    }
    ~SmallDisk() {
        if (problem.empty()) ::umount2(path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    std::filesystem::path path;
    std::string problem;
};

}  // namespace testsupport
