// Self-update of the launcher executable.
//
// The launcher has no version number: the project's site publishes the SHA-256 digest of the
// current executable at "/api/launcher" and serves the executable itself at "/download" (each path
// followed by the system's query, see Platform). When the
// published digest differs from the running file's, an update is offered. Accepting it downloads
// the new file to E.new beside the running executable E, verifies it, keeps E as E.old, puts E.new
// at E (how, see Platform::Swap) and starts it; the next start removes E.old.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "launcher/core/error.h"
#include "launcher/core/json.h"

namespace update {

// What the self-update does differently on each system; everything else is the same on all.
struct Platform {
    // Follows each of the site's paths: tells the site which system's executable is wanted.
    std::string_view siteQuery;
    // The only kind of executable the system runs; a download of any other kind never takes the
    // launcher's place.
    enum class Image {
        PeX64,     // "MZ", "PE\0\0" at the offset kept at 0x3c, machine 0x8664
        ElfX8664,  // "\x7fELF", 64-bit, little-endian, machine 62
    } image;
    // How the verified download takes the launcher's place.
    enum class Swap {
        // E renamed to E.old, then E.new to E: a running executable can be renamed but not
        // replaced. Between the two renames there is no file at E.
        TwoRenames,
        // E hard-linked to E.old, then E.new renamed over E in one step: there is a launcher at E
        // at every moment. Where the file system has no hard links, E.old is a copy of E.
        LinkThenRename,
    } swap;
};

inline constexpr Platform kWindowsPlatform{"", Platform::Image::PeX64, Platform::Swap::TwoRenames};
inline constexpr Platform kLinuxPlatform{"?os=linux", Platform::Image::ElfX8664, Platform::Swap::LinkThenRename};

#ifdef _WIN32
inline constexpr const Platform& nativePlatform = kWindowsPlatform;
#else
inline constexpr const Platform& nativePlatform = kLinuxPlatform;
#endif

// How much of a file's start runsOn looks at; a PE header further in is not looked for.
inline constexpr size_t kImageHeadSize = 64 * 1024;

// True when `head`, the start of a file, is the header of an executable the system runs. A head
// cut short of anything the check reads is no executable.
bool runsOn(std::string_view head, const Platform& system);

// What the site answers at "/api/launcher". The digest decides; the size (when given) is the most the
// download may hold, the name is not used. A
// project with an update key also signs the digest with a serial that grows with every release.
struct launcherInfo {
    std::string Name;
    int64_t Size = 0;
    std::string SHA256;  // 64 lowercase hexadecimal digits, compared byte for byte
    int64_t Serial = 0;
    std::string Signature;  // Base64 of the DER ECDSA P-256 signature of signedText()
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("name", &launcherInfo::Name), field("size", &launcherInfo::Size),
                          field("sha256", &launcherInfo::SHA256), field("serial", &launcherInfo::Serial),
                          field("signature", &launcherInfo::Signature)};
    }
};

// The serial of this launcher's release, set by the build (FERROWYN_SERIAL; 0 when it sets none).
inline constexpr int64_t kSerial = FERROWYN_SERIAL;

// What the site's answer must pass before its digest counts: the project's update key ("updateKey"
// of the project configuration) and the running launcher's serial. Without a key the digest alone
// decides, as it always has.
struct Trust {
    std::string key;
    int64_t serial = kSerial;
};

// The text a release's signature covers: the digest, a line feed and the serial in decimal.
std::string signedText(const launcherInfo& info);

// Why the answer is refused under `trust`, as the end of a log line; nothing when it may be offered.
// With a key the answer needs a good signature over its digest and serial, and a serial greater
// than the running launcher's: an older release, even one signed, never comes back.
std::optional<std::string> refusal(const launcherInfo& info, const Trust& trust);

// The path E of the running executable, as it was when first asked: start-up asks (through
// dropPreviousVersion) before anything is renamed. The system's own answer would follow the file: on
// Linux, once a swap has moved the running file aside, /proc/self/exe names E.old, and a second
// attempt in the same session would bury the working launcher one name deeper.
core::Result<std::string> runningExecutable();

// The lowercase hexadecimal SHA-256 of the file's content, read as a stream; the system's error of
// opening or reading it otherwise.
core::Result<std::string> sha256File(const std::string& path);

// True when the site at `siteURL` publishes a digest that is not empty and differs from the digest
// of the file at `exe`. Every failure (the file, the request, the answer) counts as no offer.
bool updateOffered(const std::string& exe, std::string_view siteURL, const Platform& system = nativePlatform);
// The same, with the answer also checked against `trust`; when that refuses it, no offer and
// `refused` holds the reason (empty otherwise).
bool updateOffered(const std::string& exe, std::string_view siteURL, const Trust& trust, std::string& refused,
                   const Platform& system = nativePlatform);

// What replaceExecutable needs from its caller.
struct SwapHooks {
    // The player's status line; may be empty.
    std::function<void(std::string_view)> status;
    // Starts the program with this argument vector and does not wait for it (core::startDetached).
    std::function<core::Result<void>(std::span<const std::string>)> start;
    // Renames a file, replacing one that is there; empty means core::renameFile.
    std::function<core::Result<void>(const std::string&, const std::string&)> rename;
    // The player's progress bar: `done` of `total` (0 hides it); may be empty.
    std::function<void(int64_t done, int64_t total)> progress;
    // Gives the file a second name (a hard link); empty means the system's. When it fails, the
    // second name becomes a copy.
    std::function<core::Result<void>(const std::string&, const std::string&)> link;
    // What the site's answer must pass; the default (no key) takes the digest alone.
    Trust trust;
};

// Downloads the site's executable, verifies it against the published digest, swaps it with the one
// at `exe` and starts it. The errors and the files they leave behind:
//   "не удалось спросить о новой версии: …"  nothing touched
//   "новая версия отклонена: …"              the answer fails hooks.trust (see refusal): nothing touched
//   "не удалось скачать: …"                  no exe.new, exe untouched
//   "скачанный файл повреждён"              the download deleted, exe untouched
//   "не удалось заменить лаунчер: файл не для этой системы"
//                                            the download is no executable of this system (a site
//                                            that ignores the query serves another system's file):
//                                            the download deleted, nothing else touched
//   "не удалось заменить лаунчер: …"         exe could not be moved aside (or kept as exe.old) or the
//                                            download could not be made runnable: the download
//                                            deleted, exe untouched; the download could not take
//                                            its place: the previous file back at exe and no
//                                            exe.old, the download kept at exe.new
//   "новая версия не запустилась: …"         swapped: the new file at exe, the previous at exe.old
// The status says "Скачиваю новую версию…" before the download and "Перезапускаюсь…" before the
// start; while the download runs it also shows its size and speed, and the progress its bytes
// against the published size.
core::Result<void> replaceExecutable(const std::string& exe, std::string_view siteURL, const SwapHooks& hooks,
                                     const Platform& system = nativePlatform);

// Deletes `path` with up to `attempts` tries, pausing after each failed one, until it is gone or
// the stop is requested. True when nothing is left at `path`.
bool removeWithRetries(const std::string& path, int attempts, std::chrono::milliseconds pause,
                       std::stop_token stop = {});

// Starts the removal of `exe` followed by ".old" in the background when something is there; the
// returned task is empty otherwise.
std::jthread dropPreviousVersion(const std::string& exe, int attempts, std::chrono::milliseconds pause);

// The start-up form: the running executable's ".old" neighbour, 20 attempts 500 milliseconds apart
// (the previous launcher may still be closing and holding its file). Start-up calls it before
// anything else asks for runningExecutable, so that E is kept from this moment on. Returns at once; a file that
// stays is left for the next start. The task ends with the process.
void dropPreviousVersion();

}  // namespace update
