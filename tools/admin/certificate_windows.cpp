// The server certificate's last day through WinHTTP: one request to the server's root, then the
// certificate structure of the secure connection it used.
#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "launcher/core/win32.h"
#include "tools/admin/certificate.h"

namespace admin {

namespace {

struct Close {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, Close>;

}  // namespace

core::Result<std::chrono::sys_seconds> certificateExpiry(const std::string& host, int port, std::chrono::seconds timeout) {
    const std::string target = host + ":" + std::to_string(port);
    auto failed = [&](const char* step) {
        return core::fail("{}: {}: {}", target, step, core::win32::systemText(GetLastError()));
    };
    Handle session(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failed("WinHttpOpen");
    const int ms = static_cast<int>(std::chrono::milliseconds(timeout).count());
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
    Handle connection(WinHttpConnect(session.get(), core::win32::widen(host).c_str(), static_cast<INTERNET_PORT>(port), 0));
    if (!connection) return failed("WinHttpConnect");
    Handle request(WinHttpOpenRequest(connection.get(), L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return failed("WinHttpOpenRequest");
    // The date is wanted whatever the trust: the requests of the check say whether it is accepted.
    DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                   SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return failed("WinHttpSendRequest");
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return failed("WinHttpReceiveResponse");
    WINHTTP_CERTIFICATE_INFO info{};
    DWORD size = sizeof info;
    if (!WinHttpQueryOption(request.get(), WINHTTP_OPTION_SECURITY_CERTIFICATE_STRUCT, &info, &size))
        return failed("WinHttpQueryOption");
    for (LPWSTR text : {info.lpszSubjectInfo, info.lpszIssuerInfo, info.lpszProtocolName, info.lpszSignatureAlgName,
                        info.lpszEncryptionAlgName})
        if (text) LocalFree(text);
    // FILETIME: 100-nanosecond steps since 1601-01-01 UTC.
    ULARGE_INTEGER t;
    t.LowPart = info.ftExpiry.dwLowDateTime;
    t.HighPart = info.ftExpiry.dwHighDateTime;
    constexpr long long kUnixEpochIn1601Seconds = 11644473600LL;
    return std::chrono::sys_seconds(std::chrono::seconds(static_cast<long long>(t.QuadPart / 10000000ULL) - kUnixEpochIn1601Seconds));
}

}  // namespace admin
