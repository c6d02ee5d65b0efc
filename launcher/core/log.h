// The process log: standard error, one line per entry, prefixed with the local date and time.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace core {

// Writes "YYYY/MM/DD HH:MM:SS <line>\n" to standard error in one write.
void logWrite(std::string_view line);

template <class... Args>
void log(fmt::format_string<Args...> f, Args&&... args) {
    logWrite(fmt::format(f, std::forward<Args>(args)...));
}

// The prefix for the current local time, "YYYY/MM/DD HH:MM:SS ".
std::string logPrefix();

}  // namespace core
