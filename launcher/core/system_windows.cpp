// The system services of system.h on Windows.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/core/error.h"
#include "launcher/core/system.h"

namespace core {

bool Handle::closeNative(NativeHandle h) noexcept { return ::CloseHandle(h) != 0; }

void releaseFreeMemory() noexcept { (void)_heapmin(); }

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

void writeStandardError(std::string_view text) {
    // Lines end in a line feed alone, as everywhere: no text-mode translation into CR LF.
    static const bool binary = (_setmode(_fileno(stderr), _O_BINARY), true);
    (void)binary;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string errnoText(int err) {
    char buf[256];
    return strerror_s(buf, sizeof buf, err) == 0 ? buf : "unknown error";
}

}  // namespace core
