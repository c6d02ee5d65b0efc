// A ZIP reader on zlib (stored and deflated entries, ZIP64 records), for the Java runtime that
// Adoptium publishes for Windows as a ZIP archive. It keeps the same rules as every extraction of
// the launcher: nothing an archive holds may land outside the target folder.
#pragma once

#include <string>

#include "launcher/core/error.h"

namespace java {

// Extracts every entry of the ZIP archive below `target` (created with its parents first), in the
// order of the central directory; each file's data is streamed to disk in pieces and checked
// against the size and CRC-32 that the directory records. Names are taken as bytes, "\" counts as
// a separator too, and a name ending in a separator is a folder (created with bits 0755). Files get
// the permission bits of archives made on Unix (without set-id and sticky bits), 0644 otherwise;
// on Windows no bits are applied.
//
// An entry whose name would land outside `target` or on `target` itself (absolute names, drive
// letters or any other ":", ".." that climbs out), that would be written through a symbolic link,
// over a folder or as a folder over a file, or that is itself a symbolic link stops the extraction
// with "подозрительный путь в архиве: NAME" (the name as stored); the entries written so far stay.
// A damaged archive ("архив PATH повреждён: …"), an encrypted entry, an unsupported compression
// method, a multi-volume archive, and failures of opening, reading or writing (with the system's
// text) are errors of their own.
core::Result<void> extractZip(const std::string& archive, const std::string& target);

}  // namespace java
