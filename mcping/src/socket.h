// The platform's TCP client, as far as the ping needs it. One implementation per platform
// (socket_posix.cpp here; the winsock one sits beside it).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "mcping/mcping.h"

namespace mcping::detail {

using Clock = std::chrono::steady_clock;

// An open TCP connection; closed when destroyed.
class TcpConnection : public Connection {
public:
    // One deadline for every later read and write: once it has passed they fail.
    virtual void setDeadline(Clock::time_point deadline) = 0;
};

// Resolves host (empty means this machine) and connects to the first of its addresses that
// answers, all before deadline. A slow name lookup is abandoned at the deadline.
Result<std::unique_ptr<TcpConnection>> dialTcp(const std::string& host, std::uint16_t port,
                                               Clock::time_point deadline);

}  // namespace mcping::detail
