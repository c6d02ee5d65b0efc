// The few system services the portable code of core stands on, with one implementation file per
// system (system_posix.cpp, system_windows.cpp): the owner of a system handle, the local time and
// the standard error stream.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>
#include <utility>

namespace core {

#ifdef _WIN32
using NativeHandle = void*;  // a HANDLE
inline constexpr NativeHandle kNoHandle = nullptr;
// Windows answers "none" with a null handle from some calls and INVALID_HANDLE_VALUE from others.
inline bool isNoHandle(NativeHandle h) noexcept { return h == nullptr || reinterpret_cast<std::intptr_t>(h) == -1; }
#else
using NativeHandle = int;  // a file descriptor
inline constexpr NativeHandle kNoHandle = -1;
inline bool isNoHandle(NativeHandle h) noexcept { return h < 0; }
#endif

// One handle of the system (a file, a pipe's end, a process), closed when dropped.
class Handle {
public:
    Handle() = default;
    explicit Handle(NativeHandle h) noexcept : h_(isNoHandle(h) ? kNoHandle : h) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, kNoHandle)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, kNoHandle);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    NativeHandle get() const noexcept { return h_; }
    bool valid() const noexcept { return h_ != kNoHandle; }
    explicit operator bool() const noexcept { return valid(); }
    NativeHandle release() noexcept { return std::exchange(h_, kNoHandle); }
    void reset() noexcept {
        if (valid()) (void)closeNative(release());
    }
    // Closes now and tells whether the system reported success (its error code is then left in
    // errno or GetLastError); the handle is closed either way. Nothing to close is success.
    bool close() noexcept { return !valid() || closeNative(release()); }

private:
    static bool closeNative(NativeHandle h) noexcept;
    NativeHandle h_ = kNoHandle;
};

// The local calendar time of `t`.
std::tm localTime(std::time_t t);

// Writes `text` to the standard error stream byte for byte (no line-end translation) and flushes it.
void writeStandardError(std::string_view text);

// Gives the memory that the heap holds free back to the system (after a long piece of work whose
// buffers are gone, so an idle launcher does not keep them).
void releaseFreeMemory() noexcept;

}  // namespace core
