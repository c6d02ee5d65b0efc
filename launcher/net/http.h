// The launcher's HTTP client: plain GET and POST requests over HTTP(S), nothing more.
//
// Every request follows redirects (a POST only within the scheme, host and port of its address: what
// it sends never goes to another server; a request that has reached https never goes back to plain
// http: it fails with "ADDRESS: переадресация на незащищённый адрес отклонена", ADDRESS being the
// address it was made for), keeps no cookies, sends no header of the launcher's own (no
// User-Agent, no Accept), accepts compressed answers and decodes them transparently (unless the
// sink asks for the plain body), and takes a
// proxy from the environment. One overall time limit per request, counted from its start to the
// end of the body, is set when the client is made; so is a stall limit (StallLimit), which ends a
// request that has stopped moving long before the overall limit would.
//
// A client may be used from any number of threads at once; connections are kept open and reused
// by later requests, whichever thread makes them. The platform's HTTP stack lives in one source
// file per platform (http_curl.cpp here).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "launcher/core/error.h"

namespace net {

// Receives the answer of a streamed request. Both calls run on the thread that made the request.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The status of the final answer (after redirects), once its headers are in and before any
    // byte of its body. true reads the body into write(); false drops it and ends the request
    // without an error. An error ends the request and is what the request returns.
    virtual core::Result<bool> start(int status) = 0;
    // The next piece of the body. An error ends the request and is what the request returns.
    virtual core::Result<void> write(std::string_view data) = 0;
    // true asks for the body as the server keeps it ("Accept-Encoding: identity"): for files checked
    // by a hash, whose size the list gives. An encoded answer sent all the same is still decoded.
    virtual bool plainBody() const { return false; }
};

// A request that moves fewer than `bytes` bytes of body (sent or received) in any `window`, counted
// from its start and again from each point where it had moved `bytes` more, fails with
// "ADDRESS: нет данных от сервера SECONDS с", ADDRESS being the address the request was made for. The
// window also bounds connecting and waiting for the answer's headers, which move no body.
struct StallLimit {
    size_t bytes = 1024;
    std::chrono::seconds window{60};
};

// The most that an answer read whole into memory may hold, after decompression: far above the
// largest document the launcher reads (the game's asset index, about 450 KB) and far below what
// would hurt the machine. A longer answer is broken off with an error; files are not capped so.
inline constexpr size_t kMaxInMemory = 16 << 20;

struct Response {
    int status = 0;
    std::string body;
};

class HttpClient {
public:
    explicit HttpClient(std::chrono::milliseconds timeout, StallLimit stall = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET with the body streamed into the sink. Gives the final status, the transport's error
    // (connection, TLS, time limit, a transfer broken off) with its own text, or the sink's error
    // unchanged.
    core::Result<int> get(const std::string& url, BodySink& sink) const;
    // GET with the whole body in memory. A body that grows beyond kMaxInMemory bytes is broken off
    // with "ADDRESS: ответ сервера длиннее 16777216 байт".
    core::Result<Response> get(const std::string& url) const;
    // POST of `body` with the given content type, with the whole answer in memory. An answer whose
    // body grows beyond `maxBody` bytes is broken off with "ответ сервера длиннее MAXBODY байт". A
    // redirect to another scheme, host or port (from http to https too) is not followed: the request
    // fails with "переадресация на другой сервер отклонена: ADDRESS".
    core::Result<Response> post(const std::string& url, std::string_view body, std::string_view contentType,
                                size_t maxBody = kMaxInMemory) const;

    std::chrono::milliseconds timeout() const noexcept { return timeout_; }
    StallLimit stallLimit() const;
    // Applies to the requests that start afterwards; those running keep the limit they started with.
    void setStallLimit(StallLimit stall);

private:
    struct Impl;
    std::chrono::milliseconds timeout_;
    mutable std::mutex stallMu_;
    StallLimit stall_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace net
