// The system services of system.h on POSIX systems.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "launcher/core/error.h"
#include "launcher/core/system.h"

namespace core {

bool Handle::closeNative(NativeHandle h) noexcept { return ::close(h) == 0; }

// Every arena of the heap, not only the main one: the download workers' buffers lie in theirs.
void releaseFreeMemory() noexcept { (void)::malloc_trim(0); }

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

void writeStandardError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string errnoText(int err) {
    char buf[256];
    // The GNU strerror_r returns the text it chose; the XSI one fills buf.
    auto pick = [&](auto r) -> const char* {
        if constexpr (std::is_same_v<decltype(r), char*>) return r;
        else return r == 0 ? buf : "unknown error";
    };
    return pick(strerror_r(err, buf, sizeof buf));
}

}  // namespace core
