// The HTTP client on WinHTTP.
//
// Connection reuse: WinHTTP keeps a pool of open connections per session handle, and one session
// handle may be used from any number of threads at once. The client therefore opens one session
// and makes a connect handle and a request handle per request; a later request to the same host,
// from whichever thread, gets a pooled connection.
//
// Time limit: WinHTTP only knows per-phase time-outs (name lookup, connect, send, receive). Every
// phase is given the time that is left of the request's overall limit when it starts, and the
// deadline is checked again between the pieces of the body, so that a body that trickles in ends
// at the limit even though no single read waits too long.
//
// Stall limit: the same way, every phase waits no longer than the current stall window has left,
// and the read loop counts the bytes of each window itself (a server that sends a byte every few
// seconds never lets a single read time out). A window that ends with too few bytes ends the
// request; its handles are closed on the way out.
//
// Redirects: the client follows them itself rather than leaving them to WinHTTP, so that they work
// alike on every Windows version and as on Linux: any 3xx answer with a Location is followed (up to
// ten in a row, never from https back to plain http), a 3xx answer without one is the final answer.
// A POST follows only those that stay on the scheme, host and port of its first address.
//
// Compressed answers: WinHTTP asks for gzip and deflate and decodes them itself (Windows 8.1 and
// later). Where it cannot (older systems, Wine), the client asks for them itself and decodes them
// with zlib as they arrive.
//
// Proxy: the system's proxy settings (WinHTTP's automatic proxy, which also runs a proxy
// auto-configuration script, where the system has it), unless the environment names a proxy in
// https_proxy / http_proxy / all_proxy (either letter case), as command-line tools do; no_proxy
// then lists the hosts reached directly.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "launcher/core/win32.h"
#include "launcher/net/crack_winhttp.h"
#include "launcher/net/http.h"
#include "launcher/net/string_sink.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from the connection at once at most.
constexpr DWORD kReadBuffer = 256 * 1024;
// Followed redirects before a request fails.
constexpr DWORD kMaxRedirects = 10;

struct HandleCloser {
    void operator()(HINTERNET h) const noexcept { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The cause in Russian where there is one for the code, with WinHTTP's own text as the detail.
core::Error transportError(DWORD code) {
    return core::Error::fromLibrary(core::ErrorKind::Network, static_cast<int>(code), core::win32::systemText(code));
}

bool setDword(HINTERNET h, DWORD option, DWORD value) {
    return WinHttpSetOption(h, option, &value, sizeof value) != FALSE;
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool equalsNoCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               auto low = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
               return low(x) == low(y);
           });
}

// The first non-empty of the environment variables, in this order.
std::string firstEnv(std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names) {
        const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
        if (n <= 1) continue;
        std::wstring value(n, L'\0');
        const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
        if (got == 0 || got >= n) continue;
        value.resize(got);
        return core::win32::narrow(value);
    }
    return {};
}

// Whether no_proxy sends `host` past the proxy: "*", the host itself, or a domain it lies in
// (".example.org" and "example.org" both cover "a.example.org").
bool bypassesProxy(std::string_view host) {
    const std::string list = lower(firstEnv({L"no_proxy", L"NO_PROXY"}));
    const std::string h = lower(std::string(host));
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        std::string_view entry(list.data() + pos, end - pos);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        if (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry == "*") return true;
        if (!entry.empty() && (h == entry || (h.size() > entry.size() && h.ends_with(entry) &&
                                              h[h.size() - entry.size() - 1] == '.')))
            return true;
        pos = end + 1;
    }
    return false;
}

// The proxy that the environment names for this scheme, as WinHTTP wants it ("host:port" or
// "scheme://host:port"), or nothing.
std::wstring environmentProxy(bool https, std::string_view host) {
    std::string proxy = https ? firstEnv({L"https_proxy", L"HTTPS_PROXY", L"all_proxy", L"ALL_PROXY"})
                              : firstEnv({L"http_proxy", L"HTTP_PROXY", L"all_proxy", L"ALL_PROXY"});
    if (proxy.empty() || bypassesProxy(host)) return {};
    // WinHTTP takes no path after the proxy's address.
    if (size_t scheme = proxy.find("://"); scheme != std::string::npos) {
        if (size_t slash = proxy.find('/', scheme + 3); slash != std::string::npos) proxy.resize(slash);
    } else if (size_t slash = proxy.find('/'); slash != std::string::npos) {
        proxy.resize(slash);
    }
    return core::win32::widen(proxy);
}

// The parts of a URL that WinHTTP needs.
struct Target {
    bool https = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // path and query
};

core::Result<Target> crack(const std::string& url) {
    const std::wstring wide = core::win32::widen(url);
    URL_COMPONENTS parts;
    if (!detail::crackUrl(wide, parts)) return std::unexpected(transportError(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return std::unexpected(transportError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    Target t;
    t.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    t.port = parts.nPort;
    if (parts.lpszUrlPath) t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The fragment stays on the client.
    if (size_t hash = t.path.find(L'#'); hash != std::wstring::npos) t.path.resize(hash);
    if (t.path.empty()) t.path = L"/";
    return t;
}

// A response header as text, if the answer has it.
std::optional<std::wstring> queryHeader(HINTERNET request, DWORD info) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

// The length that the final answer announces for the bytes that WinHTTP hands over, when it
// announces one (not for a compressed body that WinHTTP decodes on the way).
std::optional<unsigned long long> announcedLength(HINTERNET request, bool winhttpDecodes) {
    if (auto encoding = queryHeader(request, WINHTTP_QUERY_CONTENT_ENCODING);
        winhttpDecodes && encoding && !encoding->empty() && !equalsNoCase(*encoding, L"identity"))
        return std::nullopt;
    if (auto te = queryHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING); te && !te->empty()) return std::nullopt;
    auto text = queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!text) return std::nullopt;
    const std::string digits = core::win32::narrow(*text);
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::wstring_view trimmed(std::wstring_view s) {
    while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\t' || s.back() == L'\r' || s.back() == L'\n'))
        s.remove_suffix(1);
    return s;
}

// The URL that a redirect's Location names, taken relative to the URL that was asked for.
std::string resolve(const std::string& base, const std::string& location) {
    const size_t schemeEnd = base.find("://");
    const size_t colon = location.find(':');
    const size_t slash = location.find('/');
    // An absolute URL: a scheme before any slash.
    if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash)) return location;
    if (schemeEnd == std::string::npos) return location;
    if (location.starts_with("//")) return base.substr(0, schemeEnd + 1) + location;
    const size_t pathStart = std::min(base.find_first_of("/?#", schemeEnd + 3), base.size());
    const std::string origin = base.substr(0, pathStart);
    if (location.starts_with('/')) return origin + location;
    std::string path = base.substr(pathStart);
    path.resize(std::min(path.find_first_of("?#"), path.size()));
    if (location.starts_with('?')) return origin + (path.empty() ? "/" : path) + location;
    const size_t lastSlash = path.rfind('/');
    path = lastSlash == std::string::npos ? "/" : path.substr(0, lastSlash + 1);
    return origin + path + location;
}

// Decodes a gzip or deflate body piece by piece into the sink.
class Inflater {
public:
    Inflater() = default;
    ~Inflater() {
        if (active_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    core::Result<void> start() {
        // 15 + 32: a zlib or a gzip header, whichever comes.
        if (inflateInit2(&z_, 15 + 32) != Z_OK) return core::fail("не хватает памяти");
        active_ = true;
        return {};
    }

    core::Result<void> feed(std::string_view in, BodySink& sink) {
        if (done_) return {};  // anything after the end of the stream is ignored
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        while (z_.avail_in > 0 && !done_) {
            z_.next_out = reinterpret_cast<Bytef*>(out_);
            z_.avail_out = sizeof out_;
            int rc = inflate(&z_, Z_NO_FLUSH);
            // "deflate" is sometimes sent without its zlib header: start over as a bare stream.
            if (rc == Z_DATA_ERROR && !produced_ && !raw_) {
                raw_ = true;
                if (inflateReset2(&z_, -15) != Z_OK) return core::fail("не хватает памяти");
                z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
                z_.avail_in = static_cast<uInt>(in.size());
                continue;
            }
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return core::fail("сжатый ответ сервера повреждён: {}", z_.msg ? z_.msg : "inflate");
            const size_t n = sizeof out_ - z_.avail_out;
            if (n > 0) {
                produced_ = true;
                TRY(sink.write(std::string_view(out_, n)));
            }
            if (rc == Z_STREAM_END) done_ = true;
            if (rc == Z_BUF_ERROR && n == 0) break;
        }
        return {};
    }

    bool finished() const { return done_; }

private:
    z_stream z_{};
    bool active_ = false;
    bool done_ = false;
    bool produced_ = false;
    bool raw_ = false;
    char out_[64 * 1024];
};

// What a request sends besides its method and URL.
struct Outgoing {
    const wchar_t* verb = L"GET";
    std::wstring headers;  // "Name: value" lines, CRLF-separated
    std::string_view body;
    // Redirects may not leave the scheme, host and port of the first address.
    bool keepOrigin = false;
    // No content encoding is asked for: the body comes as the server keeps it.
    bool plain = false;
};

}  // namespace

// The time limits of one request: the overall deadline and the stall window.
struct Limits {
    Clock::time_point deadline;
    StallLimit stall;
    Clock::time_point windowStart;     // where the current stall window began
    unsigned long long windowBytes = 0;  // bytes moved since then
    bool windowFirst = false;          // the phases last set end with the stall window, before the deadline

    Limits(Clock::time_point start, std::chrono::milliseconds timeout, const StallLimit& s)
        : deadline(start + timeout), stall(s), windowStart(start) {}

    Clock::time_point windowEnd() const { return windowStart + stall.window; }

    // Counts bytes moved; enough of them start a new window.
    void moved(size_t n, Clock::time_point now) {
        windowBytes += n;
        if (windowBytes >= stall.bytes) {
            windowStart = now;
            windowBytes = 0;
        }
    }
    bool stalled(Clock::time_point now) const { return now >= windowEnd(); }
};

struct HttpClient::Impl {
    std::chrono::milliseconds timeout;
    Handle session;
    DWORD openError = 0;

    explicit Impl(std::chrono::milliseconds t) : timeout(t) {
        // No agent name: WinHTTP then sends no User-Agent header.
        HINTERNET s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
        // Before Windows 8.1 there is no automatic proxy: the settings WinHTTP keeps itself.
        if (!s)
            s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
        if (!s) {
            openError = GetLastError();
            return;
        }
        // TLS 1.2 at the least, and 1.3 where the system has it (older systems refuse the flag).
        if (!setDword(s, WINHTTP_OPTION_SECURE_PROTOCOLS,
                      WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3))
            (void)setDword(s, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
        session.reset(s);
    }

    // The error of a request whose time ran out.
    core::Error timedOut() const {
        const core::Error cause = transportError(ERROR_WINHTTP_TIMEOUT);
        return core::Error(fmt::format("{} ({} мс)", cause.text(), timeout.count()), core::ErrorKind::Network,
                           ERROR_WINHTTP_TIMEOUT)
            .withDetail(cause.detail());
    }

    // The error of a request that moved too little for too long.
    static core::Error stalled(const std::string& url, const Limits& limits) { return stalledError(url, limits.stall); }

    // The error for a failed WinHTTP call: the text of the limit that ran out, if one did.
    // A wait that the stall window cut short may fail with another code than the time-out's own
    // (Wine gives the socket's WSAETIMEDOUT while reading, a TLS error during the handshake).
    core::Error failure(DWORD code, const std::string& url, const Limits& limits) const {
        const auto now = Clock::now();
        if (now >= limits.deadline) return timedOut();
        const bool timeout = code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
        if (limits.windowFirst && (timeout || limits.stalled(now))) return stalled(url, limits);
        if (timeout) return timedOut();
        return transportError(code);
    }

    // Gives every phase of the request the time that is left of the overall limit and of the stall
    // window, whichever ends first. The error when nothing is left of either.
    static std::optional<core::Error> limitPhases(HINTERNET request, Limits& limits, const std::string& url,
                                                  const Impl& self) {
        const auto now = Clock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limits.deadline - now).count();
        if (left <= 0) return self.timedOut();
        const auto windowLeft = std::chrono::ceil<std::chrono::milliseconds>(limits.windowEnd() - now).count();
        if (windowLeft <= 0) return stalled(url, limits);
        limits.windowFirst = windowLeft < left;
        const int ms = static_cast<int>(std::min<long long>({left, windowLeft, std::numeric_limits<int>::max()}));
        WinHttpSetTimeouts(request, ms, ms, ms, ms);
        setDword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(ms));
        return std::nullopt;
    }

    // One request that has its final answer's headers: the handles stay open for the body.
    struct Exchange {
        Handle connect;
        Handle request;
        bool winhttpDecodes = false;
    };

    // Sends one request and waits for the headers of its answer.
    core::Result<Exchange> exchange(const Target& target, const Outgoing& out, const std::string& url,
                                    Limits& limits) const {
        Exchange x;
        x.connect.reset(WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
        if (!x.connect) return std::unexpected(transportError(GetLastError()));
        x.request.reset(WinHttpOpenRequest(x.connect.get(), out.verb, target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, target.https ? WINHTTP_FLAG_SECURE : 0));
        if (!x.request) return std::unexpected(transportError(GetLastError()));
        HINTERNET r = x.request.get();

        // Redirects are followed by perform(), the same way on every Windows version.
        setDword(r, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS);
        // Asks for gzip and deflate and decodes them; WinHTTP adds the Accept-Encoding header.
        x.winhttpDecodes = !out.plain && setDword(r, WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_ALL);
        std::wstring headers = out.headers;
        if (!x.winhttpDecodes) {
            if (!headers.empty()) headers += L"\r\n";
            headers += out.plain ? L"Accept-Encoding: identity" : L"Accept-Encoding: gzip, deflate";
        }
        if (std::wstring proxy = environmentProxy(target.https, core::win32::narrow(target.host)); !proxy.empty()) {
            WINHTTP_PROXY_INFO info{};
            info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            info.lpszProxy = proxy.data();
            info.lpszProxyBypass = nullptr;
            WinHttpSetOption(r, WINHTTP_OPTION_PROXY, &info, sizeof info);
        }
        if (auto e = limitPhases(r, limits, url, *this)) return std::unexpected(std::move(*e));

        if (out.body.size() > std::numeric_limits<DWORD>::max()) return core::fail("тело запроса слишком велико");
        const auto bodySize = static_cast<DWORD>(out.body.size());
        if (!WinHttpSendRequest(r, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                headers.empty() ? 0 : static_cast<DWORD>(-1),
                                out.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(out.body.data()),
                                bodySize, bodySize, 0))
            return std::unexpected(failure(GetLastError(), url, limits));
        // The request's body has gone out: that counts as moving data.
        limits.moved(out.body.size(), Clock::now());
        if (auto e = limitPhases(r, limits, url, *this)) return std::unexpected(std::move(*e));
        if (!WinHttpReceiveResponse(r, nullptr)) return std::unexpected(failure(GetLastError(), url, limits));
        return x;
    }

    core::Result<int> perform(const std::string& url, Outgoing out, BodySink& sink, const StallLimit& stall) const {
        Limits limits(Clock::now(), timeout, stall);
        if (!session) return std::unexpected(transportError(openError));
        std::string current = url;
        Exchange x;
        DWORD status = 0;
        std::optional<Target> first;
        bool secure = false;  // a request that has reached https stays on it
        for (DWORD hops = 0;; ++hops) {
            const Target target = TRY(crack(current));
            if (secure && !target.https) return std::unexpected(insecureRedirectError(url));
            secure = target.https;
            if (!first) {
                first = target;
            } else if (out.keepOrigin && (target.https != first->https || target.port != first->port ||
                                          !equalsNoCase(target.host, first->host))) {
                return core::fail("переадресация на другой сервер отклонена: {}", current);
            }
            x = TRY(exchange(target, out, url, limits));
            DWORD size = sizeof status;
            if (!WinHttpQueryHeaders(x.request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                     WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
                return std::unexpected(transportError(GetLastError()));
            // A 3xx answer is followed exactly when it names where to, as libcurl does on Linux.
            if (status < 300 || status >= 400) break;
            auto location = queryHeader(x.request.get(), WINHTTP_QUERY_LOCATION);
            if (!location || trimmed(*location).empty()) break;
            if (hops == kMaxRedirects)
                return core::fail("{} ({} переадресаций)", core::win32::systemText(ERROR_WINHTTP_REDIRECT_FAILED),
                                  kMaxRedirects);
            current = resolve(current, core::win32::narrow(trimmed(*location)));
            // As browsers do: the form is not sent again after a 301, 302 or 303, the next request is a GET.
            if (status == 303 || ((status == 301 || status == 302) && std::wstring_view(out.verb) == L"POST")) {
                if (std::wstring_view(out.verb) != L"HEAD") out.verb = L"GET";
                out.body = {};
                out.headers.clear();
            }
        }
        HINTERNET r = x.request.get();
        const bool winhttpDecodes = x.winhttpDecodes;
        const auto expected = announcedLength(r, winhttpDecodes);
        std::optional<Inflater> inflater;
        if (!winhttpDecodes) {
            if (auto encoding = queryHeader(r, WINHTTP_QUERY_CONTENT_ENCODING);
                encoding && (equalsNoCase(*encoding, L"gzip") || equalsNoCase(*encoding, L"x-gzip") ||
                             equalsNoCase(*encoding, L"deflate")))
                inflater.emplace();
        }

        const bool wanted = TRY(sink.start(static_cast<int>(status)));
        // Closing the request without reading drops its connection.
        if (!wanted) return static_cast<int>(status);
        if (inflater) TRY(inflater->start());

        std::vector<char> buffer(kReadBuffer);
        unsigned long long received = 0;
        for (;;) {
            if (auto e = limitPhases(r, limits, url, *this)) return std::unexpected(std::move(*e));
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(r, &available))
                return std::unexpected(failure(GetLastError(), url, limits));
            if (available == 0) break;  // the end of the body
            DWORD got = 0;
            if (!WinHttpReadData(r, buffer.data(), std::min(available, kReadBuffer), &got))
                return std::unexpected(failure(GetLastError(), url, limits));
            if (got == 0) break;
            received += got;
            const std::string_view piece(buffer.data(), got);
            TRY(inflater ? inflater->feed(piece, sink) : sink.write(piece));
            const auto now = Clock::now();
            if (now >= limits.deadline) return std::unexpected(timedOut());
            limits.moved(got, now);
            if (limits.stalled(now)) return std::unexpected(stalled(url, limits));
        }
        // A connection that closes early ends the body without an error from WinHTTP.
        if (expected && received < *expected) {
            const core::Error cause = transportError(ERROR_WINHTTP_CONNECTION_ERROR);
            return core::fail(core::Error(fmt::format("{} (получено {} из {} байт)", cause.text(), received, *expected),
                                          core::ErrorKind::Network, ERROR_WINHTTP_CONNECTION_ERROR)
                                  .withDetail(cause.detail()));
        }
        if (inflater && received > 0 && !inflater->finished()) return core::fail("сжатый ответ сервера оборван");
        return static_cast<int>(status);
    }
};

HttpClient::HttpClient(std::chrono::milliseconds timeout, StallLimit stall)
    : timeout_(timeout), stall_(stall), impl_(std::make_unique<Impl>(timeout)) {}

HttpClient::~HttpClient() = default;

core::Result<int> HttpClient::get(const std::string& url, BodySink& sink) const {
    try {
        Outgoing out;
        out.plain = sink.plainBody();
        return impl_->perform(url, std::move(out), sink, stallLimit());
    } catch (const std::bad_alloc&) {
        return core::fail("не хватает памяти");
    }
}

core::Result<Response> HttpClient::post(const std::string& url, std::string_view body, std::string_view contentType,
                                        size_t maxBody) const {
    try {
        Outgoing out;
        out.verb = L"POST";
        out.headers = L"Content-Type: " + core::win32::widen(contentType);
        out.body = body;
        out.keepOrigin = true;
        Response res;
        StringSink sink(res.body, maxBody);
        res.status = TRY(impl_->perform(url, out, sink, stallLimit()));
        return res;
    } catch (const std::bad_alloc&) {
        return core::fail("не хватает памяти");
    }
}

}  // namespace net
