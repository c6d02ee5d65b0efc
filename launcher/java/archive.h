// Careful extraction of a downloaded archive: nothing it holds may land outside the target folder.
#pragma once

#include <string>

#include "launcher/core/error.h"
#include "launcher/java/platform.h"

namespace java {

// Extracts every entry of the archive below `target` (created with its parents first), in the
// archive's order. Folders are created with bits 0755, files with the permission bits recorded in
// the archive (without set-id and sticky bits). An entry whose name would land outside `target` or
// on `target` itself (absolute names, ".." that climbs out), that would be written through a
// symbolic link, or a link whose target lies outside `target`, stops the extraction with
// "подозрительный путь в архиве: NAME" (the name as stored); the entries written so far stay.
// Other failures (opening, reading, writing) are returned unchanged.
core::Result<void> extractArchive(const std::string& archive, const std::string& target, ArchiveKind kind);

}  // namespace java
