// Argument files on Windows. The Java launcher takes its arguments, and reads argument files, in
// the system's ANSI code page, so the text is written in that code page: an argument then reaches
// the game exactly as it did on the command line, where Windows made the same conversion. The file
// gets an access list of its own that lets only the launcher's user in, whatever the folder
// (a portable data folder may be open to every user of the computer).
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "launcher/core/win32.h"
#include "launcher/launch/command.h"

namespace launch::detail {

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const noexcept { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* p) const noexcept { LocalFree(p); }
};
template <class T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

core::Error lastError(std::string_view op, std::string_view path) {
    return core::win32::fromLastError(op, path, GetLastError());
}

// UTF-8 in the ANSI code page; what the code page lacks becomes its closest or default character,
// as it would on the command line.
std::string ansi(std::string_view utf8) {
    const std::wstring wide = core::win32::widen(utf8);
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// A security descriptor whose protected access list grants the launcher's user full access and
// nobody else anything.
core::Result<LocalPtr<void>> ownerOnly(std::string_view path) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return core::fail(lastError("token", path));
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return core::fail(lastError("token", path));
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* sidText = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &sidText)) return core::fail(lastError("sid", path));
    LocalPtr<wchar_t> sid(sidText);
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid.get()) + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        return core::fail(lastError("acl", path));
    }
    return LocalPtr<void>(sd);
}

}  // namespace

core::Result<bool> writeNewArgFile(const std::string& path, std::string_view text) {
    const auto sd = TRY(ownerOnly(path));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    const std::wstring wpath = core::win32::widen(path);
    HANDLE raw = CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
        return core::fail(core::win32::fromLastError("open", path, err));
    }
    Handle file(raw);
    const std::string bytes = ansi(text);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr) || n == 0) {
            core::Error e = lastError("write", path);
            file.reset();
            DeleteFileW(wpath.c_str());
            return core::fail(std::move(e));
        }
        done += n;
    }
    if (!CloseHandle(file.release())) {
        core::Error e = lastError("close", path);
        DeleteFileW(wpath.c_str());
        return core::fail(std::move(e));
    }
    return true;
}

}  // namespace launch::detail
