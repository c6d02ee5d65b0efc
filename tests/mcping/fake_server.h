// A game server stand-in for the ping tests: listens on 127.0.0.1, takes one connection on its own
// thread and lets the test script what it says.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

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

// The few socket calls the tests make, the same on both systems.
#ifdef _WIN32
using Sock = SOCKET;
using socklen_t = int;
inline constexpr Sock kNoSock = INVALID_SOCKET;
inline constexpr int kNoSignal = 0;  // Winsock raises no signal for a closed peer
inline constexpr int kShutWrite = SD_SEND;

inline void closeSock(Sock s) { ::closesocket(s); }

// A TCP socket that child processes do not inherit; Winsock is started on first use.
inline Sock tcpSocket() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup");
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

inline void setIoTimeouts(Sock s, int seconds) {
    DWORD ms = static_cast<DWORD>(seconds) * 1000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Waits up to ms for s to become readable (for a listener: a connection to accept).
inline bool readableWithin(Sock s, int ms) {
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, ms) == 1;
}
#else
using Sock = int;
inline constexpr Sock kNoSock = -1;
inline constexpr int kNoSignal = MSG_NOSIGNAL;  // a closed peer is an error, not a SIGPIPE
inline constexpr int kShutWrite = SHUT_WR;

inline void closeSock(Sock s) { ::close(s); }

inline Sock tcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

inline void setIoTimeouts(Sock s, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

inline bool readableWithin(Sock s, int ms) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}
#endif

// Sends or receives what the system takes at once; negative on failure.
inline long sendSome(Sock s, std::span<const std::uint8_t> data, int flags = kNoSignal) {
    return static_cast<long>(::send(s, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), flags));
}
inline long recvSome(Sock s, std::span<std::uint8_t> buf) {
    return static_cast<long>(::recv(s, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0));
}

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// A TCP socket bound to 127.0.0.1 on a port the system picks.
inline Sock boundLoopbackSocket(std::uint16_t& port) {
    Sock fd = tcpSocket();
    if (fd == kNoSock) throw std::runtime_error("socket");
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        closeSock(fd);
        throw std::runtime_error("bind");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// A port on 127.0.0.1 where nobody listens.
inline std::uint16_t unusedPort() {
    std::uint16_t port = 0;
    closeSock(boundLoopbackSocket(port));
    return port;
}

// The accepted connection, as the script sees it. Every wait is capped at 10 seconds so that a
// broken client cannot hang the test.
class Peer {
public:
    explicit Peer(Sock fd) : fd_(fd) {
        setIoTimeouts(fd_, 10);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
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
            long n = sendSome(fd_, data);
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
        while (recvSome(fd_, buf) > 0) {
        }
    }

private:
    bool readExactly(std::span<std::uint8_t> out) {
        while (!out.empty()) {
            long n = recvSome(fd_, out);
            if (n <= 0) return false;
            out = out.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    Sock fd_;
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
            closeSock(listenFd_);
            throw std::runtime_error("listen");
        }
        thread_ = std::thread([this, script = std::move(script)] { serve(script); });
    }

    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    ~FakeServer() {
        join();
        if (listenFd_ != kNoSock) closeSock(listenFd_);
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
            if (!readableWithin(listenFd_, 20)) {
                if (stop_ || std::chrono::steady_clock::now() >= until) return;
                continue;
            }
#ifdef _WIN32
            Sock fd = ::accept(listenFd_, nullptr, nullptr);  // not inheritable, like the listener
#else
            Sock fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
#endif
            if (fd == kNoSock) continue;
            accepted_ = true;
            Peer peer(fd);
            script(peer);
            ::shutdown(fd, kShutWrite);
            peer.waitForClose();
            closeSock(fd);
            return;
        }
    }

    Sock listenFd_ = kNoSock;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};

}  // namespace mcping_test
