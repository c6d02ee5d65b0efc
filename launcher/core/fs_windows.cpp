// File operations on Windows, through the wide Win32 calls. Paths arrive in UTF-8.
//
// Files are opened with all three sharing modes, so that a file the launcher holds open can still
// be read, renamed or deleted by someone else, as on POSIX systems. Permission bits have no meaning
// here: every file the launcher creates is an ordinary writable file.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <memory>

#include "launcher/core/cause.h"
#include "launcher/core/fs.h"
#include "launcher/core/fs_system.h"
#include "launcher/core/path.h"
#include "launcher/core/win32.h"

namespace core {

namespace {

using win32::fromLastError;
using win32::filePath;
using win32::widen;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A search of FindFirstFileW, ended when dropped.
struct FindCloser {
    void operator()(void* h) const noexcept { ::FindClose(h); }
};
using Find = std::unique_ptr<void, FindCloser>;

Find findFirst(HANDLE h) { return Find(h == INVALID_HANDLE_VALUE ? nullptr : h); }

DWORD attributes(const std::string& path) { return ::GetFileAttributesW(filePath(path).c_str()); }

// The reparse tag of a reparse point (dwReserved0 of its find data); 0 when it cannot be read.
DWORD reparseTag(const std::string& path) {
    WIN32_FIND_DATAW fd{};
    Find f = findFirst(::FindFirstFileW(filePath(path).c_str(), &fd));
    if (!f) return 0;
    return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0;
}

// How long a rename, replacement or removal waits for a file that another program holds open
// (a virus scanner looks into every new file for a moment, Java and the game keep their jars
// open), and the pauses between its attempts, doubling up to the longest.
constexpr DWORD kHeldWaitMs = 2000;
constexpr DWORD kFirstPauseMs = 5;
constexpr DWORD kLongestPauseMs = 250;

bool heldByAnother(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}

// Runs `step` (true on success, the reason in GetLastError otherwise) again while it fails because
// another program holds the file, for about kHeldWaitMs, or until the deadline of the thread's
// HeldFileDeadline; leaves the last failure's code in GetLastError.
template <class Step>
bool whileHeld(Step step) {
    using Clock = std::chrono::steady_clock;
    const auto until = HeldFileDeadline::current().value_or(Clock::now() + std::chrono::milliseconds(kHeldWaitMs));
    DWORD pause = kFirstPauseMs;
    for (;;) {
        if (step()) return true;
        const DWORD code = ::GetLastError();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (!heldByAnother(code) || left <= 0) {
            ::SetLastError(code);
            return false;
        }
        ::Sleep(static_cast<DWORD>(std::min<long long>(pause, left)));
        pause = std::min(pause * 2, kLongestPauseMs);
    }
}

// The failure of the operation `op` ("rename") on `paths` ("A B"): for a file that stayed held, a
// text that says so and names the file `held`; otherwise as any failed call. The system's code is
// kept either way, and its own words go to the log as the detail.
Error fileError(std::string_view op, std::string_view paths, const std::string& held, DWORD code) {
    std::string_view what = operationText(op);
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return Error(fmt::format("{} {}: файл «{}» занят другой программой (антивирусом, игрой или другим лаунчером) — "
                                 "закройте её и попробуйте снова",
                                 what, paths, held),
                     ErrorKind::System, static_cast<int>(code))
            .withDetail(win32::systemText(code));
    if (code == ERROR_ACCESS_DENIED)
        return Error(fmt::format("{} {}: нет доступа к «{}» — его держит другая программа (антивирус, игра) или у "
                                 "лаунчера нет на него прав",
                                 what, paths, held),
                     ErrorKind::System, static_cast<int>(code))
            .withDetail(win32::systemText(code));
    return fromLastError(op, paths, code);
}

// Removes an empty folder, or a link that the system sees as one; a folder's own read-only mark
// does not keep it. A folder another program holds is waited for (whileHeld).
bool removeDirectoryOnce(const std::wstring& w);
bool removeDirectory(const std::wstring& w) {
    return whileHeld([&] { return removeDirectoryOnce(w); });
}
bool removeDirectoryOnce(const std::wstring& w) {
    if (::RemoveDirectoryW(w.c_str())) return true;
    DWORD err = ::GetLastError();
    DWORD attrs = ::GetFileAttributesW(w.c_str());
    if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
        ::SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
        if (::RemoveDirectoryW(w.c_str())) return true;
        err = ::GetLastError();
        ::SetFileAttributesW(w.c_str(), attrs);
    }
    ::SetLastError(err);
    return false;
}

// Of the two names of a failed rename, the one another program holds: the first that exists
// and cannot be opened for deleting; the destination when neither tells.
const std::string& heldFile(const std::string& from, const std::string& to) {
    for (const std::string* p : {&to, &from}) {
        const std::wstring w = filePath(*p);
        if (::GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        HANDLE h = ::CreateFileW(w.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return *p;
        ::CloseHandle(h);
    }
    return to;
}

}  // namespace

namespace sys {

namespace {

Result<Handle> opened(HANDLE h, std::string_view op, const std::string& path) {
    if (h == INVALID_HANDLE_VALUE) return fail(fromLastError(op, path, ::GetLastError()));
    return Handle(h);
}

// The largest piece one ReadFile or WriteFile call is given.
DWORD piece(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, 1u << 30)); }

}  // namespace

Result<Handle> openRead(const std::string& path) {
    return opened(::CreateFileW(filePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                  "open", path);
}

Result<void> restrictFolder(const std::string&) {
    // A folder's access on Windows is its ACL, inherited from the per-user folder it is in.
    return {};
}

Result<Handle> openReadNoWait(const std::string& path) {
    // A path in the file system never names a pipe on Windows (those live under \\.\pipe\).
    return openRead(path);
}

Result<Handle> openToFlush(const std::string& path) {
    // FlushFileBuffers needs a handle with write access; OPEN_EXISTING changes nothing in the file.
    return opened(::CreateFileW(filePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                  "open", path);
}

Result<Handle> openWrite(const std::string& path, unsigned) {
    return opened(::CreateFileW(filePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                  "open", path);
}

Result<Handle> openAppend(const std::string& path, unsigned) {
    return opened(::CreateFileW(filePath(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                  "open", path);
}

Result<Handle> openNew(const std::string& path, unsigned, bool& taken) {
    HANDLE h = ::CreateFileW(filePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return Handle(h);
    const DWORD code = ::GetLastError();
    // A folder under the name answers "access denied" rather than "exists".
    taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
            (code == ERROR_ACCESS_DENIED && attributes(path) != INVALID_FILE_ATTRIBUTES);
    return fail(fromLastError("open", path, code));
}

Result<size_t> readSome(const Handle& h, char* buf, size_t n, const std::string& path) {
    DWORD got = 0;
    if (!::ReadFile(h.get(), buf, piece(n), &got, nullptr)) return fail(fromLastError("read", path, ::GetLastError()));
    return static_cast<size_t>(got);
}

Result<size_t> readSomeAt(const Handle& h, std::uint64_t offset, char* buf, size_t n, const std::string& path) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(h.get(), buf, piece(n), &got, &at)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF) return 0;
        return fail(fromLastError("read", path, err));
    }
    return static_cast<size_t>(got);
}

Result<void> writeAll(const Handle& h, std::string_view data, const std::string& path) {
    if (!h) return fail(fromLastError("write", path, ERROR_INVALID_HANDLE));
    while (!data.empty()) {
        DWORD done = 0;
        if (!::WriteFile(h.get(), data.data(), piece(data.size()), &done, nullptr))
            return fail(fromLastError("write", path, ::GetLastError()));
        data.remove_prefix(done);
    }
    return {};
}

Result<std::uint64_t> regularSize(const Handle& h, const std::string& path) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h.get(), &size)) return fail(fromLastError("read", path, ::GetLastError()));
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void> setMode(const Handle&, unsigned, const std::string&) { return {}; }

Result<void> copyMode(const Handle&, const std::string&, const Handle&, const std::string&) { return {}; }

Result<void> flushToDisk(const Handle& h, const std::string& path) {
    if (!::FlushFileBuffers(h.get())) return fail(fromLastError("flush", path, ::GetLastError()));
    return {};
}

Result<void> startFlush(const Handle&, const std::string&) {
    // Windows has no call that starts the writing without waiting; FlushFileBuffers does it all.
    return {};
}

Result<void> closeFile(Handle& h, const std::string& path) {
    if (!h.close()) return fail(fromLastError("close", path, ::GetLastError()));
    return {};
}

Result<void> moveOver(const std::string& from, const std::string& to) {
    // Windows refuses to replace a file while another handle has it open (a reader, a virus
    // scanner, another replacement of the same file in its last step): such a refusal passes within
    // moments, so the step is tried again for a while before it counts as failed. A folder in the
    // way is refused at once.
    const std::wstring wfrom = filePath(from);
    const std::wstring wto = filePath(to);
    const bool moved = whileHeld([&] {
        if (::MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD code = ::GetLastError();
        if (code == ERROR_ACCESS_DENIED && core::isDir(to)) ::SetLastError(ERROR_ALREADY_EXISTS);
        else ::SetLastError(code);
        return false;
    });
    if (moved) return {};
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS) return fail(fromLastError("rename", to, ERROR_ACCESS_DENIED));
    return fail(fileError("rename", to, to, code));
}

Result<void> makeDir(const std::string& path, unsigned) {
    if (!::CreateDirectoryW(filePath(path).c_str(), nullptr)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_ALREADY_EXISTS && isDir(path)) return {};
        return fail(fromLastError("mkdir", path, err));
    }
    return {};
}

std::string nativeSeparators(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

unsigned long processId() { return ::GetCurrentProcessId(); }

}  // namespace sys

bool isDir(const std::string& path) {
    DWORD attrs = attributes(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A link: what it leads to decides.
    Handle h(::CreateFileW(filePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return h.valid() && ::GetFileInformationByHandle(h.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

Result<void> renameFile(const std::string& from, const std::string& to) {
    // A folder only moves to a free name; a file replaces one that is there.
    DWORD attrs = attributes(from);
    DWORD flags = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0 : MOVEFILE_REPLACE_EXISTING;
    const std::wstring wfrom = filePath(from);
    const std::wstring wto = filePath(to);
    const bool moved = whileHeld([&] {
        if (::MoveFileExW(wfrom.c_str(), wto.c_str(), flags)) return true;
        const DWORD code = ::GetLastError();
        // A folder in the way of a file is refused at once.
        ::SetLastError(code == ERROR_ACCESS_DENIED && flags != 0 && core::isDir(to) ? ERROR_ALREADY_EXISTS : code);
        return false;
    });
    if (moved) return {};
    DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS && flags != 0) code = ERROR_ACCESS_DENIED;
    // Either name may be the one held: the one that is there and cannot be opened for deleting.
    if (heldByAnother(code) && !core::isDir(to))
        return fail(fileError("rename", from + " " + to, heldFile(from, to), code));
    return fail(fromLastError("rename", from + " " + to, code));
}

Result<void> removeFile(const std::string& path) {
    const std::wstring w = filePath(path);
    const bool removed = whileHeld([&] {
        if (::DeleteFileW(w.c_str())) return true;
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return true;
        // As on POSIX systems, a file's own read-only mark does not keep it from being removed.
        DWORD attrs = ::GetFileAttributesW(w.c_str());
        if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
            !(attrs & FILE_ATTRIBUTE_DIRECTORY) && ::SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
            if (::DeleteFileW(w.c_str())) return true;
            err = ::GetLastError();
            ::SetFileAttributesW(w.c_str(), attrs);
        }
        // A folder of that name is no file: refused at once.
        if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            err = ERROR_DIRECTORY;
        }
        ::SetLastError(err);
        return false;
    });
    if (removed) return {};
    DWORD err = ::GetLastError();
    if (err == ERROR_DIRECTORY) err = ERROR_ACCESS_DENIED;
    return std::unexpected(fileError("remove", path, path, err));
}

// The names in a folder, without "." and "..", in ascending byte order of their UTF-8 form.
Result<std::vector<std::string>> listDir(const std::string& path) {
    DWORD attrs = attributes(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(fromLastError("open", path, ::GetLastError()));
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(fromLastError("open", path, ERROR_DIRECTORY));
    std::wstring pattern = filePath(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW fd{};
    Find f = findFirst(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::vector<std::string> names;
    if (!f) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return names;
        return std::unexpected(fromLastError("open", path, err));
    }
    do {
        std::wstring_view name(fd.cFileName);
        if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
    } while (::FindNextFileW(f.get(), &fd));
    if (DWORD err = ::GetLastError(); err != ERROR_NO_MORE_FILES) return std::unexpected(fromLastError("readdir", path, err));
    std::sort(names.begin(), names.end());
    return names;
}

EntryKind entryKind(const std::string& path) {
    DWORD attrs = attributes(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
    return entryKindFromWindows(attrs, (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? reparseTag(path) : 0);
}

bool isExecutable(const std::string& path) {
    // What a link leads to decides, as when the system starts the program.
    const DWORD attrs = attributes(path);
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

Result<void> removeLink(const std::string& path) {
    // A link to a folder (and a junction) is itself a folder to the system; a link to a file is a file.
    DWORD attrs = attributes(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
        return std::unexpected(fromLastError("remove", path, err));
    }
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        if (!removeDirectory(filePath(path))) {
            return std::unexpected(fileError("remove", path, path, ::GetLastError()));
        }
        return {};
    }
    return removeFile(path);
}

Result<void> removeDir(const std::string& path) {
    if (removeDirectory(filePath(path))) return {};
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(fileError("remove", path, path, err));
}

std::string getEnv(const char* name) {
    const std::wstring w = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        DWORD n = ::GetEnvironmentVariableW(w.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};  // unset, or set to nothing
        if (n < value.size()) {
            value.resize(n);
            return win32::narrow(value);
        }
        value.resize(n);  // n is the size needed, with the terminating zero
    }
}

std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(widen(utf8)); }

std::string fsString(const std::filesystem::path& path) { return win32::narrow(path.wstring()); }

Result<std::string> executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::unexpected(fromLastError("GetModuleFileName", "", ::GetLastError()));
        // A full buffer means the name was cut short: try again with more room.
        if (n < buf.size()) {
            buf.resize(n);
            return win32::narrow(buf);
        }
        if (buf.size() >= 32768) return std::unexpected(fromLastError("GetModuleFileName", "", ERROR_INSUFFICIENT_BUFFER));
        buf.resize(buf.size() * 2);
    }
}

}  // namespace core

namespace core {

Result<FileId> fileId(const std::string& path) {
    // No access is asked for: the handle only reads the file's information, also a folder's.
    Handle h(::CreateFileW(filePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return std::unexpected(fromLastError("open", path, ::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return std::unexpected(fromLastError("stat", path, ::GetLastError()));
    return FileId{info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Result<FileStamp> fileStamp(const std::string& path) {
    // The standard library's file times have whole seconds on MinGW; NTFS keeps 100 ns steps.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(filePath(path).c_str(), GetFileExInfoStandard, &data))
        return fail(fromLastError("stat", path, ::GetLastError()));
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(fromLastError("stat", path, ERROR_DIRECTORY));
    const auto size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const auto ticks = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;  // 100 ns steps from 1601 to 1970
    return FileStamp{static_cast<std::int64_t>(size), (ticks - kTicksTo1970) * 100};
}

std::int64_t timeStepNanos(const std::string& path) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    wchar_t volume[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(widen(path).c_str(), volume, MAX_PATH) ||
        !::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH))
        return 2 * kSecond;
    const std::wstring fs(name);
    if (fs == L"FAT" || fs == L"FAT32") return 2 * kSecond;
    if (fs == L"exFAT") return kSecond / 100;
    return kSecond;
}

}  // namespace core
