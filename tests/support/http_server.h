// A small HTTP server on 127.0.0.1 for tests: it answers from a table of paths, can be slow or
// break a body off, and records every request it gets.
//
//     testsupport::HttpServer server;
//     server.serve("/a.bin", "content");
//     server.on("/slow", {.body = big, .pause = 50ms});
//     ... request server.url("/a.bin") ...
//     EXPECT_EQ(server.count("/a.bin"), 1);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// One request as the server got it.
struct Request {
    std::string method;
    std::string path;    // the path as sent, decoded, without the query
    std::string target;  // the request target as sent, query included
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::string body;
    int remotePort = 0;  // tells the connections apart

    // The first value of a header, matched without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// What the server answers.
struct Reply {
    int status = 200;
    std::string body{};
    std::string contentType = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers{};  // extra headers, e.g. Location
    // Waited before the answer's headers are sent.
    std::chrono::milliseconds delay{0};
    // When set, the body goes out in pieces of `pieceSize` bytes with this pause between them.
    std::chrono::milliseconds pause{0};
    size_t pieceSize = 64 * 1024;
    // When set, Content-Length still announces the whole body, but only this many bytes are sent
    // before the connection is closed.
    std::optional<size_t> cutAfter{};
};

using Handler = std::function<Reply(const Request&)>;

// The tests' certificate authority (a PEM file): it signed the certificate for 127.0.0.1 that
// servers made with HttpServer(Tls{}) present. Nothing trusts it until trustTestCa() has run.
std::string testCaFile();
// Makes the HTTP clients made afterwards in this process trust the tests' authority, the way a
// player's machine would be set up to: SSL_CERT_FILE on Linux, the user's root store on Windows
// (in the test run's own Wine prefix).
void trustTestCa();

// Asks for a server on https. With `onlyTls10`, the server speaks TLS 1.0 and nothing newer, as an
// old or misconfigured host does (the Windows suite's TLS front only).
struct Tls {
    bool onlyTls10 = false;
};

class HttpServer {
public:
    // Listens on 127.0.0.1 on a port chosen by the system; ready when the constructor returns.
    HttpServer();
    // The same on https, with the certificate that testCaFile() signed. On Windows the TLS side is
    // the TLS front that scripts/test-windows runs beside Wine (tests/support/tls_front.py); the
    // table, the log and the rest are this server's own.
    explicit HttpServer(Tls);
    // Stops at once: pending delays and pauses are cut short, open connections are closed.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" (https for a server on TLS) followed by `path`.
    std::string url(std::string_view path = {}) const;

    // Answers requests for exactly this path, whatever the method. Unknown paths get a 404.
    void on(std::string path, Reply reply);
    void on(std::string path, Handler handler);

    // 200 with this body.
    void serve(std::string path, std::string body, std::string contentType = "application/octet-stream");
    // This status with this body.
    void status(std::string path, int status, std::string body = {}, std::string contentType = "text/plain");
    // A redirect to `location` (absolute or relative) with this status.
    void redirect(std::string path, int status, std::string location);

    // Every request so far, in the order they arrived.
    std::vector<Request> requests() const;
    size_t count() const;
    size_t count(std::string_view path) const;
    void clearRequests();

private:
    void start();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that takes connections (the system completes them) but never reads or answers:
// a server that has hung before saying anything, even before a TLS handshake.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    // "SCHEME://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view scheme, std::string_view path) const;

private:
    uintptr_t socket_ = 0;
    int port_ = 0;
};

}  // namespace testsupport
