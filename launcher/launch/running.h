// The record of a running game in the data folder. The game outlives the launcher that started it;
// a launcher started while it still runs reads the record and treats the game as running until it
// ends. The record holds the process id and the process's start time, so that another process
// that later got the same id is not taken for the game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "launcher/core/error.h"

namespace launch {

// The record's name in the data folder.
inline constexpr std::string_view kRunningGameFile = "running-game.txt";

// Records the running game `pid` in the data folder `root`.
core::Result<void> recordGame(const std::string& root, std::int64_t pid);

// The process id of the recorded game when that very process still runs and is a Java of the
// data folder's runtime folder `runtime`; nothing otherwise (no record, a damaged one, a game that
// has ended, a process that is not the launcher's game: the record then goes).
std::optional<std::int64_t> recordedGame(const std::string& root, const std::string& runtime);

// Ends the recorded game `pid` at once, when the record names it and that very process still runs
// a Java of `runtime`.
core::Result<void> endRecordedGame(const std::string& root, const std::string& runtime, std::int64_t pid);

// Whether the process `pid` runs an executable inside the folder `runtime`.
bool runsFrom(std::int64_t pid, const std::string& runtime);

// Removes the record when it names `pid`; a record of another game stays.
void forgetGame(const std::string& root, std::int64_t pid);

}  // namespace launch
