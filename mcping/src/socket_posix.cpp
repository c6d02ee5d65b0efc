// TCP client on POSIX sockets: a name lookup bounded by the connect deadline, non-blocking connect
// with poll, and reads and writes that give up at one deadline.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "socket.h"

namespace mcping::detail {
namespace {

using namespace std::chrono_literals;

std::unexpected<Error> failText(std::string text) { return std::unexpected(Error{std::move(text)}); }

std::unexpected<Error> failErrno(const char* op, int err) {
    return failText(std::string(op) + ": " + std::strerror(err));
}

std::unexpected<Error> failTimeout() { return failText("время ожидания истекло"); }

// A socket descriptor, closed when the owner goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        // Not retried on EINTR: on Linux the descriptor is gone either way.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// Milliseconds for poll until deadline, rounded up so that a wait never ends early; 0 once passed.
int pollTimeout(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// Waits until fd is ready for events or deadline passes (no deadline: waits as long as it takes).
Result<void> waitReady(int fd, short events, std::optional<Clock::time_point> deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            if (Clock::now() >= *deadline) return failTimeout();
            timeout = pollTimeout(*deadline);
        }
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, timeout);
        if (rc > 0) return {};  // ready, or an error that the next call on fd reports
        if (rc < 0 && errno != EINTR) return failErrno("poll", errno);
        // Timed out or interrupted: the deadline check above decides.
    }
}

class PosixConnection final : public TcpConnection {
public:
    explicit PosixConnection(Fd fd) : fd_(std::move(fd)) {}

    void setDeadline(Clock::time_point deadline) override { deadline_ = deadline; }

    Result<std::size_t> write(std::span<const std::uint8_t> data) override {
#ifdef MSG_NOSIGNAL
        constexpr int flags = MSG_NOSIGNAL;  // a closed peer is an error, not a SIGPIPE
#else
        constexpr int flags = 0;  // SO_NOSIGPIPE was set at connect
#endif
        std::size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = ::send(fd_.get(), data.data() + sent, data.size() - sent, flags);
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return failErrno("send", errno);
            if (auto w = waitReady(fd_.get(), POLLOUT, deadline_); !w) return std::unexpected(w.error());
        }
        return sent;
    }

    Result<std::size_t> read(std::span<std::uint8_t> buf) override {
        for (;;) {
            ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return failErrno("recv", errno);
            if (auto w = waitReady(fd_.get(), POLLIN, deadline_); !w) return std::unexpected(w.error());
        }
    }

private:
    Fd fd_;
    std::optional<Clock::time_point> deadline_;
};

struct AddrInfoFree {
    void operator()(addrinfo* p) const {
        if (p) ::freeaddrinfo(p);
    }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// One name lookup on a thread of its own. getaddrinfo cannot be interrupted or given a time
// limit, so the caller waits only until its deadline and then walks away; the thread and the
// caller share this record, and whichever of them lets go last frees it and the addresses.
struct Lookup {
    Lookup(std::string h, std::string s) : host(std::move(h)), service(std::move(s)) {}

    const std::string host;
    const std::string service;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    AddrList result;
};

addrinfo lookupHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | flags;
    return hints;
}

Result<AddrList> resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    std::string service = std::to_string(port);
    // An address literal, or no host at all (this machine), needs no lookup.
    {
        addrinfo hints = lookupHints(AI_NUMERICHOST);
        addrinfo* res = nullptr;
        int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
        if (rc == 0) return AddrList(res);
        if (rc != EAI_NONAME || host.empty()) return failText(std::string("getaddrinfo: ") + ::gai_strerror(rc));
    }

    auto job = std::make_shared<Lookup>(host, std::move(service));
    std::thread([job] {
        addrinfo hints = lookupHints(0);
        addrinfo* res = nullptr;
        int rc = ::getaddrinfo(job->host.c_str(), job->service.c_str(), &hints, &res);
        std::lock_guard lock(job->mu);
        job->rc = rc;
        job->result.reset(rc == 0 ? res : nullptr);
        job->done = true;
        job->cv.notify_all();
    }).detach();

    std::unique_lock lock(job->mu);
    if (!job->cv.wait_until(lock, deadline, [&] { return job->done; })) return failTimeout();
    if (job->rc != 0) return failText(std::string("getaddrinfo: ") + ::gai_strerror(job->rc));
    return std::move(job->result);
}

// Connects one socket to addr before deadline.
Result<Fd> connectOne(const addrinfo& addr, Clock::time_point deadline) {
    Fd fd(::socket(addr.ai_family, addr.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, addr.ai_protocol));
    if (!fd) return failErrno("socket", errno);
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    if (::connect(fd.get(), addr.ai_addr, addr.ai_addrlen) == 0) return fd;
    // An interrupted connect goes on in the background just like one in progress.
    if (errno != EINPROGRESS && errno != EINTR) return failErrno("connect", errno);
    if (auto w = waitReady(fd.get(), POLLOUT, deadline); !w) return std::unexpected(w.error());
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return failErrno("getsockopt", errno);
    if (err != 0) return failErrno("connect", err);
    return fd;
}

}  // namespace

Result<std::unique_ptr<TcpConnection>> dialTcp(const std::string& host, std::uint16_t port,
                                               Clock::time_point deadline) {
    auto addrs = resolve(host, port, deadline);
    if (!addrs) return std::unexpected(addrs.error());

    std::size_t left = 0;
    for (const addrinfo* a = addrs->get(); a; a = a->ai_next) ++left;

    std::optional<Error> first;
    for (const addrinfo* a = addrs->get(); a; a = a->ai_next, --left) {
        // Each address gets an equal share of the time that is left, but no less than 2 seconds
        // (or all of it), so one address that swallows packets does not starve the others.
        auto now = Clock::now();
        if (now >= deadline) break;
        auto share = (deadline - now) / static_cast<Clock::rep>(left);
        auto until = share < 2s ? std::min(deadline, now + 2s) : now + share;
        auto fd = connectOne(*a, until);
        if (fd) return std::make_unique<PosixConnection>(std::move(*fd));
        if (!first) first = fd.error();
    }
    if (first) return std::unexpected(*first);
    return failTimeout();
}

}  // namespace mcping::detail
