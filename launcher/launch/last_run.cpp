#include "launcher/launch/last_run.h"

#include "launcher/core/fs.h"
#include "launcher/core/path.h"

namespace launch {

namespace {

// Whether `path` is the file `name` right inside the folder `folder`, `name` passing `fits`.
template <class F>
bool fileIn(const std::string& path, const std::string& folder, F fits) {
    const std::string name = core::baseName(path);
    return !name.empty() && name != "." && name != ".." && core::join(folder, name) == path && fits(name);
}

}  // namespace

std::optional<lastRun> loadLastRun(const std::string& root, const std::string& game) {
    if (root.empty()) return std::nullopt;
    auto text = core::readFile(core::join(root, kLastRunFile));
    if (!text) return std::nullopt;
    lastRun run;
    if (!core::json::decode(*text, run)) return std::nullopt;
    if (run.Ended <= 0 || run.End.empty()) return std::nullopt;
    if (run.How != kEndClosed && run.How != kEndFailed && run.How != kEndCrashed && run.How != kEndStopped)
        return std::nullopt;
    if (!fileIn(run.CrashReport, core::join(game, "crash-reports"), [](const std::string& n) { return n.ends_with(".txt"); }))
        run.CrashReport.clear();
    if (!fileIn(run.JvmError, game, [](const std::string& n) { return n.starts_with("hs_err_pid") && n.ends_with(".log"); }))
        run.JvmError.clear();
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
