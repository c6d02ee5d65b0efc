// What a failure of the HTTP library or of the system means, told in Russian for the player: one
// table over the error's kind and code, for the codes of either system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/core/error.h"

namespace core {

// Whose codes an error carries: on Linux curl's CURLcode (Network) and errno (System, NotStarted);
// on Windows WinHTTP's and Win32's error codes, one number space for every kind.
enum class CodeSystem { Posix, Windows };

#ifdef _WIN32
inline constexpr CodeSystem kThisSystem = CodeSystem::Windows;
#else
inline constexpr CodeSystem kThisSystem = CodeSystem::Posix;
#endif

// The Russian cause for an error of `kind` with `code`, e.g. "нет места на диске"; empty when the
// table has no row for it (the caller then keeps the library's or system's own text).
std::string_view causeText(ErrorKind kind, int code, CodeSystem system = kThisSystem);

// The Russian name of an operation on a file or a process, as the error texts begin with it
// ("write" → "запись"); an operation the table does not know comes back unchanged.
std::string_view operationText(std::string_view op);

// What the player should do about an error of `kind` with `code`, one or two sentences from a
// capital letter ("На диске не хватает места. Освободите место…"); empty when the table has no
// row for it. For a full disk `needBytes` above 0 tells how much more room is needed.
std::string adviceText(ErrorKind kind, int code, CodeSystem system = kThisSystem, int64_t needBytes = 0);

// The text without paths and addresses: each one is cut to the name of its last part
// ("запись /home/a/runtime/x.tar.gz.part: …" → "запись x.tar.gz.part: …"); the whole of them stays
// in the log.
std::string withoutPaths(std::string_view text);

// What the footer tells of a failure: the advice for its kind where there is one, else its text
// without paths.
std::string playerCause(const Error& e, CodeSystem system = kThisSystem);

// True when the error (or its innermost failure) is a full disk or an exceeded quota.
bool noRoom(const Error& e, CodeSystem system = kThisSystem);

// The account server is out of reach (no answer, a time-out, a failing page): the same words at
// the sign-in and at play, never its address.
inline constexpr std::string_view kAccountServerDown =
    "Сервер авторизации недоступен. Проверьте интернет; если он есть — сервер временно не работает, попробуйте позже.";

}  // namespace core
