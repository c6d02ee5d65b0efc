// How the last game run ended, kept in the data folder so that a launcher started later (the
// player closes it and starts it again before asking for help) still tells it: the support text,
// the crash report's button and the footer's line read the same as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "launcher/core/error.h"
#include "launcher/core/json.h"

namespace launch {

// The record's name in the data folder.
inline constexpr std::string_view kLastRunFile = "last-run.json";

// The ways a run ends.
inline constexpr std::string_view kEndClosed = "closed";    // its player closed it
inline constexpr std::string_view kEndFailed = "failed";    // it did not start
inline constexpr std::string_view kEndCrashed = "crashed";  // it played, then ended with an error
inline constexpr std::string_view kEndStopped = "stopped";  // ended with «Завершить»

struct lastRun {
    int64_t Ended = 0;      // when it ended: seconds since 1970 (UTC)
    std::string How;        // one of the kEnd… texts
    std::string Code;       // the exit code as a person reads it (Process::exitCode); empty for 0
    std::string End;        // how the log and the footer told the end
    std::string Cause;      // the cause line ("Причина: …"), empty when none was found
    std::string CrashReport;  // the crash report the run left, empty when none
    std::string JvmError;     // the JVM's error file the run left, empty when none

    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("ended", &lastRun::Ended),         field("how", &lastRun::How),
                          field("code", &lastRun::Code),           field("end", &lastRun::End),
                          field("cause", &lastRun::Cause),         field("crashReport", &lastRun::CrashReport),
                          field("jvmError", &lastRun::JvmError)};
    }
    bool operator==(const lastRun&) const = default;
};

// The record in the data folder `root`; nothing when there is none or it is damaged (not JSON,
// a wrong type, no end time or an unknown way of ending). A file it names that is not a crash
// report or JVM error file of the game folder `game` ("crash-reports/NAME.txt",
// "hs_err_pidN.log") is dropped from it: the record is a file anyone may have written.
std::optional<lastRun> loadLastRun(const std::string& root, const std::string& game);

// Writes the record whole (one replace, as the settings are written).
core::Result<void> saveLastRun(const std::string& root, const lastRun& run);

// The file that the crash report's button opens: the crash report, else the JVM's error file;
// empty when neither is named or neither is a file any more.
std::string reportToOpen(const lastRun& run);

}  // namespace launch
