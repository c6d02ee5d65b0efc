#include "launcher/launch/running.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "launcher/core/fs.h"
#include "launcher/core/path.h"
#include "launcher/core/process.h"

namespace launch {

namespace {

struct Record {
    std::int64_t pid = 0;
    std::uint64_t started = 0;
};

// "PID STARTED\n"; nothing for anything else.
std::optional<Record> readRecord(const std::string& path) {
    auto text = core::readFile(path);
    if (!text) return std::nullopt;
    Record r;
    const char* p = text->data();
    const char* end = p + text->size();
    auto [afterPid, e1] = std::from_chars(p, end, r.pid);
    if (e1 != std::errc() || afterPid == end || *afterPid != ' ') return std::nullopt;
    auto [afterStart, e2] = std::from_chars(afterPid + 1, end, r.started);
    if (e2 != std::errc() || afterStart == end || *afterStart != '\n' || afterStart + 1 != end) return std::nullopt;
    if (r.pid <= 0) return std::nullopt;
    return r;
}

}  // namespace

core::Result<void> recordGame(const std::string& root, std::int64_t pid) {
    const auto started = core::processStartTime(pid);
    if (!started) return core::fail("процесс {} уже завершился", pid);
    return core::replaceFile(core::join(root, kRunningGameFile), fmt::format("{} {}\n", pid, *started), 0644);
}

bool runsFrom(std::int64_t pid, const std::string& runtime) {
    const auto exe = core::processExecutable(pid);
    if (!exe || runtime.empty()) return false;
    // Both as the system resolves them (links, "..", on Windows the letter case of the names), so
    // that a runtime folder reached through a link still counts and a name beside it does not.
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::weakly_canonical(core::fsPath(*exe), ec);
    if (ec) return false;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(core::fsPath(runtime), ec);
    if (ec) return false;
    auto fold = [](std::filesystem::path p) {
        std::filesystem::path::string_type s = p.make_preferred().native();
#ifdef _WIN32
        for (auto& c : s) c = static_cast<wchar_t>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
#endif
        return s;
    };
    const auto f = fold(file), d = fold(folder);
    return f.size() > d.size() + 1 && f.compare(0, d.size(), d) == 0 &&
           f[d.size()] == std::filesystem::path::preferred_separator;
}

std::optional<std::int64_t> recordedGame(const std::string& root, const std::string& runtime) {
    const std::string path = core::join(root, kRunningGameFile);
    if (!core::exists(path)) return std::nullopt;
    const auto record = readRecord(path);
    if (record && core::processStartTime(record->pid) == record->started && runsFrom(record->pid, runtime))
        return record->pid;
    (void)core::removeFile(path);
    return std::nullopt;
}

core::Result<void> endRecordedGame(const std::string& root, const std::string& runtime, std::int64_t pid) {
    const auto record = readRecord(core::join(root, kRunningGameFile));
    if (!record || record->pid != pid || !runsFrom(record->pid, runtime)) return {};
    return core::endProcess(record->pid, record->started);
}

void forgetGame(const std::string& root, std::int64_t pid) {
    const std::string path = core::join(root, kRunningGameFile);
    if (const auto record = readRecord(path); record && record->pid == pid) (void)core::removeFile(path);
}

}  // namespace launch
