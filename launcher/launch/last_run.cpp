#include "launcher/launch/last_run.h"

#include "launcher/core/fs.h"
#include "launcher/core/path.h"

namespace launch {

std::optional<lastRun> loadLastRun(const std::string& root) {
    if (root.empty()) return std::nullopt;
    auto text = core::readFile(core::join(root, kLastRunFile));
    if (!text) return std::nullopt;
    lastRun run;
    if (!core::json::decode(*text, run)) return std::nullopt;
    if (run.Ended <= 0 || run.End.empty()) return std::nullopt;
    if (run.How != kEndClosed && run.How != kEndFailed && run.How != kEndCrashed && run.How != kEndStopped)
        return std::nullopt;
    return run;
}

core::Result<void> saveLastRun(const std::string& root, const lastRun& run) {
    return core::replaceFile(core::join(root, kLastRunFile), core::json::encode(run, {.prefix = "", .unit = "  "}),
                             0600);
}

std::string reportToOpen(const lastRun& run) {
    for (const std::string* path : {&run.CrashReport, &run.JvmError})
        if (!path->empty() && core::entryKind(*path) == core::EntryKind::File) return *path;
    return {};
}

}  // namespace launch
