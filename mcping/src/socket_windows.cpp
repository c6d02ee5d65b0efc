// TCP client on Winsock: a name lookup bounded by the connect deadline, non-blocking connect
// with select, and reads and writes that give up at one deadline.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "socket.h"

namespace mcping::detail {
namespace {

using namespace std::chrono_literals;

std::unexpected<Error> failText(std::string text) { return std::unexpected(Error{std::move(text)}); }

std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring utf16(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Windows' own text for a Winsock error code, in UTF-8.
std::string errorText(int code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n != 0 && buf) {
        std::wstring_view w(buf, n);
        while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) {
            w.remove_suffix(1);
        }
        text = utf8(w);
    }
    if (buf) LocalFree(buf);
    if (text.empty()) text = "ошибка " + std::to_string(code);
    return text;
}

std::unexpected<Error> failCode(const char* op, int code) { return failText(std::string(op) + ": " + errorText(code)); }

std::unexpected<Error> failTimeout() { return failText("время ожидания истекло"); }

// Winsock is started once for the whole process and left running until it exits.
Result<void> startWinsock() {
    static const int rc = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (rc != 0) return failCode("WSAStartup", rc);
    return {};
}

// A socket, closed when the owner goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(SOCKET s) : s_(s) {}
    Socket(Socket&& o) noexcept : s_(std::exchange(o.s_, INVALID_SOCKET)) {}
    Socket& operator=(Socket&& o) noexcept {
        if (this != &o) {
            reset();
            s_ = std::exchange(o.s_, INVALID_SOCKET);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    SOCKET get() const { return s_; }
    explicit operator bool() const { return s_ != INVALID_SOCKET; }

private:
    void reset() {
        if (s_ != INVALID_SOCKET) ::closesocket(s_);
        s_ = INVALID_SOCKET;
    }
    SOCKET s_ = INVALID_SOCKET;
};

enum class Want { Read, Write, Connect };

// Waits until s is ready or deadline passes (no deadline: waits as long as it takes). A failed
// connect shows in the exception set, so for Connect both sets are watched.
Result<void> waitReady(SOCKET s, Want want, std::optional<Clock::time_point> deadline) {
    for (;;) {
        timeval tv{};
        timeval* timeout = nullptr;
        if (deadline) {
            auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) return failTimeout();
            // Rounded up, so that a wait never ends before the deadline.
            auto us = std::chrono::ceil<std::chrono::microseconds>(left).count();
            us = std::min<decltype(us)>(us, static_cast<decltype(us)>(INT_MAX) * 1000000);
            tv.tv_sec = static_cast<long>(us / 1000000);
            tv.tv_usec = static_cast<long>(us % 1000000);
            timeout = &tv;
        }
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        if (want == Want::Read) FD_SET(s, &readable);
        if (want != Want::Read) FD_SET(s, &writable);
        if (want == Want::Connect) FD_SET(s, &failed);
        int rc = ::select(0, &readable, &writable, &failed, timeout);
        if (rc > 0) return {};  // ready, or an error that the next call on s reports
        if (rc == SOCKET_ERROR) return failCode("select", WSAGetLastError());
        // Timed out: the deadline check above decides.
    }
}

class WinsockConnection final : public TcpConnection {
public:
    explicit WinsockConnection(Socket s) : s_(std::move(s)) {}

    void setDeadline(Clock::time_point deadline) override { deadline_ = deadline; }

    Result<std::size_t> write(std::span<const std::uint8_t> data) override {
        std::size_t sent = 0;
        while (sent < data.size()) {
            if (deadline_ && Clock::now() >= *deadline_) return failTimeout();
            int chunk = static_cast<int>(std::min<std::size_t>(data.size() - sent, INT_MAX));
            int n = ::send(s_.get(), reinterpret_cast<const char*>(data.data() + sent), chunk, 0);
            if (n != SOCKET_ERROR) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            int err = WSAGetLastError();
            if (err != WSAEWOULDBLOCK) return failCode("send", err);
            if (auto w = waitReady(s_.get(), Want::Write, deadline_); !w) return std::unexpected(w.error());
        }
        return sent;
    }

    Result<std::size_t> read(std::span<std::uint8_t> buf) override {
        for (;;) {
            if (deadline_ && Clock::now() >= *deadline_) return failTimeout();
            int want = static_cast<int>(std::min<std::size_t>(buf.size(), INT_MAX));
            int n = ::recv(s_.get(), reinterpret_cast<char*>(buf.data()), want, 0);
            if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
            int err = WSAGetLastError();
            if (err != WSAEWOULDBLOCK) return failCode("recv", err);
            if (auto w = waitReady(s_.get(), Want::Read, deadline_); !w) return std::unexpected(w.error());
        }
    }

private:
    Socket s_;
    std::optional<Clock::time_point> deadline_;
};

struct AddrInfoFree {
    void operator()(ADDRINFOW* p) const {
        if (p) ::FreeAddrInfoW(p);
    }
};
using AddrList = std::unique_ptr<ADDRINFOW, AddrInfoFree>;

// One name lookup on a thread of its own. GetAddrInfoW cannot be given a time limit, so the
// caller waits only until its deadline and then walks away; the thread and the caller share this
// record, and whichever of them lets go last frees it and the addresses.
struct Lookup {
    Lookup(std::wstring h, std::wstring s) : host(std::move(h)), service(std::move(s)) {}

    const std::wstring host;
    const std::wstring service;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    AddrList result;
};

ADDRINFOW lookupHints(int flags) {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | flags;
    return hints;
}

Result<AddrList> resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    std::wstring service = std::to_wstring(port);
    std::wstring wideHost = utf16(host);
    // An address literal, or no host at all (this machine), needs no lookup.
    {
        ADDRINFOW hints = lookupHints(AI_NUMERICHOST);
        ADDRINFOW* res = nullptr;
        int rc = ::GetAddrInfoW(host.empty() ? nullptr : wideHost.c_str(), service.c_str(), &hints, &res);
        if (rc == 0) return AddrList(res);
        if (host.empty()) return failCode("getaddrinfo", rc);
    }

    // Not make_shared: its control block compares type_info, which GCC 12's static C++ library
    // for mingw defines a second time at link time under C++23.
    std::shared_ptr<Lookup> job(new Lookup(std::move(wideHost), std::move(service)));
    std::thread([job] {
        ADDRINFOW hints = lookupHints(0);
        ADDRINFOW* res = nullptr;
        int rc = ::GetAddrInfoW(job->host.c_str(), job->service.c_str(), &hints, &res);
        std::lock_guard lock(job->mu);
        job->rc = rc;
        job->result.reset(rc == 0 ? res : nullptr);
        job->done = true;
        job->cv.notify_all();
    }).detach();

    std::unique_lock lock(job->mu);
    if (!job->cv.wait_until(lock, deadline, [&] { return job->done; })) return failTimeout();
    if (job->rc != 0) return failCode("getaddrinfo", job->rc);
    return std::move(job->result);
}

// Connects one socket to addr before deadline. The socket is never inherited by child processes.
Result<Socket> connectOne(const ADDRINFOW& addr, Clock::time_point deadline) {
    Socket s(::WSASocketW(addr.ai_family, addr.ai_socktype, addr.ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!s) return failCode("socket", WSAGetLastError());
    u_long nonBlocking = 1;
    if (::ioctlsocket(s.get(), FIONBIO, &nonBlocking) != 0) return failCode("ioctlsocket", WSAGetLastError());
    if (::connect(s.get(), addr.ai_addr, static_cast<int>(addr.ai_addrlen)) == 0) return s;
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return failCode("connect", err);
    if (auto w = waitReady(s.get(), Want::Connect, deadline); !w) return std::unexpected(w.error());
    int soErr = 0;
    int len = sizeof soErr;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
        return failCode("getsockopt", WSAGetLastError());
    }
    if (soErr != 0) return failCode("connect", soErr);
    return s;
}

}  // namespace

Result<std::unique_ptr<TcpConnection>> dialTcp(const std::string& host, std::uint16_t port,
                                               Clock::time_point deadline) {
    if (auto w = startWinsock(); !w) return std::unexpected(w.error());
    auto addrs = resolve(host, port, deadline);
    if (!addrs) return std::unexpected(addrs.error());

    std::size_t left = 0;
    for (const ADDRINFOW* a = addrs->get(); a; a = a->ai_next) ++left;

    std::optional<Error> first;
    for (const ADDRINFOW* a = addrs->get(); a; a = a->ai_next, --left) {
        // Each address gets an equal share of the time that is left, but no less than 2 seconds
        // (or all of it), so one address that swallows packets does not starve the others.
        auto now = Clock::now();
        if (now >= deadline) break;
        auto share = (deadline - now) / static_cast<Clock::rep>(left);
        auto until = share < 2s ? std::min(deadline, now + 2s) : now + share;
        auto s = connectOne(*a, until);
        if (s) return std::make_unique<WinsockConnection>(std::move(*s));
        if (!first) first = s.error();
    }
    if (first) return std::unexpected(*first);
    return failTimeout();
}

}  // namespace mcping::detail
