// The per-system file primitives that the portable file code (fs.cpp) is written over; each system
// file (fs_posix.cpp, fs_windows.cpp) implements them. Only core's file sources include this. Every
// error reads "OP PATH: the system's text".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/core/error.h"
#include "launcher/core/system.h"

namespace core::sys {

// Opens an existing file for reading.
Result<Handle> openRead(const std::string& path);
// Creates the file for writing, or truncates the one there; `mode` is a new file's bits.
Result<Handle> openWrite(const std::string& path, unsigned mode);
// Opens the file for adding at its end, creating it with `mode` when missing.
Result<Handle> openAppend(const std::string& path, unsigned mode);
// Opens an existing file for reading without ever waiting (a FIFO under the name does not block
// the open) and without following a link at the name itself.
Result<Handle> openReadNoWait(const std::string& path);
// Opens an existing file so that its data can be brought to the disk (flushToDisk), nothing else.
Result<Handle> openToFlush(const std::string& path);
// Creates a file that must not exist yet; `taken` tells whether something had the name already.
Result<Handle> openNew(const std::string& path, unsigned mode, bool& taken);

// Reads what comes next, at most `n` bytes; 0 at the end of the file.
Result<size_t> readSome(const Handle& h, char* buf, size_t n, const std::string& path);
// Reads at most `n` bytes at `offset`; 0 at the end of the file.
Result<size_t> readSomeAt(const Handle& h, std::uint64_t offset, char* buf, size_t n, const std::string& path);
// Writes all of `data`, whatever number of pieces the system takes it in.
Result<void> writeAll(const Handle& h, std::string_view data, const std::string& path);

// The file's size; an error ("read") when it is not a regular file or its size cannot be read.
Result<std::uint64_t> regularSize(const Handle& h, const std::string& path);
// Gives the file exactly the permission bits `mode`; nothing on Windows.
Result<void> setMode(const Handle& h, unsigned mode, const std::string& path);
// Takes every permission bit from the group and others of the folder (it ends up 0700 at most);
// nothing on Windows, or where the file system keeps no modes.
Result<void> restrictFolder(const std::string& path);
// Gives `to` the permission bits of `from`; nothing on Windows.
Result<void> copyMode(const Handle& from, const std::string& fromPath, const Handle& to, const std::string& toPath);
// Brings the file's data, and what it takes to read it back (its size), to the disk.
Result<void> flushToDisk(const Handle& h, const std::string& path);
// Starts writing the file's data to the disk and returns without waiting for it; nothing where the
// system has no such call.
Result<void> startFlush(const Handle& h, const std::string& path);
// Closes the file and reports the system's closing error ("close").
Result<void> closeFile(Handle& h, const std::string& path);

// Gives the file `from` the name `to` in one step, replacing a file there ("rename TO").
Result<void> moveOver(const std::string& from, const std::string& to);
// Creates one folder whose parent exists; a folder already there is fine ("mkdir").
Result<void> makeDir(const std::string& path, unsigned mode);
// The path with this system's own separators.
std::string nativeSeparators(std::string path);
// The launcher's process id.
unsigned long processId();

}  // namespace core::sys
