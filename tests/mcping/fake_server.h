// A game server stand-in for the ping tests: listens on 127.0.0.1, takes one connection on its own
// thread and lets the test script what it says.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mcping/mcping.h"

namespace mcping_test {

using mcping::Bytes;
using namespace std::chrono_literals;

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes varInt(std::uint32_t v) {
    Bytes b;
    return mcping::appendVarInt(b, v);
}

// The VarInt of payload's length, then payload.
inline Bytes frame(const Bytes& payload) { return varInt(static_cast<std::uint32_t>(payload.size())) + payload; }

// A status response packet: packet id, the JSON text's length and the text, then any trailing bytes.
inline Bytes statusPacket(std::string_view json, const Bytes& id = {0x00}, const Bytes& trailing = {}) {
    return frame(id + varInt(static_cast<std::uint32_t>(json.size())) + bytesOf(json) + trailing);
}

// A TCP socket bound to 127.0.0.1 on a port the system picks.
inline int boundLoopbackSocket(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// A port on 127.0.0.1 where nobody listens.
inline std::uint16_t unusedPort() {
    std::uint16_t port = 0;
    ::close(boundLoopbackSocket(port));
    return port;
}

// The accepted connection, as the script sees it. Every wait is capped at 10 seconds so that a
// broken client cannot hang the test.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    // One frame as it came over the wire (length prefix included); nothing when the client
    // closed or stalled first.
    std::optional<Bytes> readFrame() {
        Bytes out;
        std::uint32_t length = 0;
        for (int i = 0;; ++i) {
            std::uint8_t b = 0;
            if (i == 5 || !readExactly({&b, 1})) return std::nullopt;
            out.push_back(b);
            length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) break;
        }
        if (length > (1u << 16)) return std::nullopt;
        Bytes payload(length);
        if (!readExactly(payload)) return std::nullopt;
        return out + payload;
    }

    // The client's handshake and status request, as two frames; nothing when they do not come.
    std::optional<std::pair<Bytes, Bytes>> readRequest() {
        auto handshake = readFrame();
        if (!handshake) return std::nullopt;
        auto request = readFrame();
        if (!request) return std::nullopt;
        return std::pair{std::move(*handshake), std::move(*request)};
    }

    // Sends data; a client that has gone away is no error here.
    void send(std::span<const std::uint8_t> data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            data = data.subspan(static_cast<std::size_t>(n));
        }
    }

    // Sends data in separate writes of at most `piece` bytes, pausing between them.
    void sendInPieces(std::span<const std::uint8_t> data, std::size_t piece, std::chrono::milliseconds pause) {
        while (!data.empty()) {
            std::size_t n = std::min(piece, data.size());
            send(data.first(n));
            data = data.subspan(n);
            std::this_thread::sleep_for(pause);
        }
    }

    // Waits until the client closes its side (reading and dropping whatever it still sends).
    void waitForClose() {
        std::uint8_t buf[4096];
        while (::recv(fd_, buf, sizeof buf, 0) > 0) {
        }
    }

private:
    bool readExactly(std::span<std::uint8_t> out) {
        while (!out.empty()) {
            ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
            if (n <= 0) return false;
            out = out.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    int fd_;
};

class FakeServer {
public:
    using Script = std::function<void(Peer&)>;

    // Listens at once; the script runs for the first connection, after which the server ends its
    // side of the stream and waits for the client to close before closing the socket (so that
    // unread bytes never turn into a reset).
    explicit FakeServer(Script script) {
        listenFd_ = boundLoopbackSocket(port_);
        if (::listen(listenFd_, 16) != 0) {
            ::close(listenFd_);
            throw std::runtime_error("listen");
        }
        thread_ = std::thread([this, script = std::move(script)] { serve(script); });
    }

    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    ~FakeServer() {
        join();
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    std::uint16_t port() const { return port_; }

    // Waits for the script and the closing; stops waiting for a connection that has not come.
    void join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    bool accepted() const { return accepted_; }

private:
    void serve(const Script& script) {
        auto until = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) {
                if (stop_ || std::chrono::steady_clock::now() >= until) return;
                continue;
            }
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            accepted_ = true;
            Peer peer(fd);
            script(peer);
            ::shutdown(fd, SHUT_WR);
            peer.waitForClose();
            ::close(fd);
            return;
        }
    }

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};

}  // namespace mcping_test
