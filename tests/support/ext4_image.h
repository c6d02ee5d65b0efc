// An ext4 file system made by the test on a loop device, for the power-cut tests: the file system
// can be shut down as a power cut would leave it (EXT4_IOC_SHUTDOWN without flushing its journal)
// and mounted again. Linux only, and only as root with loop devices; `problem` says why when it
// could not be had (e2fsprogs and util-linux's losetup are needed).
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/core/process.h"
#include "tests/support/pipe.h"

#ifndef EXT4_IOC_SHUTDOWN
#define EXT4_IOC_SHUTDOWN _IOR('X', 125, std::uint32_t)
#endif
#ifndef EXT4_GOING_FLAGS_NOLOGFLUSH
#define EXT4_GOING_FLAGS_NOLOGFLUSH 0x2
#endif

namespace testsupport {

class Ext4Image {
public:
    // Makes `dir`/disk.img (64 MiB), formats it, attaches it to a free loop device and mounts it at
    // `dir`/disk.
    explicit Ext4Image(const std::filesystem::path& dir) : mount(dir / "disk"), image_(dir / "disk.img") {
        namespace fs = std::filesystem;
        if (::geteuid() != 0) {
            problem = "not running as root (loop devices and mounts need it)";
            return;
        }
        if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
            problem = "/dev/loop-control cannot be opened (" + std::string(std::strerror(errno)) + "): no loop devices";
            return;
        }
        for (const char* tool : {kMkfs, kLosetup})
            if (::access(tool, X_OK) != 0) {
                problem = std::string(tool) + " is missing (e2fsprogs, util-linux)";
                return;
            }
        std::error_code ec;
        fs::create_directories(mount, ec);
        { std::ofstream(image_, std::ios::binary); }
        fs::resize_file(image_, 64u << 20, ec);
        if (ec || !run({kMkfs, "-q", "-F", image_.string()})) {
            problem = "mkfs.ext4 failed";
            return;
        }
        device_ = output({kLosetup, "--find", "--show", image_.string()});
        if (device_.empty()) {
            problem = "losetup found no free loop device";
            return;
        }
        problem = attach();
    }
    ~Ext4Image() {
        if (mounted_) ::umount2(mount.c_str(), MNT_DETACH);
        if (!device_.empty()) (void)run({kLosetup, "--detach", device_});
    }
    Ext4Image(const Ext4Image&) = delete;
    Ext4Image& operator=(const Ext4Image&) = delete;

    // Cuts the power: what the journal holds stays, what is only in memory is lost, as after a
    // power cut some seconds after the last write. The journal is committed first (ext4 commits it
    // every 5 seconds by itself; a folder's fsync does it now, and writes no file's delayed data),
    // then the file system is shut down without flushing its log, unmounted and mounted again.
    // Gives why it failed, or the empty text.
    std::string cutPower() {
        if (auto why = shutDown(); !why.empty()) return why;
        return remount();
    }
    // The two halves of cutPower, for a cut while a program still works on the file system: after
    // shutDown every access fails; remount once nothing has a file open there any more.
    std::string shutDown() {
        const int fd = ::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return "open " + mount.string() + ": " + std::strerror(errno);
        std::uint32_t flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
        const bool ok = ::fsync(fd) == 0 && ::ioctl(fd, EXT4_IOC_SHUTDOWN, &flags) == 0;
        const int err = errno;
        ::close(fd);
        if (!ok) return std::string("EXT4_IOC_SHUTDOWN: ") + std::strerror(err);
        return {};
    }
    std::string remount() {
        if (::umount2(mount.c_str(), 0) != 0) return std::string("umount: ") + std::strerror(errno);
        mounted_ = false;
        return attach();
    }

    std::filesystem::path mount;
    std::string problem;  // empty once mounted

private:
    static constexpr const char* kMkfs = "/usr/sbin/mkfs.ext4";
    static constexpr const char* kLosetup = "/usr/sbin/losetup";

    std::string attach() {
        if (::mount(device_.c_str(), mount.c_str(), "ext4", 0, nullptr) != 0)
            return "mount " + device_ + ": " + std::strerror(errno);
        mounted_ = true;
        return {};
    }
    static bool run(const std::vector<std::string>& argv) {
        auto p = core::Process::start(argv, {.out = core::Output::Null, .err = core::Output::Null});
        return p && p->wait().has_value();
    }
    // The program's first line of output, when it succeeded.
    static std::string output(const std::vector<std::string>& argv) {
        auto p = core::Process::start(argv, {.out = core::Output::Pipe, .err = core::Output::Null});
        if (!p) return {};
        auto pipe = p->stdoutPipe();
        std::string out = readAll(pipe).value_or("");
        if (!p->wait()) return {};
        if (auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
        return out;
    }

    std::filesystem::path image_;
    std::string device_;
    bool mounted_ = false;
};

}  // namespace testsupport
