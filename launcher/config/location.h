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
    std::string Kind;      // "user" or "portable": which candidate Root is
    std::string Root;      // the data folder in use, or proposed while Chosen is false
    std::string User;      // the per-user candidate
    std::string Portable;  // the candidate beside the executable
    bool Chosen = false;   // a data folder exists or has been picked

    // Portable for exactly "portable", User for any other text.
    const std::string& RootFor(std::string_view kind) const { return kind == "portable" ? Portable : User; }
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
    bool KeepOpen = false;
    int64_t WindowX = -1;  // negative: no saved position
    int64_t WindowY = -1;
    int64_t WindowW = 620;
    int64_t WindowH = 560;

    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("username", &Settings::Username), field("accessToken", &Settings::AccessToken),
                          field("clientToken", &Settings::ClientToken), field("uuid", &Settings::UUID),
                          field("memoryMb", &Settings::MemoryMB),     field("keepOpen", &Settings::KeepOpen),
                          field("windowX", &Settings::WindowX),       field("windowY", &Settings::WindowY),
                          field("windowW", &Settings::WindowW),       field("windowH", &Settings::WindowH)};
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

// Writes the whole file (tokens sealed, two-space indentation, owner-only bits) in one write.
core::Result<void> SaveSettings(const std::string& path, const Settings& s);

}  // namespace config
