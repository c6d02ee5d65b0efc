// The game's command line: the launcher's fixed Java options, the arguments that the vanilla and
// the NeoForge descriptions prescribe with their placeholders filled in, the main class and the
// arguments that join the project's server at once; and the text of the diagnostic copy.
//
// Paths and separators come from a platform descriptor, so the Windows form is proven on every
// build; the launch itself uses the descriptor of the system it runs on.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/config/location.h"
#include "launcher/core/codepage.h"
#include "launcher/core/error.h"
#include "launcher/core/json.h"
#include "launcher/minecraft/version.h"

namespace launch {

// Stands in the diagnostic copy wherever the access token would appear.
inline constexpr std::string_view kTokenMask = "********";

// The 17 placeholder keys with their values, in table order.
using Placeholders = std::vector<std::pair<std::string, std::string>>;

// The table for one launch: the player from `settings`, the folders from `paths` as they are, the
// game version and the project from the published configuration, the asset index of `vanilla`,
// the natives folder (Versions/V/natives) and the class-path separator of `platform`.
Placeholders placeholders(const config::Paths& paths, const config::Settings& settings,
                          const minecraft::versionJSON& vanilla, const std::string& classPath,
                          const minecraft::Platform& platform = minecraft::nativePlatform);

// The plain strings of one argument list of a description, in order, each rewritten with `table`
// in one pass from left to right (text put in is not scanned again; unknown placeholders stay).
// Anything that is not a plain string (a conditional entry with rules) is dropped unevaluated.
std::vector<std::string> plainArguments(const std::vector<core::json::Value>& list, const Placeholders& table);

// The class path: the existing library jars of the NeoForge description, then of the vanilla one
// (each path once, the first occurrence wins), then the vanilla client jar, joined with the
// platform's class-path separator.
std::string classPath(const config::Paths& paths, const minecraft::versionJSON& vanilla,
                      const minecraft::versionJSON& neoforge,
                      const minecraft::Platform& platform = minecraft::nativePlatform);

// The game's window options of `settings`: "--fullscreen" when asked, then "--width W --height H"
// when both sizes are set (above 0); none else. They go after the descriptions' game arguments and
// before the two that join the server.
std::vector<std::string> gameWindowArguments(const config::Settings& settings);

// The whole argument list (the Java executable not included); creates the natives folder (failure
// ignored). Never fails: missing values give empty texts.
std::vector<std::string> commandLine(const config::Paths& paths, const config::Settings& settings,
                                     const minecraft::versionJSON& vanilla, const minecraft::versionJSON& neoforge,
                                     const minecraft::Platform& platform = minecraft::nativePlatform);

// The text of "last-launch.txt": java then every argument, one per line, LF-terminated, with the
// access token replaced by kTokenMask wherever it occurs (also inside longer arguments; an empty
// token masks nothing). The argument that follows "--accessToken" is masked whole as well, so a
// token that changed between building the command and writing the copy is not written either.
std::string launchCommandText(const std::string& java, const std::vector<std::string>& args,
                              const std::string& accessToken);

// The arguments in the Java launcher's argument-file form ("java @FILE"): every argument on a line
// of its own inside double quotes, with backslashes and quotes escaped by a backslash and line
// feeds, carriage returns, tabs and form feeds written as \n, \r, \t and \f, so that nothing in an
// argument (an empty one, a "#", a leading "@", a line break) reads as anything but its own text.
std::string argFileText(std::span<const std::string> args);

// How the system's argument files hold text: the conversion of a UTF-8 text and the readable form
// of a path (core::toSystemText and core::systemReadablePath on the running system).
struct SystemEncoding {
    std::function<core::SystemText(std::string_view)> encode = core::toSystemText;
    std::function<core::Result<std::string>(const std::string&)> readablePath = core::systemReadablePath;
};

// The arguments as the bytes the system's argument file holds, each converted on its own (so a
// character that has no form of its own becomes the default character inside its argument, never
// a quote or a separator of another). Where the encoding cannot hold the data folder `root`, every
// path under it is given through the folder's readable (short) form; a folder without one fails
// with that error, before any game starts.
core::Result<std::vector<std::string>> systemArguments(std::span<const std::string> args, const std::string& root,
                                                       const SystemEncoding& encoding = {});

// Whether the player's profile name reaches the game as it is: the game gets it through the
// argument file, in the system's encoding, and a name that encoding cannot hold exactly (Cyrillic
// under the Western code page 1252) would arrive as question marks, which the server's join check
// refuses. Refused, with the player's way out, before any game starts.
core::Result<void> checkProfileName(std::string_view name, const SystemEncoding& encoding = {});

// The game's arguments in a file of their own, so that the access token is not on the process's
// command line (which every local user can read) and the command line stays short. The file is
// made anew in the data folder, readable and writable by the launcher's user alone, and removed
// when the object goes or remove() is called, whichever comes first.
class ArgFile {
public:
    // Writes `args` to a new file with a fresh name in `folder` (the data folder), in the encoding
    // the Java launcher reads argument files in on this system (systemArguments, with `folder` as
    // the root). Never opens or replaces a file that is there.
    static core::Result<std::shared_ptr<ArgFile>> create(const std::string& folder, std::span<const std::string> args);

    ~ArgFile();
    ArgFile(const ArgFile&) = delete;
    ArgFile& operator=(const ArgFile&) = delete;

    const std::string& path() const noexcept { return path_; }
    // The argument that makes the Java launcher read the file: "@" and the path, in the form Java
    // can open on this system.
    std::string argument() const { return "@" + readablePath_; }
    // Removes the file; calls after the first do nothing. Any thread may call it.
    void remove() noexcept;

private:
    ArgFile(std::string path, std::string readablePath) : path_(std::move(path)), readablePath_(std::move(readablePath)) {}
    std::string path_;
    std::string readablePath_;
    std::once_flag removed_;
};

// True for the names ArgFile gives its files ("launch-", 16 hexadecimal digits, ".args").
bool isArgFileName(std::string_view name);

// Removes the argument files left in `folder` by a launcher that ended before its game had read
// them. Failures are ignored.
void removeLeftoverArgFiles(const std::string& folder);

namespace detail {
// The system part of ArgFile::create: makes `path` only when nothing is there (false, and nothing
// written, when the name is taken), for the launcher's user alone, and writes the bytes of `text`
// as they are. A file it could not write completely is removed.
core::Result<bool> writeNewArgFile(const std::string& path, std::string_view text);
}  // namespace detail

}  // namespace launch
