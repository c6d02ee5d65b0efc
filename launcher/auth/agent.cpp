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

}  // namespace

std::string agentPath(const std::string& root) { return core::join(root, kAgentFileName); }

core::Result<void> ensureAuthlibInjector(const std::string& root, core::Notifier& notifier, bool verify) {
    const std::string dest = agentPath(root);
    // Whatever is there is taken as it is, unless asked to check it: a present agent is otherwise
    // never looked at or replaced.
    const bool present = core::exists(dest);
    if (present && !verify) return {};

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
