// Where the launcher keeps its data: the per-user folder or the folder beside the executable, the
// layout below it, and the player's settings file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "launcher/core/error.h"
#include "launcher/core/json.h"

namespace config {

// The install-location choice.
struct Location {
    std::string Kind;      // "user", "portable" or "custom": which candidate Root is
    std::string Root;      // the data folder in use, or proposed while Chosen is false
    std::string User;      // the per-user candidate
    std::string Portable;  // the candidate beside the executable
    bool Chosen = false;   // a data folder exists or has been picked
    std::string Custom;    // the data folder in a folder the player picked, as remembered; or empty
    std::string Missing;   // the remembered data folder when it has gone (a removed disk); or empty
    // Why the folder found at start cannot be used (one that cannot be made or written); the player
    // chooses again, with this reason shown. Empty otherwise.
    std::string Problem;

    // Portable for exactly "portable", Custom for exactly "custom", User for any other text.
    const std::string& RootFor(std::string_view kind) const {
        return kind == "portable" ? Portable : kind == "custom" ? Custom : User;
    }
};

// The per-user candidate: LOCALAPPDATA when set and not empty, else XDG_DATA_HOME, else
// ~/.local/share; then the project's name below it.
core::Result<std::string> userRoot();
// The folder of the running executable, then the project's name below it.
core::Result<std::string> portableRoot();
// The per-user folder the user candidate lies in: "LOCALAPPDATA" when set and not empty, otherwise
// the system's per-user folder for local data.
core::Result<std::string> userBase();

// Finds both candidates and decides which one is in use; creates nothing.
core::Result<Location> DetectLocation();
// The decision alone: the portable folder wins when it exists, else an existing user folder; with
// neither, the user candidate is proposed and Chosen is false.
Location decideLocation(std::string user, std::string portable);
// The same with the data folder the player picked (`remembered`, empty for none), which comes
// first: used when it is a folder, else named as Missing with nothing chosen, so that the player
// chooses again.
Location decideLocation(std::string user, std::string portable, std::string remembered);

// The data folder in a folder of the player's own is remembered in one small file beside the
// per-user candidate (projectName followed by ".folder" in userBase), which every start reads
// first. The path it holds, or empty when there is none or it cannot be read.
std::string rememberedRoot();
core::Result<void> rememberRoot(const std::string& root);
// Removes the remembered folder (another place was chosen); nothing there is fine.
core::Result<void> forgetRoot();

// Whether `root` can become the data folder, to be made inside the folder `picked` that holds it:
// `picked` is an existing folder that the launcher can write in, `root` is neither `current` (the
// data folder in use, or empty) nor inside it nor around it, and Java can be given the path on
// this system (its encoding holds it, or the folder has a readable short form).
core::Result<void> checkDataFolder(const std::string& picked, const std::string& root, const std::string& current);

// True when the path exists and is a folder (links followed).
bool isDir(const std::string& path);

// The data-folder layout, all derived from one root.
struct Paths {
    std::string Root;
    std::string Runtime;    // the Java runtime
    std::string Game;       // the game's working folder
    std::string Versions;   // Game/versions
    std::string Libraries;  // Game/libraries
    std::string Assets;     // Game/assets
    std::string Settings;   // settings.json

    // Creates Root, Runtime, Game, Versions, Libraries and Assets in this order (0755, with
    // parents); stops at the first failure and returns it unchanged.
    core::Result<void> EnsureDirs() const;
};

Paths PathsFor(const std::string& root);

inline core::Result<void> EnsureDirs(const Paths& p) { return p.EnsureDirs(); }

// The player's settings; the field order is the key order of settings.json.
struct Settings {
    std::string Username;
    std::string AccessToken;  // empty: signed out
    std::string ClientToken;
    std::string UUID;
    int64_t MemoryMB = 6144;
    bool KeepOpen = false;  // the launcher stays on screen while the game runs
    int64_t WindowX = -1;  // negative: no saved position
    int64_t WindowY = -1;
    int64_t WindowW = 620;
    int64_t WindowH = 560;
    // The game's own window: full screen, and its size in pixels (0 for the game's own choice).
    bool Fullscreen = false;
    int64_t GameWidth = 0;
    int64_t GameHeight = 0;

    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("username", &Settings::Username), field("accessToken", &Settings::AccessToken),
                          field("clientToken", &Settings::ClientToken), field("uuid", &Settings::UUID),
                          field("memoryMb", &Settings::MemoryMB),     field("keepOpen", &Settings::KeepOpen),
                          field("windowX", &Settings::WindowX),       field("windowY", &Settings::WindowY),
                          field("windowW", &Settings::WindowW),       field("windowH", &Settings::WindowH),
                          field("fullscreen", &Settings::Fullscreen), field("gameWidth", &Settings::GameWidth),
                          field("gameHeight", &Settings::GameHeight)};
    }
    bool operator==(const Settings&) const = default;
};

// The largest settings file that is read; the real one is a few hundred bytes.
inline constexpr size_t kMaxSettingsFile = 1 << 20;

// Reads the settings file over the defaults; never fails and never waits. A missing or unreadable
// file gives the defaults; a corrupt one keeps what could be decoded. Anything but a regular file
// of at most kMaxSettingsFile bytes (a FIFO, a folder, a device, a link, a longer file) is damaged:
// it keeps the fields at its start that can be read, and is moved aside to "settings.json.old"
// with one log line. Tokens sealed elsewhere read as empty.
Settings LoadSettings(const std::string& path);
// The same, with `defaultMemoryMiB` for a memory size that the file does not hold (or holds below
// 2048 MiB), and for a file that cannot be read.
Settings LoadSettings(const std::string& path, int64_t defaultMemoryMiB);

// Writes the whole file (tokens sealed, two-space indentation, owner-only bits) in one write.
core::Result<void> SaveSettings(const std::string& path, const Settings& s);

}  // namespace config
