// Text for programs that read their command line and files in the system's own encoding rather
// than in UTF-8: on Windows, Java takes its arguments and reads its argument files in the system's
// ANSI code page (it has no UTF-8 manifest, whatever the launcher's says); on Linux it reads the
// bytes as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "launcher/core/error.h"

namespace core {

// A text in the system's encoding.
struct SystemText {
    std::string bytes;
    // Every character has its own form: nothing was replaced by a look-alike or by the code page's
    // default character.
    bool exact = true;
};

// The number of the code page SystemText is in: the system's ANSI code page on Windows (the one a
// program without a UTF-8 manifest gets), 65001 (UTF-8) on Linux.
unsigned systemCodePage();

// `utf8` in the system's encoding. On Windows a character the code page lacks becomes the code
// page's default character ("?"), never a look-alike: a full-width quote stays no quote.
SystemText toSystemText(std::string_view utf8);

// `path` in a form that a program reading the system's encoding opens as the same file: the path
// itself when the encoding holds it, else its short 8.3 form when the volume gives the path one
// that the encoding holds. Otherwise fails (Refused) with a message that names the folder and
// suggests the folder beside the launcher. The path must exist for its short form to be found.
Result<std::string> systemReadablePath(const std::string& path);

// The failure of systemReadablePath for `path`.
Error unreadablePathError(std::string_view path);

// The longest data folder, in characters, that Java can be given: the game runs in a folder under
// it and is given paths a few folders deeper, which must stay short of the system's limit (260 on
// Windows, where Java's working folder cannot be longer); none on Linux.
std::size_t longestJavaFolder();

// Whether Java can be given the folder `path` (which must exist) and what the launcher puts under
// it: the folder has a form in the system's encoding (see systemReadablePath) and is no longer
// than longestJavaFolder. Refused, with the reason, otherwise.
Result<void> checkJavaFolder(const std::string& path);

}  // namespace core
