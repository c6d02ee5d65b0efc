// The loopback test server on Windows, on Winsock: a small HTTP/1.1 server with a thread per
// connection. (The Linux build uses cpp-httplib, whose implementation comes as a Linux library.)
// It reads requests with a Content-Length or chunked body, answers from the table with a
// Content-Length, keeps connections open between requests unless the client asks otherwise, and
// can be slow or break a body off, exactly as described in http_server.h.
#include "tests/support/http_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

char lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerChar(x) == lowerChar(y); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lowerChar(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

void winsockUp() {
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!ok) {
        std::fprintf(stderr, "test HTTP server: Winsock did not start\n");
        std::abort();
    }
}

// Reads from one connection, with what has come in but is not used yet.
class Reader {
public:
    // `stopped` tells when the server is going away; reading then ends.
    Reader(SOCKET s, std::function<bool()> stopped) : s_(s), stopped_(std::move(stopped)) {}

    // Up to and including the blank line after the headers; false at the end of the stream.
    bool head(std::string& out) {
        for (;;) {
            if (size_t end = buf_.find("\r\n\r\n"); end != std::string::npos) {
                out = buf_.substr(0, end + 4);
                buf_.erase(0, end + 4);
                return true;
            }
            if (!more()) return false;
        }
    }
    // One line without its CRLF.
    bool line(std::string& out) {
        for (;;) {
            if (size_t end = buf_.find("\r\n"); end != std::string::npos) {
                out = buf_.substr(0, end);
                buf_.erase(0, end + 2);
                return true;
            }
            if (!more()) return false;
        }
    }
    bool exactly(size_t n, std::string& out) {
        while (buf_.size() < n)
            if (!more()) return false;
        out.append(buf_, 0, n);
        buf_.erase(0, n);
        return true;
    }

private:
    bool more() {
        // Waits in short steps: a socket that another thread shuts down does not wake a blocked
        // recv everywhere (Wine), and the server must stop at once.
        for (;;) {
            if (stopped_()) return false;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(s_, &readable);
            timeval step{0, 20000};
            const int ready = ::select(0, &readable, nullptr, nullptr, &step);
            if (ready < 0) return false;
            if (ready > 0) break;
        }
        char chunk[64 * 1024];
        const int n = ::recv(s_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    SOCKET s_;
    std::function<bool()> stopped_;
    std::string buf_;
};

bool sendAll(SOCKET s, std::string_view data) {
    while (!data.empty()) {
        const int n = ::send(s, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)), 0);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalFold(k, name)) return v;
    return std::nullopt;
}

struct HttpServer::Impl {
    SOCKET listener = INVALID_SOCKET;
    int port = 0;
    // On TLS: the TLS front's port for this server, and the connection that keeps it open.
    SOCKET front = INVALID_SOCKET;
    int tlsPort = 0;
    std::thread acceptor;

    mutable std::mutex mu;
    std::map<std::string, Handler, std::less<>> routes;
    std::vector<Request> log;

    std::mutex stopMu;
    std::condition_variable stopCv;
    bool stopping = false;

    std::mutex connMu;
    std::set<SOCKET> open;  // connections being served
    std::vector<std::thread> workers;

    // Sleeps for `d`; false when the server stops meanwhile.
    bool sleep(std::chrono::milliseconds d) {
        std::unique_lock lock(stopMu);
        return !stopCv.wait_for(lock, d, [&] { return stopping; });
    }

    bool stopped() {
        std::lock_guard lock(stopMu);
        return stopping;
    }

    void acceptLoop() {
        for (;;) {
            SOCKET s = ::accept(listener, nullptr, nullptr);
            if (s == INVALID_SOCKET) {
                if (stopped()) return;
                continue;
            }
            std::lock_guard lock(connMu);
            if (stopped()) {
                ::closesocket(s);
                return;
            }
            BOOL on = TRUE;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            open.insert(s);
            workers.emplace_back([this, s] {
                serve(s);
                std::lock_guard lock(connMu);
                open.erase(s);
                ::closesocket(s);
            });
        }
    }

    // Answers requests on one connection until either side ends it.
    void serve(SOCKET s) {
        sockaddr_in peer{};
        int len = sizeof peer;
        const int remotePort = ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0 ? ntohs(peer.sin_port) : 0;
        Reader in(s, [this] { return stopped(); });
        for (;;) {
            Request req;
            req.remotePort = remotePort;
            bool keepAlive = true;
            if (!readRequest(s, in, req, keepAlive)) return;
            if (!answer(s, req) || !keepAlive || stopped()) return;
        }
    }

    static bool readRequest(SOCKET s, Reader& in, Request& req, bool& keepAlive) {
        std::string head;
        if (!in.head(head)) return false;
        std::string_view rest(head);
        const size_t eol = rest.find("\r\n");
        std::string_view first = rest.substr(0, eol);
        rest.remove_prefix(eol + 2);
        const size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) return false;
        req.method = std::string(first.substr(0, sp1));
        req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
        const std::string_view version = first.substr(sp2 + 1);
        req.path = percentDecode(std::string_view(req.target).substr(0, req.target.find('?')));
        while (!rest.empty()) {
            const size_t end = rest.find("\r\n");
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
            if (line.empty()) break;
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            req.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
        }
        const auto connection = req.header("Connection");
        keepAlive = version == "HTTP/1.1" ? !(connection && equalFold(*connection, "close"))
                                          : (connection && equalFold(*connection, "keep-alive"));
        if (auto expect = req.header("Expect"); expect && equalFold(*expect, "100-continue"))
            if (!sendAll(s, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
        if (auto te = req.header("Transfer-Encoding"); te && equalFold(*te, "chunked")) {
            for (;;) {
                std::string size;
                if (!in.line(size)) return false;
                size_t n = 0;
                const std::string_view digits = trim(std::string_view(size).substr(0, size.find(';')));
                if (std::from_chars(digits.data(), digits.data() + digits.size(), n, 16).ec != std::errc()) return false;
                if (n == 0) break;
                std::string crlf;
                if (!in.exactly(n, req.body) || !in.exactly(2, crlf)) return false;
            }
            for (std::string trailer; in.line(trailer) && !trailer.empty();) {
            }
        } else if (auto cl = req.header("Content-Length")) {
            size_t n = 0;
            if (std::from_chars(cl->data(), cl->data() + cl->size(), n).ec != std::errc()) return false;
            if (!in.exactly(n, req.body)) return false;
        }
        return true;
    }

    // Sends the answer; false when the connection is to be closed.
    bool answer(SOCKET s, const Request& req) {
        Handler handler;
        {
            std::lock_guard lock(mu);
            log.push_back(req);
            if (auto it = routes.find(req.path); it != routes.end()) handler = it->second;
        }
        Reply reply = handler ? handler(req) : Reply{.status = 404, .body = "not found", .contentType = "text/plain"};
        // A server that stops meanwhile answers 503 and closes the connection.
        if (reply.delay.count() > 0 && !sleep(reply.delay)) {
            sendAll(s, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return false;
        }

        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
        if (!sendAll(s, head)) return false;
        if (req.method == "HEAD") return true;

        if (!reply.cutAfter && reply.pause.count() == 0) return sendAll(s, reply.body);
        const size_t limit = std::min(reply.cutAfter.value_or(reply.body.size()), reply.body.size());
        const size_t piece = std::max<size_t>(reply.pieceSize, 1);
        for (size_t offset = 0; offset < limit;) {
            if (offset > 0 && reply.pause.count() > 0 && !sleep(reply.pause)) return false;
            const size_t n = std::min(piece, limit - offset);
            if (!sendAll(s, std::string_view(reply.body).substr(offset, n))) return false;
            offset += n;
        }
        // A body broken off: the connection ends here.
        return limit == reply.body.size();
    }
};

std::string testCaFile() { return FERROWYN_TEST_TLS_DIR "/ca.pem"; }

void trustTestCa() {
    std::FILE* f = std::fopen(testCaFile().c_str(), "rb");
    std::string pem;
    if (f) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) pem.append(buf, n);
        std::fclose(f);
    }
    DWORD size = 0;
    std::vector<BYTE> der;
    bool ok = !pem.empty() &&
              CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                   nullptr, nullptr);
    if (ok) {
        der.resize(size);
        ok = CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                  &size, nullptr, nullptr) &&
             CertAddEncodedCertificateToSystemStoreW(L"ROOT", der.data(), size);
    }
    if (!ok) {
        std::fprintf(stderr, "test HTTP server: cannot add %s to the root store (%lu)\n", testCaFile().c_str(),
                     GetLastError());
        std::abort();
    }
}

HttpServer::HttpServer(Tls tls) : HttpServer() {
    // The front listens on a new port that carries every connection, decrypted, to this server.
    const char* control = std::getenv("FERROWYN_TEST_TLS_FRONT");
    auto& d = *impl_;
    d.front = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(control ? std::atoi(control) : 0));
    const std::string ask = std::to_string(d.port) + (tls.onlyTls10 ? " tls1.0" : "") + "\n";
    char answer[32] = {};
    int got = 0;
    if (control && d.front != INVALID_SOCKET &&
        ::connect(d.front, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(d.front, ask.data(), static_cast<int>(ask.size()), 0) == static_cast<int>(ask.size()))
        for (int n; got < static_cast<int>(sizeof answer) - 1 && (n = ::recv(d.front, answer + got, 1, 0)) == 1 &&
                    answer[got] != '\n';)
            ++got;
    d.tlsPort = std::atoi(answer);
    if (d.tlsPort <= 0) {
        std::fprintf(stderr, "test HTTP server: no TLS front (FERROWYN_TEST_TLS_FRONT, set by scripts/test-windows)\n");
        std::abort();
    }
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    winsockUp();
    auto& d = *impl_;
    d.listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int len = sizeof addr;
    if (d.listener == INVALID_SOCKET || ::bind(d.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(d.listener, SOMAXCONN) != 0 || ::getsockname(d.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "test HTTP server: cannot listen on 127.0.0.1\n");
        std::abort();
    }
    d.port = ntohs(addr.sin_port);
    d.acceptor = std::thread([&d] { d.acceptLoop(); });
}

HttpServer::~HttpServer() {
    auto& d = *impl_;
    if (d.front != INVALID_SOCKET) ::closesocket(d.front);  // the front stops listening for this server
    {
        std::lock_guard lock(d.stopMu);
        d.stopping = true;
    }
    d.stopCv.notify_all();
    ::closesocket(d.listener);
    d.acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(d.connMu);
        // Wakes the connections waiting for a request; each closes its own socket.
        for (SOCKET s : d.open) ::shutdown(s, SD_BOTH);
        workers.swap(d.workers);
    }
    for (auto& t : workers) t.join();
}

int HttpServer::port() const { return impl_->tlsPort ? impl_->tlsPort : impl_->port; }

std::string HttpServer::url(std::string_view path) const {
    return (impl_->tlsPort ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) + std::string(path);
}

void HttpServer::on(std::string path, Reply reply) {
    on(std::move(path), Handler([reply = std::move(reply)](const Request&) { return reply; }));
}

void HttpServer::on(std::string path, Handler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->routes.insert_or_assign(std::move(path), std::move(handler));
}

void HttpServer::serve(std::string path, std::string body, std::string contentType) {
    on(std::move(path), Reply{.body = std::move(body), .contentType = std::move(contentType)});
}

void HttpServer::status(std::string path, int status, std::string body, std::string contentType) {
    on(std::move(path), Reply{.status = status, .body = std::move(body), .contentType = std::move(contentType)});
}

void HttpServer::redirect(std::string path, int status, std::string location) {
    on(std::move(path), Reply{.status = status, .contentType = "text/plain", .headers = {{"Location", std::move(location)}}});
}

std::vector<Request> HttpServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

size_t HttpServer::count() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log.size();
}

size_t HttpServer::count(std::string_view path) const {
    std::lock_guard lock(impl_->mu);
    return static_cast<size_t>(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const Request& r) { return r.path == path; }));
}

void HttpServer::clearRequests() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
}

SilentListener::SilentListener() {
    winsockUp();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s, SOMAXCONN) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "test HTTP server: cannot listen on 127.0.0.1\n");
        std::abort();
    }
    socket_ = static_cast<uintptr_t>(s);
    port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { ::closesocket(static_cast<SOCKET>(socket_)); }

std::string SilentListener::url(std::string_view scheme, std::string_view path) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace testsupport
