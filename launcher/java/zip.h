// A ZIP reader on zlib (stored and deflated entries), for the Java runtime that Adoptium publishes
// for Windows as a ZIP archive. It keeps the same rules as every extraction of the launcher:
// nothing an archive holds may land outside the target folder.
#pragma once

#include <string>

#include "launcher/core/error.h"

namespace java {

// Extracts every entry of the ZIP archive below `target` (created with its parents first), in the
// order of the central directory. Folders are created, files written with their content checked
// against the CRC-32 the archive records. An entry whose name would land outside `target` or on
// `target` itself (absolute names, drive letters, ".." that climbs out; "\" counts as a separator
// too), or that would be written through a symbolic link, stops the extraction with
// "подозрительный путь в архиве: NAME" (the name as stored); the entries written so far stay.
// A damaged archive, an unsupported compression method or encryption, and failures of opening,
// reading or writing are errors with their own texts.
core::Result<void> extractZip(const std::string& archive, const std::string& target);

}  // namespace java
