// The preparation pipeline: every installation step in its fixed order, verifying what is there
// and downloading what is missing.
#pragma once

#include <string>

#include "launcher/config/location.h"
#include "launcher/core/error.h"
#include "launcher/core/notifier.h"
#include "launcher/minecraft/version.h"

namespace launch {

// What the launch needs from a finished preparation.
struct Prepared {
    std::string java;                // the Java executable
    minecraft::versionJSON vanilla;  // read again after the loader's installer ran, when it can be
    minecraft::versionJSON neoforge;
};

// Java, the game with its libraries, the assets, the loader, the modpack, the authentication agent
// and the server list, in this order. The first failing step ends it with its own error; a server
// list that cannot be written is only logged. Must never run twice at the same time. With
// `hashAll` (the player's check of the files) nothing is taken for whole by its size or presence:
// the Java runtime and the loader's libraries are read whole (see java::ensureJava and
// neoforge::ensureNeoForge), the modpack trusts no recorded size and time (see pack::syncPack) and
// the authentication agent is checked against its published digest. The game's files, its
// libraries and assets are read whole by every preparation.
core::Result<Prepared> prepare(const config::Paths& paths, const std::string& statePath, core::Notifier& notifier,
                               bool hashAll = false);

}  // namespace launch
