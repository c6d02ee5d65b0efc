// Handing an address to the player's web browser.
#pragma once

#include <string>

#include "launcher/core/error.h"

namespace app {

// Starts the system's handler for web addresses with `url` as its one argument and does not wait
// for it. Only http and https addresses are handed over.
core::Result<void> openURL(const std::string& url);

}  // namespace app
