// The file operations the launcher needs, with the operating system's error texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/core/error.h"
#include "launcher/core/system.h"

namespace core {

// The whole file. Errors read like "open /x: No such file or directory".
Result<std::string> readFile(const std::string& path);

// At most `max` bytes from the start of a regular file, read without ever waiting: a FIFO, a
// folder, a device or a link under the name is an error (the open does not block on a FIFO).
// `whole` tells whether that was the whole file.
Result<std::string> readFileHead(const std::string& path, size_t max, bool& whole);

// Creates or truncates the file and writes all of `data` in place; there is no temporary file. A new
// file gets `mode` (less the umask); with `exactMode` the file ends up with exactly `mode`, also when
// it existed before with other bits.
Result<void> writeFile(const std::string& path, std::string_view data, unsigned mode = 0666, bool exactMode = false);

// Replaces the file as a whole: the data goes to a temporary file beside it, is flushed to the disk,
// and then takes the file's name in one step, so a reader or a crash only ever sees the old or the
// new content. The file ends up with exactly `mode`. On failure the old file is untouched and no
// temporary file is left.
Result<void> replaceFile(const std::string& path, std::string_view data, unsigned mode);

// Removes what replaceFile left in `folder` when its process ended before the rename (a killed
// launcher, a power cut): regular files named "NAME.PID-N.tmp" of any process but this one. Gives
// how many went; the first failure to list or remove is returned after the rest were tried.
Result<int> removeReplaceLeftovers(const std::string& folder);

// A file opened for writing, closed when dropped (a closing error is then lost: call close() to
// see it). Writes go straight to the system; callers that write small pieces buffer them.
class OutFile {
public:
    OutFile() = default;
    ~OutFile();
    OutFile(OutFile&& other) noexcept;
    OutFile& operator=(OutFile&& other) noexcept;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // Creates the file, or truncates the one there, with the given permission bits for a new file.
    static Result<OutFile> create(const std::string& path, unsigned mode = 0666);
    // Opens the file for adding at its end, creating it with the given bits when missing; `size`
    // receives the length it already has.
    static Result<OutFile> append(const std::string& path, unsigned mode, uint64_t& size);

    // Writes all of `data`. Errors read like "write /x: No space left on device".
    Result<void> write(std::string_view data);
    // Brings what was written to the disk (fdatasync, FlushFileBuffers): call it before the file is
    // renamed into place, or a power cut may leave the new name with no content (ext4) or with
    // zeros at the full size (NTFS). Errors read like "fsync /x: Input/output error".
    Result<void> flushToDisk();
    // Starts writing what was written to the disk without waiting (Linux), so that a later
    // flushFile of the file, or of many such files one after the other, waits for little: their
    // content is on its way and one journal commit covers them all. Nothing on Windows.
    Result<void> startFlushToDisk();
    // Closes the file and reports the system's closing error; the file is closed either way.
    Result<void> close();

    bool isOpen() const noexcept { return handle_.valid(); }
    const std::string& path() const noexcept { return path_; }

private:
    Handle handle_;
    std::string path_;
};

// A regular file opened for reading at any offset, closed when dropped. Errors read like
// "open /x: No such file or directory" and "read /x: Is a directory".
class InFile {
public:
    static Result<InFile> open(const std::string& path);

    // Reads up to `n` bytes at `offset`; fewer only at the end of the file.
    Result<size_t> readAt(std::uint64_t offset, char* buf, size_t n) const;

    // The size when the file was opened.
    std::uint64_t size() const noexcept { return size_; }
    const std::string& path() const noexcept { return path_; }

private:
    Handle handle_;
    std::string path_;
    std::uint64_t size_ = 0;
};

// Creates the folder and any missing parents with the given bits; an existing folder is fine.
Result<void> makeDirs(const std::string& path, unsigned mode = 0755);

// Makes the folder the owner's alone: on POSIX systems no permission bit is left for the group and
// others (skipped where the file system keeps no modes); nothing on Windows, where the folder's
// access comes from the per-user folder above it.
Result<void> makeOwnerOnly(const std::string& path);

// True when the path exists and is a folder (links followed); false for a file or any failure.
bool isDir(const std::string& path);
// True when anything at all exists under that name (links not followed).
bool exists(const std::string& path);

// Brings a file that is already written (by another program, say) to the disk, as
// OutFile::flushToDisk does.
Result<void> flushFile(const std::string& path);

// Renames, replacing a file that is there.
Result<void> renameFile(const std::string& from, const std::string& to);

// Where another program may hold a file open (Windows: a virus scanner, Java, the game), a rename,
// replacement or removal of it waits about two seconds for it. Within the scope of one of these, on
// its thread, those waits share one deadline instead: an operation over many held files (a
// reinstall) ends after about `total` in all, not two seconds per file; past the deadline each
// further held file is tried once. A scope inside another keeps the earlier deadline.
class HeldFileDeadline {
public:
    explicit HeldFileDeadline(std::chrono::milliseconds total);
    ~HeldFileDeadline();
    HeldFileDeadline(const HeldFileDeadline&) = delete;
    HeldFileDeadline& operator=(const HeldFileDeadline&) = delete;

    // The deadline of this thread's scope, if it is in one.
    static std::optional<std::chrono::steady_clock::time_point> current();

private:
    std::optional<std::chrono::steady_clock::time_point> outer_;
};
// Removes a file; a missing file is no error.
Result<void> removeFile(const std::string& path);

// The names in a folder, without "." and "..", in ascending byte order.
Result<std::vector<std::string>> listDir(const std::string& path);

// What a name is, links not followed. A Link is a symbolic link, and on Windows also a junction
// (any reparse point that stands for another name): it is never entered when walking, copying or
// removing a tree, and removing it removes the link itself.
enum class EntryKind { Missing, Folder, File, Other, Link };
EntryKind entryKind(const std::string& path);

// What a name is by Windows' own description of it: the attributes (GetFileAttributesW, or
// dwFileAttributes of WIN32_FIND_DATAW; INVALID_FILE_ATTRIBUTES for nothing there) and, for a
// reparse point, its tag (dwReserved0 of WIN32_FIND_DATAW; 0 when it could not be read). Symbolic
// links, junctions and every other name-surrogate reparse point are links, as is a reparse point
// whose tag is unknown; any other reparse point (a cloud placeholder, say) is the file or folder it
// looks like. Pure, so that both systems' tests can prove it.
EntryKind entryKindFromWindows(std::uint32_t attributes, std::uint32_t reparseTag);

// True when the file can be started as a program (links followed): on POSIX systems a regular file
// with execute permission, on Windows any file.
bool isExecutable(const std::string& path);

// Removes a link itself (what it leads to is untouched) or an empty folder.
Result<void> removeLink(const std::string& path);
Result<void> removeDir(const std::string& path);

// Copies a regular file's content to `to` (created 0666 or truncated); an error that only shows at
// closing is reported too. The copy's writing to the disk is started (see OutFile::startFlushToDisk),
// not waited for. With `keepMode`, on POSIX systems the copy ends up with the source's
// permission bits (Windows has none to keep).
Result<void> copyFile(const std::string& from, const std::string& to, bool keepMode = false);

// ---- trees (portable, on top of the calls above) ----

// One entry met by walkTree.
struct TreeEntry {
    std::string path;      // the full path
    std::string relative;  // below the walked folder, parts joined with the system's separator
    EntryKind kind;
};
using TreeVisitor = std::function<Result<void>(const TreeEntry&)>;

// Walks what is inside the folder `root`, depth first, names in ascending byte order: each entry
// goes to `visit`; a folder goes there before its own entries and, when `leave` is given, to
// `leave` after them. A link is passed as a Link and never entered. The first failure (listing a
// folder, or a callback's error) ends the walk and is returned.
Result<void> walkTree(const std::string& root, const TreeVisitor& visit, const TreeVisitor& leave = {});

// Removes whatever is at `path`: a file, a link (the link itself), or a folder with everything in
// it, never entering a link inside. Nothing there is no error. It goes on past what cannot be
// removed, so that as much as possible goes, and returns the first failure.
Result<void> removeTree(const std::string& path);

// Copies what is inside the folder `from` into the folder `to` (created as needed): folders are
// created (0755), regular files copied with copyFile keeping their permission bits (so that a
// program stays a program), links and anything else left behind. Times are not kept. The first
// failure ends the copy and is returned.
Result<void> copyTree(const std::string& from, const std::string& to);

// An environment variable, empty when unset.
std::string getEnv(const char* name);

// The absolute path of the running executable.
Result<std::string> executablePath();

// One of the launcher's UTF-8 paths as a standard-library path, and back. Always go through these:
// the Windows build's standard library reads and writes narrow path strings in no particular code
// page, so a name like "C:\Users\Иван" would otherwise become another, garbled name.
std::filesystem::path fsPath(std::string_view utf8);
std::string fsString(const std::filesystem::path& path);

}  // namespace core

#include <compare>

namespace core {

// Which file a name leads to, links followed. Two names are the same file exactly when their
// identities are equal, whatever the names: a folder that ignores letter case, a hard link. POSIX:
// the device and the inode number; Windows: the volume's serial number and the file's index on it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    auto operator<=>(const FileId&) const = default;
};
Result<FileId> fileId(const std::string& path);

// What tells a regular file's content apart cheaply: its size and its last change, in nanoseconds
// since 1970 (whole seconds where the system keeps no more). POSIX systems follow a link; Windows
// describes the name itself. A folder, or anything else that is not a regular file, is an error.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modified = 0;
};
Result<FileStamp> fileStamp(const std::string& path);

// The step in which the file system under `path` keeps a file's time: 2 s on FAT, 10 ms on exFAT,
// and 1 s to be safe elsewhere (2 s where it cannot be told, such as a FUSE mount). A stamp less
// than one step older than a moment cannot be told apart from a change at that moment.
std::int64_t timeStepNanos(const std::string& path);

}  // namespace core
