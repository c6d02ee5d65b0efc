// The system's ANSI code page on Windows. The launcher's manifest makes its own CP_ACP UTF-8, so
// the code page is asked of the system's locale: the one every program without that manifest
// (Java) gets from GetACP.
#include "launcher/core/codepage.h"

#include <windows.h>

#include "launcher/core/win32.h"

namespace core {

// MAX_PATH less what the launcher puts under the data folder for Java: its working folder "\\game"
// and the deepest folders it names there (a version's natives, the loader's libraries), about 60
// characters in all.
std::size_t longestJavaFolder() { return MAX_PATH - 60; }

unsigned systemCodePage() {
    DWORD cp = 0;
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&cp), sizeof cp / sizeof(WCHAR)) > 0 &&
        cp != 0) {
        return cp;
    }
    return GetACP();
}

SystemText toSystemText(std::string_view utf8) {
    const std::wstring wide = win32::widen(utf8);
    if (wide.empty()) return {};
    const UINT cp = systemCodePage();
    if (cp == CP_UTF8) return {std::string(utf8), true};
    // No best fit: a character the code page lacks becomes the default character, and the
    // conversion says so, instead of turning into the nearest letter or sign it has.
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int size = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(cp, flags, wide.data(), size, nullptr, 0, nullptr, &usedDefault);
    if (n <= 0) return {std::string(), false};
    SystemText out{std::string(static_cast<std::size_t>(n), '\0'), true};
    usedDefault = FALSE;
    WideCharToMultiByte(cp, flags, wide.data(), size, out.bytes.data(), n, nullptr, &usedDefault);
    out.exact = !usedDefault;
    // A character with a one-way mapping (converted, but not back to itself) is no exact form
    // either: the round trip must give the same text.
    if (out.exact) {
        const int back = MultiByteToWideChar(cp, 0, out.bytes.data(), n, nullptr, 0);
        std::wstring again(static_cast<std::size_t>(back > 0 ? back : 0), L'\0');
        if (back > 0) MultiByteToWideChar(cp, 0, out.bytes.data(), n, again.data(), back);
        out.exact = again == wide;
    }
    return out;
}

Result<std::string> systemReadablePath(const std::string& path) {
    if (toSystemText(path).exact) return path;
    const std::wstring wide = win32::widen(path);
    std::wstring shortPath(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetShortPathNameW(wide.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
        if (n == 0) return fail(unreadablePathError(path));
        if (n < shortPath.size()) {
            shortPath.resize(n);
            break;
        }
        shortPath.resize(n);
    }
    std::string result = win32::narrow(shortPath);
    if (!toSystemText(result).exact) return fail(unreadablePathError(path));
    return result;
}

}  // namespace core
