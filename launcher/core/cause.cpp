#include "launcher/core/cause.h"

#include <array>
#include <utility>

#ifndef _WIN32
#include <cerrno>
#endif

namespace core {

namespace {

// The causes the player reads.
constexpr std::string_view kNoConnection = "нет связи с сервером";
constexpr std::string_view kNameNotFound = "адрес сервера не найден";
constexpr std::string_view kTimedOut = "сервер не ответил вовремя";
constexpr std::string_view kBrokeOff = "связь с сервером оборвалась";
constexpr std::string_view kCertificate = "сертификат сервера не прошёл проверку";
constexpr std::string_view kNoSpace = "нет места на диске";
constexpr std::string_view kNoAccess = "нет доступа";
constexpr std::string_view kMissing = "файл или папка не найдены";
constexpr std::string_view kReadOnly = "диск доступен только для чтения";
constexpr std::string_view kHeld = "файл занят другой программой";

struct row {
    int code;
    std::string_view cause;
};

// The codes are written as numbers, so that both systems' tables are in every build (the tests
// check each number against the system's own header on the system that has it).

// curl's CURLcode values.
constexpr auto kCurl = std::to_array<row>({
    {5, kNameNotFound},   // CURLE_COULDNT_RESOLVE_PROXY
    {6, kNameNotFound},   // CURLE_COULDNT_RESOLVE_HOST
    {7, kNoConnection},   // CURLE_COULDNT_CONNECT
    {16, kBrokeOff},      // CURLE_HTTP2
    {18, kBrokeOff},      // CURLE_PARTIAL_FILE
    {28, kTimedOut},      // CURLE_OPERATION_TIMEDOUT
    {35, kCertificate},   // CURLE_SSL_CONNECT_ERROR
    {52, kBrokeOff},      // CURLE_GOT_NOTHING
    {55, kBrokeOff},      // CURLE_SEND_ERROR
    {56, kBrokeOff},      // CURLE_RECV_ERROR
    {58, kCertificate},   // CURLE_SSL_CERTPROBLEM
    {60, kCertificate},   // CURLE_PEER_FAILED_VERIFICATION
    {77, kCertificate},   // CURLE_SSL_CACERT_BADFILE
    {83, kCertificate},   // CURLE_SSL_ISSUER_ERROR
    {90, kCertificate},   // CURLE_SSL_PINNEDPUBKEYNOTMATCH
    {92, kBrokeOff},      // CURLE_HTTP2_STREAM
});

// Linux's errno values.
constexpr auto kErrno = std::to_array<row>({
    {1, kNoAccess},      // EPERM
    {2, kMissing},       // ENOENT
    {13, kNoAccess},     // EACCES
    {16, kHeld},         // EBUSY
    {20, kMissing},      // ENOTDIR
    {26, kHeld},         // ETXTBSY
    {28, kNoSpace},      // ENOSPC
    {30, kReadOnly},     // EROFS
    {101, kNoConnection},// ENETUNREACH
    {104, kBrokeOff},    // ECONNRESET
    {110, kTimedOut},    // ETIMEDOUT
    {111, kNoConnection},// ECONNREFUSED
    {113, kNoConnection},// EHOSTUNREACH
    {122, kNoSpace},     // EDQUOT
});

// Win32's and WinHTTP's error codes.
constexpr auto kWindows = std::to_array<row>({
    {2, kMissing},        // ERROR_FILE_NOT_FOUND
    {3, kMissing},        // ERROR_PATH_NOT_FOUND
    {5, kNoAccess},       // ERROR_ACCESS_DENIED
    {15, kMissing},       // ERROR_INVALID_DRIVE
    {19, kReadOnly},      // ERROR_WRITE_PROTECT
    {32, kHeld},          // ERROR_SHARING_VIOLATION
    {33, kHeld},          // ERROR_LOCK_VIOLATION
    {39, kNoSpace},       // ERROR_HANDLE_DISK_FULL
    {53, kMissing},       // ERROR_BAD_NETPATH
    {112, kNoSpace},      // ERROR_DISK_FULL
    {1224, kHeld},        // ERROR_USER_MAPPED_FILE
    {1295, kNoSpace},     // ERROR_DISK_QUOTA_EXCEEDED
    {10054, kBrokeOff},   // WSAECONNRESET
    {10060, kTimedOut},   // WSAETIMEDOUT
    {10061, kNoConnection},  // WSAECONNREFUSED
    {12002, kTimedOut},   // ERROR_WINHTTP_TIMEOUT
    {12007, kNameNotFound},  // ERROR_WINHTTP_NAME_NOT_RESOLVED
    {12029, kNoConnection},  // ERROR_WINHTTP_CANNOT_CONNECT
    {12030, kBrokeOff},   // ERROR_WINHTTP_CONNECTION_ERROR
    {12037, kCertificate},   // ERROR_WINHTTP_SECURE_CERT_DATE_INVALID
    {12038, kCertificate},   // ERROR_WINHTTP_SECURE_CERT_CN_INVALID
    {12044, kCertificate},   // ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED
    {12045, kCertificate},   // ERROR_WINHTTP_SECURE_INVALID_CA
    {12057, kCertificate},   // ERROR_WINHTTP_SECURE_CERT_REV_FAILED
    {12152, kBrokeOff},   // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
    {12157, kCertificate},   // ERROR_WINHTTP_SECURE_CHANNEL_ERROR (the handshake failed, as curl's 35)
    {12169, kCertificate},   // ERROR_WINHTTP_SECURE_INVALID_CERT
    {12170, kCertificate},   // ERROR_WINHTTP_SECURE_CERT_REVOKED
    {12175, kCertificate},   // ERROR_WINHTTP_SECURE_FAILURE
    {12179, kCertificate},   // ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE
});

#ifndef _WIN32
static_assert(EPERM == 1 && ENOENT == 2 && EACCES == 13 && EBUSY == 16 && ENOTDIR == 20 && ETXTBSY == 26 &&
              ENOSPC == 28 && EROFS == 30 && ENETUNREACH == 101 && ECONNRESET == 104 && ETIMEDOUT == 110 &&
              ECONNREFUSED == 111 && EHOSTUNREACH == 113 && EDQUOT == 122);
#endif

template <size_t N>
std::string_view find(const std::array<row, N>& table, int code) {
    for (const row& r : table)
        if (r.code == code) return r.cause;
    return {};
}

constexpr auto kOperations = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"open", "открытие"},
    {"read", "чтение"},
    {"write", "запись"},
    {"flush", "запись"},
    {"stat", "проверка"},
    {"remove", "удаление"},
    {"pipe", "канал"},
    {"close", "закрытие"},
    {"wait", "ожидание"},
    {"poll", "ожидание"},
    {"chmod", "смена прав"},
    {"acl", "смена прав"},
    {"rename", "переименование"},
    {"fsync", "сброс на диск"},
    {"exec", "запуск"},
    {"fork", "запуск"},
    {"token", "права пользователя"},
    {"sid", "права пользователя"},
    {"readdir", "чтение папки"},
    {"mkdir", "создание папки"},
    {"link", "ссылка"},
    {"symlink", "ссылка"},
    {"readlink", "чтение ссылки"},
    {"kill", "завершение"},
    {"chdir", "рабочая папка"},
    {"truncate", "усечение"},
    {"lock", "блокировка"},
    {"flock", "блокировка"},
});

}  // namespace

std::string_view causeText(ErrorKind kind, int code, CodeSystem system) {
    if (code == 0) return {};
    if (system == CodeSystem::Windows) {
        if (kind == ErrorKind::Network || kind == ErrorKind::System || kind == ErrorKind::NotStarted)
            return find(kWindows, code);
        return {};
    }
    if (kind == ErrorKind::Network) return find(kCurl, code);
    if (kind == ErrorKind::System || kind == ErrorKind::NotStarted) return find(kErrno, code);
    return {};
}

std::string_view operationText(std::string_view op) {
    for (const auto& [en, ru] : kOperations)
        if (en == op) return ru;
    return op;
}

}  // namespace core
