#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "launcher/core/link.h"
#include "launcher/core/win32.h"

namespace core {

namespace {

using win32::filePath;
using win32::fromLastError;
using win32::widen;

// REPARSE_DATA_BUFFER, which only the driver headers declare, by its offsets: the tag, the data's
// length, then for both kinds the substitute and print names' offsets and lengths (in bytes, into
// the path buffer); a symbolic link has a flags word before its path buffer, a junction has none.
constexpr size_t kNames = 8;
constexpr size_t kSymlinkPaths = 20;
constexpr size_t kJunctionPaths = 16;
constexpr ULONG kRelative = 1;  // SYMLINK_FLAG_RELATIVE

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

std::uint16_t get16(const std::vector<unsigned char>& b, size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

std::wstring name(const std::vector<unsigned char>& b, size_t paths, size_t offsetAt, size_t got) {
    const size_t offset = get16(b, offsetAt), length = get16(b, offsetAt + 2);
    if (paths + offset + length > got) return {};
    std::wstring out(length / sizeof(wchar_t), L'\0');
    std::memcpy(out.data(), b.data() + paths + offset, length);
    return out;
}

}  // namespace

Result<LinkTarget> readLink(const std::string& path) {
    Handle f;
    f.h = ::CreateFileW(filePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) return fail(fromLastError("readlink", path, ::GetLastError()));
    std::vector<unsigned char> buf(16 * 1024);
    DWORD got = 0;
    if (!::DeviceIoControl(f.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
        return fail(fromLastError("readlink", path, ::GetLastError()));
    ULONG tag;
    std::memcpy(&tag, buf.data(), sizeof tag);
    LinkTarget out;
    std::wstring print, subst;
    if (tag == IO_REPARSE_TAG_SYMLINK && got >= kSymlinkPaths) {
        print = name(buf, kSymlinkPaths, kNames + 4, got);
        subst = name(buf, kSymlinkPaths, kNames, got);
        ULONG flags;
        std::memcpy(&flags, buf.data() + 16, sizeof flags);
        if ((flags & kRelative) && !subst.empty()) print = subst;
    } else if (tag == IO_REPARSE_TAG_MOUNT_POINT && got >= kJunctionPaths) {
        out.junction = true;
        print = name(buf, kJunctionPaths, kNames + 4, got);
        subst = name(buf, kJunctionPaths, kNames, got);
    } else {
        return fail(fromLastError("readlink", path, ERROR_NOT_A_REPARSE_POINT));
    }
    if (print.empty()) {
        print = subst;
        if (print.starts_with(L"\\??\\")) print.erase(0, 4);
    }
    out.target = win32::narrow(print);
    const DWORD attrs = ::GetFileAttributesW(filePath(path).c_str());
    out.folder = out.junction || (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY));
    return out;
}

Result<void> makeLink(const LinkTarget& link, const std::string& path) {
    const std::wstring at = filePath(path);
    const std::wstring target = widen(link.target);
    if (!link.junction) {
        DWORD flags = (link.folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
        const BOOL made = ::CreateSymbolicLinkW(at.c_str(), target.c_str(), flags);
        const DWORD err = made ? ERROR_SUCCESS : ::GetLastError();
        // Some systems claim success without making anything: what is there decides.
        const DWORD attrs = ::GetFileAttributesW(at.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return {};
        return fail(fromLastError("symlink", path, err == ERROR_SUCCESS ? ERROR_NOT_SUPPORTED : err));
    }
    if (!::CreateDirectoryW(at.c_str(), nullptr)) return fail(fromLastError("symlink", path, ::GetLastError()));
    const std::wstring subst = L"\\??\\" + target;
    const size_t substBytes = subst.size() * sizeof(wchar_t), printBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(kJunctionPaths + substBytes + printBytes + 2 * sizeof(wchar_t), 0);
    auto put16 = [&](size_t where, size_t v) {
        const auto u = static_cast<std::uint16_t>(v);
        std::memcpy(buf.data() + where, &u, sizeof u);
    };
    const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buf.data(), &tag, sizeof tag);
    put16(4, buf.size() - 8);
    put16(kNames, 0);
    put16(kNames + 2, substBytes);
    put16(kNames + 4, substBytes + sizeof(wchar_t));
    put16(kNames + 6, printBytes);
    std::memcpy(buf.data() + kJunctionPaths, subst.data(), substBytes);
    std::memcpy(buf.data() + kJunctionPaths + substBytes + sizeof(wchar_t), target.data(), printBytes);
    Handle f;
    f.h = ::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                        nullptr);
    DWORD err = ERROR_SUCCESS;
    if (f.h == INVALID_HANDLE_VALUE) {
        err = ::GetLastError();
    } else {
        DWORD ignored = 0;
        if (!::DeviceIoControl(f.h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0, &ignored, nullptr))
            err = ::GetLastError();
    }
    if (err == ERROR_SUCCESS) return {};
    if (f.h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(f.h);
        f.h = INVALID_HANDLE_VALUE;
    }
    (void)::RemoveDirectoryW(at.c_str());
    return fail(fromLastError("symlink", path, err));
}

}  // namespace core
