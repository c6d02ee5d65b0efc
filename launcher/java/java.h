// The launcher's own Java 21 runtime in the data folder's runtime folder: found, fetched once from
// the Adoptium API, verified by SHA-256, unpacked in a staging folder and renamed into place, so
// that a half-unpacked runtime is never taken for a good one.
//
// Each installed runtime is one folder in the runtime folder, named as the archive's top-level
// folder; it counts as installed when its Java executable and its marker lib/jvm.cfg exist and every
// file has the size recorded in kFilesRecord when it was unpacked (a power cut can leave a runtime's
// names in place with no content).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "launcher/core/error.h"
#include "launcher/core/json.h"
#include "launcher/core/notifier.h"
#include "launcher/java/platform.h"

namespace java {

// The first element of the Adoptium answer, as far as the launcher reads it.
struct adoptiumPackage {
    std::string Link;
    std::string Checksum;  // SHA-256 of the archive, lowercase hexadecimal
    std::string Name;      // the archive's file name
    int64_t Size = 0;      // the archive's size in bytes: the progress, and the most the download may hold
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("link", &adoptiumPackage::Link), field("checksum", &adoptiumPackage::Checksum),
                          field("name", &adoptiumPackage::Name), field("size", &adoptiumPackage::Size)};
    }
};
struct adoptiumBinary {
    adoptiumPackage Package;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("package", &adoptiumBinary::Package)}; }
};
struct adoptiumRelease {
    adoptiumBinary Binary;
    std::string ReleaseName;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("binary", &adoptiumRelease::Binary), field("release_name", &adoptiumRelease::ReleaseName)};
    }
};

// The record of an unpacked runtime, in its folder: every regular file's path below the folder with
// its size and its SHA-1, written once the files are on the disk. A record written before the
// SHA-1s were kept has only the sizes.
inline constexpr std::string_view kFilesRecord = ".launcher-files.json";
struct runtimeFiles {
    std::map<std::string, int64_t> Files;
    std::map<std::string, std::string> Sha1;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("files", &runtimeFiles::Files), core::json::field("sha1", &runtimeFiles::Sha1)};
    }
};

// The Java executable of the first complete runtime in `runtimeDir` by folder name, or the empty
// text when there is none. A folder with the executable but without the marker, without its record
// of files or with a file of another size than recorded is incomplete: it
// is logged ("Java распакована не полностью, ставлю заново") and thrown away with discard; when that
// fails, "Не удалось убрать старую Java: ERROR" is logged and the search goes on.
std::string javaPath(const std::string& runtimeDir, core::Notifier& notifier);

// Whether `runtimeDir` holds a complete runtime, as javaPath tells it, changing nothing: for a look
// that may run beside a preparation.
bool hasRuntime(const std::string& runtimeDir);

// Makes sure a runtime is installed in `runtimeDir` and returns its Java executable. With one in
// place nothing is requested or reported. Otherwise asks Adoptium (config::endpoints().adoptium)
// for the latest Java 21 JRE of this platform, downloads the archive into `runtimeDir` under the
// package name (an archive already there with the right SHA-256 is used again; while it comes in,
// the status shows its size and speed and the progress its bytes), checks its SHA-256
// against the answer's checksum, unpacks it with unpackJava and deletes it. An answer without a
// checksum or with a package name that is not a plain file name fails before any download.
//
// With `verify` a runtime in place is also read whole: every file it records is hashed against its
// recorded SHA-1 and the notifier's checked() is told how many. One whose files differ, or whose
// record holds no SHA-1s, is installed again as above; the old runtime stays until the new one is
// in place (a failed download leaves it as it was) and then goes, and the files whose content the
// new runtime changed are told as mended.
core::Result<std::string> ensureJava(const std::string& runtimeDir, core::Notifier& notifier, bool verify = false);

// Extracts the archive into the staging folder ".unpack" of `runtimeDir` (removed again on every
// way out), brings every file to the disk and writes each top-level folder's kFilesRecord, then
// moves each top-level entry into `runtimeDir` in name order, discarding whatever
// had that name before, and returns their names. The first failure is returned unchanged; entries
// already moved stay.
core::Result<std::vector<std::string>> unpackJava(const std::string& archive, const std::string& runtimeDir);

// Removes a file or folder by renaming it to PATH.old first and then removing that copy (failures
// of the removal are ignored): after success PATH is gone at once. Nothing at PATH is success; a
// failed rename is returned unchanged.
core::Result<void> discard(const std::string& path);

// True for a name that can only be a file directly in a folder: not empty, no separator of either
// kind, not "." or "..".
bool plainFileName(std::string_view name);

}  // namespace java
