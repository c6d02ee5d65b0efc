// The game's multiplayer server list, "servers.dat": the launcher makes sure that it offers the
// project's server, and never touches a list that the player has changed.
#pragma once

#include <string>
#include <string_view>

#include "launcher/core/error.h"
#include "launcher/core/notifier.h"

namespace launch {

// The whole file for one entry named `name` at `address`: uncompressed NBT, big-endian.
std::string serversDat(std::string_view name, std::string_view address);
// The same, named with the project's name.
std::string serversDat(std::string_view address);

// True exactly when `content` is what serversDat builds for the address that it holds itself: a
// list that the launcher wrote and nobody changed since.
bool untouched(std::string_view content);

// Brings "servers.dat" in the game folder up to date: written where there is none or where it is
// the launcher's own for another address; left alone when it is already right or when the player
// changed it. Logs "Сервер HOST:PORT добавлен в список" after a write; returns only write errors.
core::Result<void> writeServersDat(const std::string& gameDir, core::Notifier& notifier);

}  // namespace launch
