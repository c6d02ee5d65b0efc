// The Russian causes of the HTTP library's and the system's failures, for both systems' codes.
#include <gtest/gtest.h>

#include <string>

#include "launcher/core/cause.h"
#include "launcher/core/error.h"
#include "launcher/core/fs.h"
#include "launcher/core/words.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>
#else
#include <curl/curl.h>

#include <cerrno>
#endif

namespace {

using core::CodeSystem;
using core::ErrorKind;

// The expected wordings are spelled out here instead of being taken from core, so a changed phrase
// in the table under test fails these tests until both sides agree.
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

// One expected lookup. Kind, code and system form the key together, because a number alone says
// nothing: 28 is a timeout for Network on Posix, a full disk for System on Posix, and has no cause
// for System on Windows.
struct causeCase {
    ErrorKind kind;
    int code;
    // Passing the system as data, not taking it from the build, lets a Linux run check the Windows
    // rows and the other way round.
    CodeSystem system;
    std::string_view cause;  // empty: no row, the library's text stays
};

// The numbers as each system's headers give them (checked below on the system that has them).
constexpr causeCase kCases[] = {
    // curl on Linux: the failures the player meets, and a code without a row.
    {ErrorKind::Network, 7, CodeSystem::Posix, kNoConnection},    // CURLE_COULDNT_CONNECT
    {ErrorKind::Network, 6, CodeSystem::Posix, kNameNotFound},    // CURLE_COULDNT_RESOLVE_HOST
    {ErrorKind::Network, 28, CodeSystem::Posix, kTimedOut},       // CURLE_OPERATION_TIMEDOUT
    {ErrorKind::Network, 18, CodeSystem::Posix, kBrokeOff},       // CURLE_PARTIAL_FILE
    {ErrorKind::Network, 56, CodeSystem::Posix, kBrokeOff},       // CURLE_RECV_ERROR
    {ErrorKind::Network, 52, CodeSystem::Posix, kBrokeOff},       // CURLE_GOT_NOTHING
    {ErrorKind::Network, 60, CodeSystem::Posix, kCertificate},    // CURLE_PEER_FAILED_VERIFICATION
    {ErrorKind::Network, 35, CodeSystem::Posix, kCertificate},    // CURLE_SSL_CONNECT_ERROR
    {ErrorKind::Network, 3, CodeSystem::Posix, {}},               // CURLE_URL_MALFORMAT
    {ErrorKind::Network, 0, CodeSystem::Posix, {}},               // the launcher's own failure
    // errno on Linux; a curl code's number read as errno means something else.
    {ErrorKind::System, 28, CodeSystem::Posix, kNoSpace},         // ENOSPC (CURLE_OPERATION_TIMEDOUT as curl)
    {ErrorKind::System, 122, CodeSystem::Posix, kNoSpace},        // EDQUOT
    {ErrorKind::System, 13, CodeSystem::Posix, kNoAccess},        // EACCES
    {ErrorKind::System, 1, CodeSystem::Posix, kNoAccess},         // EPERM
    {ErrorKind::System, 2, CodeSystem::Posix, kMissing},          // ENOENT
    {ErrorKind::System, 20, CodeSystem::Posix, kMissing},         // ENOTDIR
    {ErrorKind::System, 30, CodeSystem::Posix, kReadOnly},        // EROFS
    {ErrorKind::System, 26, CodeSystem::Posix, kHeld},            // ETXTBSY
    {ErrorKind::System, 7, CodeSystem::Posix, {}},                // E2BIG (CURLE_COULDNT_CONNECT as curl)
    {ErrorKind::NotStarted, 2, CodeSystem::Posix, kMissing},      // a program that is not there
    {ErrorKind::NotStarted, 13, CodeSystem::Posix, kNoAccess},    // a program that may not be run
    // Kinds without a system's code have no cause from the table whatever the number.
    {ErrorKind::Damaged, 28, CodeSystem::Posix, {}},
    {ErrorKind::Other, 2, CodeSystem::Windows, {}},
    {ErrorKind::Refused, 5, CodeSystem::Windows, {}},
    // WinHTTP on Windows.
    {ErrorKind::Network, 12029, CodeSystem::Windows, kNoConnection},  // ERROR_WINHTTP_CANNOT_CONNECT
    {ErrorKind::Network, 12007, CodeSystem::Windows, kNameNotFound},  // ERROR_WINHTTP_NAME_NOT_RESOLVED
    {ErrorKind::Network, 12002, CodeSystem::Windows, kTimedOut},      // ERROR_WINHTTP_TIMEOUT
    {ErrorKind::Network, 12030, CodeSystem::Windows, kBrokeOff},      // ERROR_WINHTTP_CONNECTION_ERROR
    {ErrorKind::Network, 12175, CodeSystem::Windows, kCertificate},   // ERROR_WINHTTP_SECURE_FAILURE
    {ErrorKind::Network, 12157, CodeSystem::Windows, kCertificate},   // ERROR_WINHTTP_SECURE_CHANNEL_ERROR
    {ErrorKind::Network, 12045, CodeSystem::Windows, kCertificate},   // ERROR_WINHTTP_SECURE_INVALID_CA
    {ErrorKind::Network, 12038, CodeSystem::Windows, kCertificate},   // ERROR_WINHTTP_SECURE_CERT_CN_INVALID
    {ErrorKind::Network, 10060, CodeSystem::Windows, kTimedOut},      // WSAETIMEDOUT
    {ErrorKind::Network, 12006, CodeSystem::Windows, {}},             // ERROR_WINHTTP_UNRECOGNIZED_SCHEME
    {ErrorKind::Network, 7, CodeSystem::Windows, {}},                 // curl's number means nothing here
    // Win32 on Windows.
    {ErrorKind::System, 112, CodeSystem::Windows, kNoSpace},      // ERROR_DISK_FULL
    {ErrorKind::System, 39, CodeSystem::Windows, kNoSpace},       // ERROR_HANDLE_DISK_FULL
    {ErrorKind::System, 5, CodeSystem::Windows, kNoAccess},       // ERROR_ACCESS_DENIED
    {ErrorKind::System, 2, CodeSystem::Windows, kMissing},        // ERROR_FILE_NOT_FOUND
    {ErrorKind::System, 3, CodeSystem::Windows, kMissing},        // ERROR_PATH_NOT_FOUND
    {ErrorKind::System, 19, CodeSystem::Windows, kReadOnly},      // ERROR_WRITE_PROTECT
    {ErrorKind::System, 32, CodeSystem::Windows, kHeld},          // ERROR_SHARING_VIOLATION
    {ErrorKind::System, 33, CodeSystem::Windows, kHeld},          // ERROR_LOCK_VIOLATION
    {ErrorKind::System, 1224, CodeSystem::Windows, kHeld},        // ERROR_USER_MAPPED_FILE
    {ErrorKind::System, 28, CodeSystem::Windows, {}},             // ERROR_OUT_OF_PAPER, not ENOSPC
    {ErrorKind::NotStarted, 2, CodeSystem::Windows, kMissing},
};

#ifdef _WIN32
// These asserts tie the bare numbers to the Windows headers, so a wrong number stops the build
// instead of letting a row test a code that cannot occur. Some codes listed here, such as
// WSAECONNRESET and WSAECONNREFUSED, have no row in kCases.
static_assert(ERROR_WINHTTP_CANNOT_CONNECT == 12029 && ERROR_WINHTTP_NAME_NOT_RESOLVED == 12007 &&
              ERROR_WINHTTP_TIMEOUT == 12002 && ERROR_WINHTTP_CONNECTION_ERROR == 12030 &&
              ERROR_WINHTTP_SECURE_FAILURE == 12175 && ERROR_WINHTTP_SECURE_INVALID_CA == 12045 &&
              ERROR_WINHTTP_SECURE_CHANNEL_ERROR == 12157 &&
              ERROR_WINHTTP_SECURE_CERT_CN_INVALID == 12038 && ERROR_WINHTTP_SECURE_CERT_DATE_INVALID == 12037 &&
              ERROR_WINHTTP_SECURE_INVALID_CERT == 12169 && ERROR_WINHTTP_SECURE_CERT_REVOKED == 12170 &&
              ERROR_WINHTTP_SECURE_CERT_REV_FAILED == 12057 && ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE == 12179 &&
              ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED == 12044 && ERROR_WINHTTP_INVALID_SERVER_RESPONSE == 12152 &&
              ERROR_WINHTTP_UNRECOGNIZED_SCHEME == 12006 && WSAETIMEDOUT == 10060 && WSAECONNRESET == 10054 &&
              WSAECONNREFUSED == 10061);
// ERROR_OUT_OF_PAPER is pinned to 28 because its row in kCases expects no cause: the same number
// is ENOSPC on Linux, and a lookup that ignored the system would report a full disk.
static_assert(ERROR_DISK_FULL == 112 && ERROR_HANDLE_DISK_FULL == 39 && ERROR_ACCESS_DENIED == 5 &&
              ERROR_FILE_NOT_FOUND == 2 && ERROR_PATH_NOT_FOUND == 3 && ERROR_WRITE_PROTECT == 19 &&
              ERROR_SHARING_VIOLATION == 32 && ERROR_LOCK_VIOLATION == 33 && ERROR_USER_MAPPED_FILE == 1224 &&
              ERROR_OUT_OF_PAPER == 28 && ERROR_INVALID_DRIVE == 15 && ERROR_BAD_NETPATH == 53);
#else
// The same check for curl. Its numbers overlap with errno: 7 is a refused connection here and
// E2BIG below, which is why both readings of 7 have a row.
static_assert(CURLE_COULDNT_CONNECT == 7 && CURLE_COULDNT_RESOLVE_HOST == 6 && CURLE_COULDNT_RESOLVE_PROXY == 5 &&
              CURLE_OPERATION_TIMEDOUT == 28 && CURLE_PARTIAL_FILE == 18 && CURLE_RECV_ERROR == 56 &&
              CURLE_SEND_ERROR == 55 && CURLE_GOT_NOTHING == 52 && CURLE_PEER_FAILED_VERIFICATION == 60 &&
              CURLE_SSL_CONNECT_ERROR == 35 && CURLE_SSL_CERTPROBLEM == 58 && CURLE_SSL_CACERT_BADFILE == 77 &&
              CURLE_SSL_ISSUER_ERROR == 83 && CURLE_SSL_PINNEDPUBKEYNOTMATCH == 90 && CURLE_HTTP2 == 16 &&
              CURLE_HTTP2_STREAM == 92 && CURLE_URL_MALFORMAT == 3);
// errno numbers are not the same on every POSIX system. EDQUOT, for one, is 122 on Linux but
// differs on macOS, so a build on such a system stops here.
static_assert(ENOSPC == 28 && EDQUOT == 122 && EACCES == 13 && EPERM == 1 && ENOENT == 2 && ENOTDIR == 20 &&
              EROFS == 30 && ETXTBSY == 26 && E2BIG == 7);
#endif

// EXPECT keeps the loop going after a wrong row, so one run reports all mismatches. The message
// prints the full key, since the cause alone would not tell which of several rows with the same
// wording failed.
TEST(Cause, TableTellsEachKindAndCodeOfBothSystems) {
    for (const causeCase& c : kCases)
        EXPECT_EQ(core::causeText(c.kind, c.code, c.system), c.cause)
            << "kind " << static_cast<int>(c.kind) << " code " << c.code << " on "
            << (c.system == CodeSystem::Windows ? "Windows" : "Linux");
}

// Follows one network failure from the library through a caller's prefix to the log. fromLibrary
// takes no system here, so the code has to be one that the running system's own library uses.
TEST(Cause, LibraryFailureReadsInRussianAndKeepsItsOwnTextForTheLog) {
#ifdef _WIN32
    // WinHTTP's number for a failed connection; curl's 7 has no row for Windows and would leave
    // the English text in place.
    const int refused = 12029;
#else
    const int refused = 7;
#endif
    // The English sentence is passed along with the code. As the code has a row, the Russian cause
    // becomes the text and the sentence moves to the detail.
    core::Error e = core::Error::fromLibrary(ErrorKind::Network, refused, "Failed to connect to 127.0.0.1 port 1");
    EXPECT_EQ(e.text(), kNoConnection);
    EXPECT_EQ(e.code(), refused);
    EXPECT_EQ(e.detail(), "Failed to connect to 127.0.0.1 port 1");
    // The prefixes of the callers stay; the log file reads the library's text beside the cause.
    core::Error wrapped = core::Error::wrap("нет связи с сервером авторизации", std::move(e));
    // wrap puts the prefix and a colon in front of the inner text. The English detail stays out of
    // it, so what the player reads remains wholly Russian.
    EXPECT_EQ(wrapped.text(), "нет связи с сервером авторизации: нет связи с сервером");
    // The detail comes once, in brackets at the very end, after the prefix and the cause, even
    // though it was attached to the inner error before wrapping.
    EXPECT_EQ(wrapped.logText(),
              "нет связи с сервером авторизации: нет связи с сервером (Failed to connect to 127.0.0.1 port 1)");
    // The kind belongs to the wrapped error and survives the prefix, so code further up can still
    // tell a network failure from others.
    EXPECT_EQ(wrapped.kind(), ErrorKind::Network);

    // Without a row the library's own words are the text, and there is nothing more for the log.
    core::Error unknown = core::Error::fromLibrary(ErrorKind::Network, 99999, "something odd");
    // 99999 matches no row, so the library's sentence is promoted to the text instead of leaving
    // the player with an empty message.
    EXPECT_EQ(unknown.text(), "something odd");
    // The log text equals the plain text here: repeating the same words in brackets would add
    // nothing.
    EXPECT_EQ(unknown.logText(), "something odd");
}

// The same path for a failed system call, where the text also has to say which operation failed
// and on which file.
TEST(Cause, SystemFailureNamesTheOperationAndTheFileInRussian) {
#ifdef _WIN32
    // On Windows the code given to fromErrno is a Win32 one. The C library's ENOSPC is 28 there,
    // which the table reads as a code without a cause.
    const int noSpace = 112;
#else
    const int noSpace = ENOSPC;
#endif
    // The path mixes Cyrillic letters and a space, so any quoting or re-encoding on its way into
    // the message would show.
    core::Error e = core::Error::fromErrno("write", "/игры/с пробелом/libjvm.so", noSpace);
    // The operation is given as the English word "write" and comes out as "запись"; then follow
    // the path unchanged, a colon and the cause.
    EXPECT_EQ(e.text(), "запись /игры/с пробелом/libjvm.so: нет места на диске");
    // Compared with errnoText and not with a literal, because the system's own wording depends on
    // the platform and its language.
    EXPECT_EQ(e.detail(), core::errnoText(noSpace));
    EXPECT_EQ(e.kind(), ErrorKind::System);
    EXPECT_EQ(e.code(), noSpace);
    // Kind changes keep what the log needs.
    core::Error notStarted = e.withKind(ErrorKind::NotStarted);
    // withKind hands back a new error and must leave e intact, since e is read again here for the
    // comparison. NotStarted has its own rows in the table, yet the text made earlier is kept.
    EXPECT_EQ(notStarted.text(), e.text());
    EXPECT_EQ(notStarted.detail(), e.detail());
}

// A real missing file, through the launcher's own file calls on the system at hand.
TEST(Cause, MissingFileReadsInRussian) {
    // The folder is missing as well as the file. Windows then reports ERROR_PATH_NOT_FOUND, not
    // ERROR_FILE_NOT_FOUND, while Linux gives ENOENT for both; the table turns each of them into
    // the same cause.
    auto r = core::readFile(std::string("нет такой папки/и файла.txt"));
    ASSERT_FALSE(r);
    // Searched for and not compared whole, because the operation and the path stand around the
    // cause.
    EXPECT_NE(r.error().text().find(kMissing), std::string::npos) << r.error().text();
    // "No such" begins the usual English text for ENOENT. Finding it here would mean that the
    // system's words had leaked into what the player reads.
    EXPECT_EQ(r.error().text().find("No such"), std::string::npos) << r.error().text();
    EXPECT_EQ(r.error().kind(), ErrorKind::System);
    EXPECT_FALSE(r.error().logText() == r.error().text()) << "the system's own words go to the log";
}

}  // namespace

namespace {

// Russian picks the noun form by the last digits: 1 takes the first form, 2 to 4 the second, the
// rest the third, but 11 to 14 take the third as well. So 101 gives "файл" and 111 gives "файлов",
// and a rule looking at the last digit alone would fail on 11, 12, 14, 111 and 112.
TEST(Words, CountsAgreeWithTheirNumbers) {
    const struct {
        int64_t n;
        const char* text;
    } cases[] = {
        {0, "0 файлов"},   {1, "1 файл"},     {2, "2 файла"},     {4, "4 файла"},     {5, "5 файлов"},
        {11, "11 файлов"}, {12, "12 файлов"}, {14, "14 файлов"},  {21, "21 файл"},    {22, "22 файла"},
        {25, "25 файлов"}, {101, "101 файл"}, {111, "111 файлов"}, {112, "112 файлов"}, {1002, "1002 файла"},
    };
    // The forms are passed in the order one, few, many; swapping two of them still compiles, as
    // all three are plain strings.
    for (const auto& c : cases) EXPECT_EQ(core::counted(c.n, "файл", "файла", "файлов"), c.text) << c.n;
}

}  // namespace

// Every row of the table has its advice, from a capital letter and ending a sentence; a code
// without a row has none.
TEST(Advice, EveryCauseRowSaysWhatToDo) {
    // Walks the same table as the cause test, so a row added there with a cause must also have
    // advice before this test passes.
    for (const auto& c : kCases) {
        const std::string advice = core::adviceText(c.kind, c.code, c.system);
        // The absence must match on both sides: a code without a cause gives an empty advice, not
        // a general phrase.
        if (c.cause.empty()) {
            EXPECT_EQ(advice, "") << c.code;
            continue;
        }
        // ASSERT stops at the first row without advice, since the checks below would fail on an
        // empty string anyway. They compare first letters as strings because a Cyrillic letter
        // takes two bytes in UTF-8 and does not fit one char.
        ASSERT_FALSE(advice.empty()) << c.cause;
        // The advice begins with the cause itself, from a capital letter: "Нет связи с сервером. …"
        EXPECT_TRUE(advice.starts_with("Н") || advice.starts_with("А") || advice.starts_with("С") ||
                    advice.starts_with("Ф") || advice.starts_with("Д"))
            << advice;
        EXPECT_TRUE(advice.ends_with(".")) << advice;
        // Advice is fixed wording for the player, so a slash would hint that a path or an address
        // had slipped in.
        EXPECT_EQ(advice.find('/'), std::string::npos) << advice;
    }
    EXPECT_EQ(core::adviceText(ErrorKind::System, 28, CodeSystem::Posix),
              "На диске не хватает места. Освободите место или выберите другую папку в настройках.");
    // The optional fourth argument is the number of bytes still needed. 300 * 1024 * 1024 + 1 is
    // one byte over 300 MB and must show as 301: rounding down would have the player free too
    // little. The space before the unit is a no-break one.
    EXPECT_EQ(core::adviceText(ErrorKind::System, 112, CodeSystem::Windows, 300 * 1024 * 1024 + 1),
              "На диске не хватает места (нужно ещё около 301\u00a0МБ). Освободите место или выберите другую папку в "
              "настройках.");
    EXPECT_EQ(core::adviceText(ErrorKind::System, 30, CodeSystem::Posix),
              "Диск доступен только для чтения. Выберите другую папку в настройках.");
}

// Covers the shortening of paths and addresses inside a sentence: what remains is the last part of
// the name, while the words and punctuation around it stay.
TEST(Advice, PathsAndAddressesAreCutToTheirNames) {
    struct Case {
        const char* text;
        const char* shown;
    };
    // The rows vary what ends a path: a colon, a space, a closing bracket, a guillemet or a full
    // stop. The query "?x=1" goes together with the address, leaving "1.21.1.json". In "1/2" and
    // "МБ/с" the slash stands inside a word, and those must come through untouched.
    const Case cases[] = {
        {"не удалось скачать Java: запись /home/игрок/.local/share/MC.Ferrowyn/runtime/OpenJDK17U-jre.tar.gz.part: нет "
         "места на диске",
         "не удалось скачать Java: запись OpenJDK17U-jre.tar.gz.part: нет места на диске"},
        {"открытие C:\\Users\\Игрок\\AppData\\Local\\MC.Ferrowyn\\game\\options.txt: нет доступа",
         "открытие options.txt: нет доступа"},
        {"https://meta.example.com/v1/packages/abc/1.21.1.json?x=1: ответ 404", "1.21.1.json: ответ 404"},
        {"не удалось скачать файлы (http://127.0.0.1:48410/files/a.jar)", "не удалось скачать файлы (a.jar)"},
        {"переименование /a/b.part /a/b: файл занят другой программой", "переименование b.part b: файл занят другой программой"},
        {"путь «/srv/x/y»", "путь «y»"},
        {"в папке /tmp/mods.", "в папке mods."},
        // No paths: amounts and speeds stay.
        {"1/2 файлов · 2,1 МБ/с", "1/2 файлов · 2,1 МБ/с"},
        {"сервер авторизации ответил 502", "сервер авторизации ответил 502"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::withoutPaths(c.text), c.shown) << c.text;
}

TEST(Advice, TheFooterTellsTheAdviceOfTheInnermostFailureElseTheTextWithoutPaths) {
#ifndef _WIN32
    // Linux only, because ENOSPC from the C headers is a code with a row there, while the same
    // name on Windows has a number without one.
    const core::Error full = core::Error::wrap(
        "не удалось скачать Java",
        core::Error::fromErrno("write", "/home/игрок/.local/share/MC.Ferrowyn/runtime/OpenJDK17U.tar.gz.part", ENOSPC));
    // The advice replaces the whole message: neither the outer "не удалось скачать Java" nor the
    // file name is left, though the code was set on the inner error.
    EXPECT_EQ(core::playerCause(full), "На диске не хватает места. Освободите место или выберите другую папку в настройках.");
#endif
    // Damaged carries no system code and so has no advice. That sends playerCause to its second
    // choice, the full text with "/data/game/versions/1.21.1.json" cut to "1.21.1.json".
    const core::Error plain = core::Error::wrap("не удалось прочитать /data/game/versions/1.21.1.json",
                                                core::Error("файл повреждён", ErrorKind::Damaged));
    EXPECT_EQ(core::playerCause(plain), "не удалось прочитать 1.21.1.json: файл повреждён");
}
