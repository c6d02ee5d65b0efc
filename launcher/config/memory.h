// How much memory the game's heap may have on this computer: the slider's top and the default
// for a player who never chose, both from the computer's physical memory alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace config {

inline constexpr int64_t kMemoryLeastMiB = 2048;
inline constexpr int64_t kMemoryStepMiB = 512;

// The most the game may be given: the physical memory less 2 GiB for the system and the launcher,
// rounded down to 512 MiB, at most 16 GiB and at least 2 GiB. Unknown memory gives 16 GiB, the
// slider's old top.
int64_t memoryTopMiB(std::optional<int64_t> physicalMiB);

// The default without a chosen value: half the physical memory, rounded down to 512 MiB, between
// 2 GiB and 6 GiB. Unknown memory gives 6 GiB.
int64_t memoryDefaultMiB(std::optional<int64_t> physicalMiB);

// The heap the game gets from a stored value: the stored value, but never above the top. A value
// above it stays stored (the data folder may go back to a larger computer).
inline int64_t memoryForGameMiB(int64_t storedMiB, std::optional<int64_t> physicalMiB) {
    const int64_t top = memoryTopMiB(physicalMiB);
    return storedMiB > top ? top : storedMiB;
}


}  // namespace config
