#include "launcher/core/cause.h"

#include <array>
#include <utility>

#include <fmt/format.h>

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

// What to do about each cause, in the same order of rows.
constexpr std::string_view kOtherFolder = "Освободите место или выберите другую папку в настройках.";
constexpr auto kAdvice = std::to_array<std::pair<std::string_view, std::string_view>>({
    {kNoConnection, "Нет связи с сервером. Проверьте интернет и нажмите «Повторить»."},
    {kNameNotFound, "Адрес сервера не найден. Проверьте интернет и нажмите «Повторить»."},
    {kTimedOut, "Сервер не ответил вовремя. Проверьте интернет и нажмите «Повторить»."},
    {kBrokeOff, "Связь с сервером оборвалась. Проверьте интернет и нажмите «Повторить»."},
    {kCertificate, "Сертификат сервера не прошёл проверку. Проверьте дату и время на компьютере, затем попробуйте "
                   "другую сеть."},
    {kNoSpace, "На диске не хватает места. Освободите место или выберите другую папку в настройках."},
    {kNoAccess, "Нет доступа к папке игры. Выберите другую папку в настройках."},
    {kMissing, "Файл или папка не найдены. Нажмите «Повторить»; если не поможет — «Скачать всё заново» в настройках."},
    {kReadOnly, "Диск доступен только для чтения. Выберите другую папку в настройках."},
    {kHeld, "Файл занят другой программой. Закройте игру и антивирус, если он держит файл, и нажмите «Повторить»."},
});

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

std::string adviceText(ErrorKind kind, int code, CodeSystem system, int64_t needBytes) {
    const std::string_view cause = causeText(kind, code, system);
    if (cause.empty()) return {};
    if (cause == kNoSpace && needBytes > 0) {
        // Whole MiB, rounded up: "около 1 МБ" rather than "около 0 МБ".
        const int64_t mib = (needBytes + 1024 * 1024 - 1) / (1024 * 1024);
        return fmt::format("На диске не хватает места (нужно ещё около {}\u00a0МБ). {}", mib, kOtherFolder);
    }
    for (const auto& [c, advice] : kAdvice)
        if (c == cause) return std::string(advice);
    return {};
}

namespace {

bool pathStart(std::string_view text, size_t at) {
    const char c = text[at];
    if (c == '/' || c == '\\') return true;
    // "C:\…", "C:/…"
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter && at + 2 < text.size() && text[at + 1] == ':' && (text[at + 2] == '\\' || text[at + 2] == '/');
}

}  // namespace

std::string withoutPaths(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Only at the start of a word: "1/2" or "МБ/с" are no paths.
        const bool wordStart = i == 0 || text[i - 1] == ' ' || text[i - 1] == '(' || text[i - 1] == '\'' ||
                               text[i - 1] == '"' || text.substr(0, i).ends_with("«");
        size_t from = std::string_view::npos;
        if (wordStart && (text.substr(i).starts_with("http://") || text.substr(i).starts_with("https://")))
            from = text.find("//", i) + 2;
        else if (wordStart && pathStart(text, i))
            from = i;
        if (from == std::string_view::npos) {
            out += text[i++];
            continue;
        }
        // The path runs to the next space, or to a colon and space ("…/x.part: нет места") or a
        // closing mark.
        size_t end = from;
        while (end < text.size() && text[end] != ' ' && text[end] != '"' && text[end] != '\'' && text[end] != ')' &&
               !text.substr(end).starts_with("»") && !(text[end] == ':' && end + 1 < text.size() && text[end + 1] == ' '))
            ++end;
        // A path that ends at the end of a sentence keeps its full stop outside.
        size_t last = end;
        while (last > from && (text[last - 1] == '.' || text[last - 1] == ',')) --last;
        std::string_view path = text.substr(from, last - from);
        while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
        const size_t slash = path.find_last_of("/\\");
        std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        // A query or a fragment of an address says nothing to the player.
        name = name.substr(0, name.find_first_of("?#"));
        out += name.empty() ? std::string_view("…") : name;
        out += text.substr(last, end - last);
        i = end;
    }
    return out;
}

std::string playerCause(const Error& e, CodeSystem system) {
    // The chain's kind and code are those of its innermost failure (a wrap keeps them).
    for (const Error* at = &e; at; at = at->cause())
        if (std::string advice = adviceText(at->kind(), at->code(), system, e.roomNeeded()); !advice.empty())
            return advice;
    return withoutPaths(e.text());
}

bool noRoom(const Error& e, CodeSystem system) {
    for (const Error* at = &e; at; at = at->cause())
        if (causeText(at->kind(), at->code(), system) == kNoSpace) return true;
    return false;
}

std::string_view operationText(std::string_view op) {
    for (const auto& [en, ru] : kOperations)
        if (en == op) return ru;
    return op;
}

}  // namespace core
