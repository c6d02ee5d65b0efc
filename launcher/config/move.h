// Moving the data folder to another place: one rename when both places are on the same volume,
// otherwise a copy of the tree followed by the removal of the original.
#pragma once

#include <functional>
#include <string>

#include "launcher/core/error.h"

namespace config {

// Moves the folder `from` to `to`. A missing `from` is nothing to move. When anything exists at
// `to`, nothing is touched and the error reads "папка <to> уже занята — удалите её и повторите".
// The parent of `to` is created as needed. When the rename fails, the tree is copied into
// "<to>.copying" (what an earlier broken copy left there is removed first) and renamed to `to` when
// complete: a failed copy removes the partial copy and keeps `from` whole. A complete copy then
// removes `from`, renamed to "<from>.moved" first where it can be, so that neither name ever holds
// a partial data folder; a failure of the removal is reported although the target is complete.
core::Result<void> moveRoot(const std::string& from, const std::string& to);

// The rename step of moveRoot, replaceable so that the copy path can be exercised on one volume.
using RenameFn = std::function<core::Result<void>(const std::string& from, const std::string& to)>;
core::Result<void> moveRoot(const std::string& from, const std::string& to, const RenameFn& rename);

// Copies one file's content into `to` (created or truncated, bits 0666 less the umask). Times and
// permissions are not carried over. A write failure that only shows at closing is reported.
core::Result<void> copyFile(const std::string& from, const std::string& to);

// Copies the folder `from` into `to`: the folder itself, then its entries in ascending name order,
// depth first. Folders are created (0755), regular files copied, anything else (links, devices)
// skipped. Stops at the first error.
core::Result<void> copyTree(const std::string& from, const std::string& to);

}  // namespace config
