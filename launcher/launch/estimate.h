// How much a preparation would still download, told before it runs from the lists that can be had
// without downloading anything else: what is in place is not counted, a list that cannot be had
// counts nothing. The loader and the authentication agent publish no size beforehand and are left
// out, so the figure is a lower bound ("около").
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "launcher/config/location.h"
#include "launcher/pack/pack.h"

namespace launch {

// a + b for counts of bytes that lists from outside tell: one below zero counts as zero, and the
// sum stops at the largest count instead of wrapping around.
inline int64_t addBytes(int64_t a, int64_t b) {
    a = std::max<int64_t>(a, 0);
    b = std::max<int64_t>(b, 0);
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// The parts of the game's installation, in bytes.
struct DownloadEstimate {
    int64_t java = 0;    // the runtime's archive, while no runtime is installed
    int64_t game = 0;    // the client jar and the libraries missing or of another size
    int64_t assets = 0;  // the objects missing or of another size; the index's total while it is not on disk
    int64_t total() const { return addBytes(addBytes(java, game), assets); }
};

// The estimate of Java, the game with its libraries and the assets for `paths`. Java is counted only
// when no whole runtime is installed (java::hasRuntime, which changes nothing: the estimate may run
// beside a preparation; then Adoptium is asked, as the installation asks it); the game's description
// is read from disk, else asked of Mojang's version list (nothing is written); the asset index is
// read from disk, else the description's total for it is taken. A list that cannot be had counts
// nothing and is logged at most once; never fails. Slow: off the window thread.
DownloadEstimate downloadEstimate(const config::Paths& paths);

// The bytes of the manifest's files that are missing in `gameDir` or of another size (a file the
// player may change after the first install counts only while it is missing). A path the pack would
// refuse counts nothing.
int64_t packDownload(const std::string& gameDir, const pack::packManifest& manifest);

}  // namespace launch
