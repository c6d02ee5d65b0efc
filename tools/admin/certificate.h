// The certificate a TLS server presents, asked for its last day. Whether the system trusts it is
// for the HTTP client's requests to say; this only reads the date, one file per system.
#pragma once

#include <chrono>
#include <string>

#include "launcher/core/error.h"

namespace admin {

// When the certificate that host:port presents stops being valid. Gives up after `timeout`.
core::Result<std::chrono::sys_seconds> certificateExpiry(const std::string& host, int port,
                                                         std::chrono::seconds timeout = std::chrono::seconds(15));

}  // namespace admin
