// What the player hands to support: one text with the launcher, the system, the settings, the last
// run and its logs, and the system's pieces it needs (the system's own name and version, the
// player's home folder, the clipboard, opening a folder or a file).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "launcher/core/error.h"

namespace app {

// The system's name and version as people name it ("Debian GNU/Linux 12 (bookworm), Linux
// 6.1.0-18-amd64", "Windows 10.0.19045"); support_linux.cpp, support_windows.cpp.
std::string systemName();

// The player's home folder and how the support text writes it instead ("~" on Linux,
// "%USERPROFILE%" on Windows); the path is empty when it is not known.
struct homeFolder {
    std::string path;
    std::string shown;
};
homeFolder playersHome();

// What goes into the text, gathered by the caller.
struct supportFacts {
    std::string product;      // the project's name
    std::string version;      // the launcher's version as a person reads it ("сборка 42 (3e674d2)")
    std::string pack;         // the pack's version and its number of mods, empty when none is installed
    std::string system;       // systemName()
    int64_t systemMemoryMb = 0;
    int64_t memoryMb = 0;     // the memory setting
    std::string java;         // the runtime's version and vendor
    std::string lastEnd;      // how the last run ended, empty when none ran
    std::string causeLine;    // "Причина: …", empty when none
    std::string crashReport;  // its path, empty when none
    std::vector<std::string> crashReportLines;  // its first lines
    std::string jvmError;     // the JVM error file's path, empty when none
    std::vector<std::string> jvmErrorHead;      // its head, up to the blank line after the frame
    std::vector<std::string> mods;              // the names in mods/, those not in the pack marked
    std::string pageLog;      // the page's log as the player sees it
    std::vector<std::string> gameOutput;  // the last lines of game-output.log
    std::vector<std::string> secrets;     // texts that never appear in it (the stored tokens)
    homeFolder home;
};

// The last lines of the game's output that support gets, and the first lines of a crash report.
inline constexpr std::size_t kSupportOutputLines = 200;
inline constexpr std::size_t kSupportReportLines = 150;

// The text, every outside text in it made plain (see core::plainText), the player's home folder
// written as `home.shown`, every known secret masked and every value after a token or password
// option or key ("--accessToken X", "\"accessToken\":\"X\"", "password=X") masked as well. The
// game's last lines that the page's log quotes after a failed start are given once, in the
// game output's part.
std::string supportText(const supportFacts& facts);

// The head of a JVM error file: its lines up to the first blank line after "Problematic frame".
std::vector<std::string> jvmErrorHead(std::string_view text);

}  // namespace app
