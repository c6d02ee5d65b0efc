#include "launcher/auth/agent.h"

#include <algorithm>

#include "launcher/config/endpoints.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/path.h"
#include "launcher/net/download.h"

namespace auth {

namespace {

constexpr std::string_view kFetchFailed = "не удалось получить authlib-injector";

bool isSha256Hex(std::string_view s) {
    return s.size() == 64 && std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// True when the file ends as a ZIP archive does: with its end-of-central-directory record (after
// at most a 64 KiB comment). An empty file, or one whose end is zeros, is not.
bool wholeArchive(const std::string& path) {
    auto f = core::InFile::open(path);
    if (!f) return false;
    constexpr std::uint64_t kRecord = 22;
    constexpr std::uint64_t kTail = kRecord + 0xFFFF;
    if (f->size() < kRecord) return false;
    const std::uint64_t from = f->size() > kTail ? f->size() - kTail : 0;
    std::string tail(static_cast<size_t>(f->size() - from), '\0');
    auto got = f->readAt(from, tail.data(), tail.size());
    if (!got || *got != tail.size()) return false;
    for (size_t k = tail.size() - kRecord + 1; k-- > 0;) {
        if (tail.compare(k, 4, "PK\x05\x06") != 0) continue;
        // The record's comment length reaches exactly to the end of the file.
        const auto comment = static_cast<unsigned char>(tail[k + 20]) | static_cast<unsigned char>(tail[k + 21]) << 8;
        if (k + kRecord + comment == tail.size()) return true;
    }
    return false;
}

}  // namespace

std::string agentPath(const std::string& root) { return core::join(root, kAgentFileName); }

core::Result<void> ensureAuthlibInjector(const std::string& root, core::Notifier& notifier, bool verify) {
    const std::string dest = agentPath(root);
    // An agent that is a whole archive is taken as it is, whichever version, unless asked to check
    // it; one that is not (left empty, or as zeros, by a power cut) is fetched again.
    const bool present = core::exists(dest);
    if (!verify && wholeArchive(dest)) return {};

    if (!present) notifier.status("Скачиваю модуль авторизации…");

    agentMeta meta;
    if (auto r = net::fetchJSON(config::endpoints().authlib + "/artifact/latest.json", meta); !r) {
        return std::unexpected(core::Error::wrap(kFetchFailed, std::move(r.error())));
    }
    // Without the published digest the jar could not be checked, so it is not fetched at all.
    if (!isSha256Hex(meta.Checksums.SHA256)) {
        return std::unexpected(core::Error::wrap(kFetchFailed, core::Error("нет контрольной суммы SHA-256")));
    }

    if (present) {
        if (core::entryKind(dest) == core::EntryKind::File && core::sha256Sum(dest) == meta.Checksums.SHA256) {
            notifier.checked(1, 0);
            return {};
        }
        notifier.status("Скачиваю модуль авторизации…");
    }

    // The jar is checked under another name and takes its final name only once verified, so that
    // an interrupted run never leaves an unverified agent where the game would load it. A leftover
    // from such a run is dropped first: the engine would accept it as it is.
    const std::string staged = dest + ".unverified";
    TRY(core::removeFile(staged));
    TRY(net::downloadFile(meta.DownloadURL, staged, ""));

    if (core::sha256Sum(staged) != meta.Checksums.SHA256) {
        (void)core::removeFile(staged);
        return core::fail("{}: контрольная сумма не совпала", kAgentFileName);
    }
    if (auto r = core::renameFile(staged, dest); !r) {
        (void)core::removeFile(staged);
        return r;
    }
    if (present) notifier.checked(1, 1);
    return {};
}

}  // namespace auth
