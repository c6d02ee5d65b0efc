// Moving the data folder to another place: one rename when both places are on the same volume,
// otherwise a copy of the tree followed by the removal of the original.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "launcher/config/location.h"
#include "launcher/core/error.h"

namespace config {

// Moves the folder `from` to `to`. A missing `from` is nothing to move. A `to` inside `from` (also
// through a link) is refused at once: "нельзя перенести папку в неё саму". When anything exists at
// `to`, nothing is touched and the error reads "папка <to> уже занята — удалите её и повторите".
// The parent of `to` is created as needed. When the rename fails, the tree is copied into a
// staging folder beside the target, "<to>.copying", and renamed to `to` when complete: a failed
// copy removes the staging folder and keeps `from` whole. The copy makes the links of `from` again,
// as links to the same targets; where the target's file system makes none, the move is refused
// before anything is copied, naming the first link. Once the copy has its name it is checked
// against `from` (every folder, every file with its size, every link with its target): a copy that
// differs is removed, `from` stays whole, and the error names the entry. A complete copy then removes `from`,
// moved into the staging folder "<from>.moved" first where it can be, so that neither name ever
// holds a partial data folder; a failure of the removal is reported although the target is
// complete. Staging folders carry the launcher's mark, written before anything else goes in, and
// only marked ones are ever removed: where a folder of the player's already bears a staging name,
// the next free name ("<to>.copying.2", …) is taken and the player's folder stays as it is.
core::Result<void> moveRoot(const std::string& from, const std::string& to);

// The rename step of moveRoot, replaceable so that the copy path can be exercised on one volume.
using RenameFn = std::function<core::Result<void>(const std::string& from, const std::string& to)>;
core::Result<void> moveRoot(const std::string& from, const std::string& to, const RenameFn& rename);

// Told how far the copy between volumes is: bytes copied of the total, once before the first
// file and after every file. Not told at all when the rename moves everything at once.
using CopyProgress = std::function<void(int64_t copied, int64_t total)>;
core::Result<void> moveRoot(const std::string& from, const std::string& to, const RenameFn& rename,
                            const CopyProgress& progress);

// Copies one file's content into `to` (created or truncated, bits 0666 less the umask). Times and
// permissions are not carried over. A write failure that only shows at closing is reported.
core::Result<void> copyFile(const std::string& from, const std::string& to);

// Copies the folder `from` into `to`: the folder itself, then its entries in ascending name order,
// depth first. Folders are created (0755), regular files copied (on POSIX systems with their
// permission bits, so that a runtime's programs stay runnable; times are not kept), anything else
// (links, devices) skipped; a link is never entered. Stops at the first error.
core::Result<void> copyTree(const std::string& from, const std::string& to);

// The mark of a staging folder of the launcher's own: a file of this name with exactly this
// content, written into the folder before anything else goes there. Only a folder that holds it is
// ever removed by name, so a folder of the player's that bears a staging name is never touched.
inline constexpr std::string_view kStagingMarkerName = ".ferrowyn-staging";
inline constexpr std::string_view kStagingMarkerText =
    "This folder was made by the launcher while moving its data folder; the launcher removes it.\n";

// The reinstall's folder of removed things inside the data folder.
inline constexpr std::string_view kRemovedFolder = ".removed";

// Removes what a move or a reinstall broken off earlier left behind: the marked staging folders
// beside both candidate data folders, and the folder of removed things inside the chosen one.
// Called at start-up; failures are logged and tried again at the next start.
void removeLeftovers(const Location& location);

}  // namespace config
