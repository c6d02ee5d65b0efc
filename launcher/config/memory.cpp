#include "launcher/config/memory.h"

#include <algorithm>

#include <fmt/format.h>

namespace config {

namespace {

int64_t roundDown(int64_t mib) { return mib < 0 ? 0 : mib / kMemoryStepMiB * kMemoryStepMiB; }

}  // namespace

int64_t memoryTopMiB(std::optional<int64_t> physicalMiB) {
    constexpr int64_t kMost = 16384, kForTheSystem = 2048;
    if (!physicalMiB || *physicalMiB <= 0) return kMost;
    return std::clamp(roundDown(*physicalMiB - kForTheSystem), kMemoryLeastMiB, kMost);
}

int64_t memoryDefaultMiB(std::optional<int64_t> physicalMiB) {
    constexpr int64_t kMostByDefault = 6144;
    if (!physicalMiB || *physicalMiB <= 0) return kMostByDefault;
    return std::clamp(roundDown(*physicalMiB / 2), kMemoryLeastMiB, kMostByDefault);
}

}  // namespace config
