// What the launcher itself put into the data folder, which a reinstall takes away; everything else
// there is the player's and stays where it is.
#pragma once

#include <string>
#include <vector>

#include "launcher/config/location.h"
#include "launcher/core/error.h"

namespace app {

// The entries a reinstall removes, as paths relative to the data folder (the system's separator),
// in the order they go. From the game folder: the game's versions (with their natives), libraries
// and assets, the loader installer's profile list, a server list that is exactly the launcher's
// own, and the pack's files as the launcher placed them (pack::placedFiles) with a download of
// theirs left half done beside them. Everything else in the game folder stays: the worlds, the
// options, maps and waypoints, the player's own mods and configuration, logs and crash reports.
// Then the rest of the data folder (the Java runtime, the loader's installer, the agent, the saved
// launch command), apart from the settings, the launcher's own logs and the folder of files the
// pack sync took out of the pack's folders; the pack state goes last, so that a reinstall broken
// off still knows which of the pack's files are the launcher's. Fails only when the data folder cannot
// be listed.
core::Result<std::vector<std::string>> installedEntries(const config::Paths& paths, const std::string& statePath);

}  // namespace app
