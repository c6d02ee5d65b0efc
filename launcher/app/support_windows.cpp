// The system's name on Windows: the version from RtlGetVersion (which, unlike GetVersionEx, is not
// bent by the application's manifest).
#include <windows.h>

#include <fmt/format.h>

#include "launcher/app/support.h"
#include "launcher/core/fs.h"
#include "launcher/core/win32.h"

namespace app {

std::string systemName() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                     : nullptr;
    if (!get || get(&v) != 0) return "Windows";
    return fmt::format("Windows {}.{}.{}", v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber);
}

}  // namespace app

namespace app {

homeFolder playersHome() {
    const DWORD n = ::GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    if (n == 0) return {{}, "%USERPROFILE%"};
    std::wstring value(n, L'\0');
    value.resize(::GetEnvironmentVariableW(L"USERPROFILE", value.data(), n));
    return {core::win32::narrow(value), "%USERPROFILE%"};
}

}  // namespace app
