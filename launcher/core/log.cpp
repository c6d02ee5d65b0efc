#include "launcher/core/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace core {

std::string logPrefix() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void logWrite(std::string_view line) {
    static std::mutex mu;
    std::string out = logPrefix();
    out.append(line);
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    std::lock_guard lock(mu);
#ifdef _WIN32
    // Lines end in a line feed alone, as everywhere: no text-mode translation into CR LF.
    static const bool binary = (_setmode(_fileno(stderr), _O_BINARY), true);
    (void)binary;
#endif
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

}  // namespace core
