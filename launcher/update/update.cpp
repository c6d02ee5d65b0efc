// Self-update of the launcher executable: the offer, the swap and the clean-up afterwards.
#include "launcher/update/update.h"

#include <array>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/signature.h"
#include "launcher/net/download.h"
#include "launcher/update/platform.h"

namespace update {

namespace {

std::string siteURLFor(std::string_view siteURL, std::string_view path, const Platform& system) {
    return std::string(siteURL) + std::string(path) + std::string(system.siteQuery);
}

std::unexpected<core::Error> wrapped(std::string_view prefix, core::Error cause) {
    return std::unexpected(core::Error::wrap(prefix, std::move(cause)));
}

// Passes the download's reports on to the caller's hooks.
class HookNotifier final : public core::Notifier {
public:
    explicit HookNotifier(const SwapHooks& hooks) : hooks_(hooks) {}
    void status(std::string_view text) override {
        if (hooks_.status) hooks_.status(text);
    }
    void logLine(std::string_view) override {}
    void progress(int64_t done, int64_t total) override {
        if (hooks_.progress) hooks_.progress(done, total);
    }

private:
    const SwapHooks& hooks_;
};

// The little-endian number of `size` bytes at `at`; the caller has made sure they are there.
uint32_t littleEndian(std::string_view bytes, size_t at, size_t size) {
    uint32_t n = 0;
    for (size_t i = size; i-- > 0;) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
    return n;
}

// Deletes the download when it is not an executable of this system, which then never takes the
// launcher's place.
core::Result<void> checkImage(const std::string& file, const Platform& system) {
    const auto head = TRY(platform::readHead(file, kImageHeadSize));
    if (!runsOn(head, system)) return core::fail("файл не для этой системы");
    return {};
}

}  // namespace

bool runsOn(std::string_view head, const Platform& system) {
    switch (system.image) {
        case Platform::Image::PeX64: {
            if (head.size() < 0x40 || !head.starts_with("MZ")) return false;
            const size_t at = littleEndian(head, 0x3c, 4);
            if (at > head.size() || head.size() - at < 6) return false;
            return head.substr(at, 4) == std::string_view("PE\0\0", 4) && littleEndian(head, at + 4, 2) == 0x8664;
        }
        case Platform::Image::ElfX8664:
            // The machine is read in the byte order the header names, so only little-endian counts.
            return head.size() >= 20 && head.starts_with("\x7f" "ELF") && head[4] == 2 /* 64-bit */ &&
                   head[5] == 1 /* little-endian */ && littleEndian(head, 18, 2) == 62;
    }
    return false;
}

core::Result<std::string> runningExecutable() {
    static const core::Result<std::string> exe = core::executablePath();
    return exe;
}

core::Result<std::string> sha256File(const std::string& path) { return core::digestFile(path, core::HashKind::Sha256); }

std::string signedText(const launcherInfo& info) { return info.SHA256 + "\n" + std::to_string(info.Serial); }

std::optional<std::string> refusal(const launcherInfo& info, const Trust& trust) {
    if (trust.key.empty()) return std::nullopt;
    const auto key = core::publicKeyDer(trust.key);
    if (!key) return "ключ обновлений в настройках проекта не читается";
    if (info.Signature.empty()) return "ответ сайта не подписан";
    const auto signature = core::base64Decode(info.Signature);
    if (!signature) return "подпись ответа сайта не читается";
    auto good = core::verifyP256(*key, signedText(info), *signature);
    if (!good) return good.error().text();
    if (!*good) return "подпись ответа сайта не сходится";
    if (info.Serial <= trust.serial)
        return fmt::format("номер версии {} не больше номера этой версии ({})", info.Serial, trust.serial);
    return std::nullopt;
}

bool updateOffered(const std::string& exe, std::string_view siteURL, const Platform& system) {
    std::string refused;
    return updateOffered(exe, siteURL, Trust{.key = {}}, refused, system);
}

bool updateOffered(const std::string& exe, std::string_view siteURL, const Trust& trust, std::string& refused,
                   const Platform& system) {
    refused.clear();
    auto mine = sha256File(exe);
    if (!mine) return false;
    launcherInfo info;
    if (!net::fetchJSON(siteURLFor(siteURL, "/api/launcher", system), info)) return false;
    if (info.SHA256.empty() || info.SHA256 == *mine) return false;
    if (auto why = refusal(info, trust)) {
        refused = std::move(*why);
        return false;
    }
    return true;
}

core::Result<void> replaceExecutable(const std::string& exe, std::string_view siteURL, const SwapHooks& hooks,
                                     const Platform& system) {
    auto say = [&](std::string_view text) {
        if (hooks.status) hooks.status(text);
    };
    auto rename = [&](const std::string& from, const std::string& to) {
        return hooks.rename ? hooks.rename(from, to) : core::renameFile(from, to);
    };
    // E.old as a second name of E's file; a copy of it where the file system has no hard links
    // (a FAT or exFAT stick), which keeps E just as whole.
    auto keepAside = [&](const std::string& from, const std::string& to) -> core::Result<void> {
        if (hooks.link ? hooks.link(from, to) : platform::linkFile(from, to)) return {};
        (void)core::removeFile(to);
        auto copied = core::copyFile(from, to);
        if (copied) copied = platform::copyRunPermission(from, to);
        if (!copied) (void)core::removeFile(to);
        return copied;
    };
    const std::string fresh = exe + ".new";
    const std::string previous = exe + ".old";

    launcherInfo info;
    if (auto r = net::fetchJSON(siteURLFor(siteURL, "/api/launcher", system), info); !r)
        return wrapped("не удалось спросить о новой версии", std::move(r.error()));
    if (auto why = refusal(info, hooks.trust)) return core::fail("новая версия отклонена: {}", *why);

    say("Скачиваю новую версию…");
    // Without a checksum the download engine takes any file already there as the download, so a
    // left-over from an earlier attempt must go first.
    (void)core::removeFile(fresh);
    HookNotifier notes(hooks);
    net::ByteReporter report(notes, "Скачиваю новую версию…", info.Size);
    // The published size is the most the download may hold.
    auto downloaded = net::downloadFile(siteURLFor(siteURL, "/download", system), fresh, "", report.callback(), info.Size);
    report.finish();
    if (!downloaded) return wrapped("не удалось скачать", std::move(downloaded.error()));

    auto digest = sha256File(fresh);
    if (!digest || *digest != info.SHA256) {
        (void)core::removeFile(fresh);
        return core::fail("скачанный файл повреждён");
    }
    // A site that ignores the system's query serves another system's file: the digest matches, yet
    // the launcher put in its place would never start again.
    if (auto r = checkImage(fresh, system); !r) {
        (void)core::removeFile(fresh);
        return wrapped("не удалось заменить лаунчер", std::move(r.error()));
    }
    // The download arrives as a plain file; it must be runnable before it takes the launcher's place.
    if (auto r = platform::copyRunPermission(exe, fresh); !r) {
        (void)core::removeFile(fresh);
        return wrapped("не удалось заменить лаунчер", std::move(r.error()));
    }

    (void)core::removeFile(previous);
    if (system.swap == Platform::Swap::TwoRenames) {
        if (auto r = rename(exe, previous); !r) {
            (void)core::removeFile(fresh);
            return wrapped("не удалось заменить лаунчер", std::move(r.error()));
        }
        if (auto r = rename(fresh, exe); !r) {
            (void)rename(previous, exe);
            return wrapped("не удалось заменить лаунчер", std::move(r.error()));
        }
    } else {
        // The running file keeps its name E while it gets the second name E.old; the rename then
        // puts the new file at E in one step. A process ended anywhere in between leaves a whole
        // launcher at E.
        if (auto r = keepAside(exe, previous); !r) {
            (void)core::removeFile(fresh);
            return wrapped("не удалось заменить лаунчер", std::move(r.error()));
        }
        if (auto r = rename(fresh, exe); !r) {
            (void)core::removeFile(previous);  // the second name of the file still at E
            return wrapped("не удалось заменить лаунчер", std::move(r.error()));
        }
    }

    say("Перезапускаюсь…");
    const std::array<std::string, 1> argv{exe};
    if (auto r = hooks.start ? hooks.start(argv) : core::fail("нечем запустить"); !r)
        return wrapped("новая версия не запустилась", std::move(r.error()));
    return {};
}

bool removeWithRetries(const std::string& path, int attempts, std::chrono::milliseconds pause, std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any wake;
    for (int i = 0; i < attempts; ++i) {
        if (core::removeFile(path)) return true;
        if (i + 1 == attempts) break;
        std::unique_lock lock(mu);
        if (wake.wait_for(lock, stop, pause, [] { return false; }); stop.stop_requested()) break;
    }
    return !core::exists(path);
}

std::jthread dropPreviousVersion(const std::string& exe, int attempts, std::chrono::milliseconds pause) {
    std::string previous = exe + ".old";
    if (!core::exists(previous)) return {};
    return std::jthread([previous = std::move(previous), attempts, pause](std::stop_token stop) {
        (void)removeWithRetries(previous, attempts, pause, stop);
    });
}

void dropPreviousVersion() {
    auto exe = runningExecutable();
    if (!exe) return;
    // Kept for the life of the process: at exit the pause is cut short and the task ends.
    static std::jthread task;
    task = dropPreviousVersion(*exe, 20, std::chrono::milliseconds(500));
}

}  // namespace update
