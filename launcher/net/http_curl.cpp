// The HTTP client on libcurl.
//
// Connection reuse: libcurl does not support sharing one connection cache between threads that
// run transfers at the same time, so the client keeps a pool of easy handles instead. A request
// borrows an idle handle (or makes one), runs on it and gives it back; a handle keeps its open
// connections between requests, so the next request on it, from whichever thread, reuses them.
// The pool grows to the largest number of requests that ran at once (up to 16 idle handles are
// kept). The DNS cache and the TLS session cache are shared between the pool's handles through a
// share object guarded by one mutex per kind of shared data.
//
// Stall limit: libcurl's progress callback, which runs at least about once a second even while
// nothing arrives (connecting and the TLS handshake included), counts the body bytes moved in each
// window and breaks the transfer off when too few came. libcurl's own low-speed check measures an
// average rate instead and words its error itself; counting here gives exactly the rule of the
// Windows client and lets the request say which limit ended it.
#include "launcher/net/curl_library.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "launcher/net/http.h"
#include "launcher/net/string_sink.h"
#include "launcher/net/url.h"

namespace net {

namespace {

// libcurl, loaded and set up on the first client (see curl_library.h); the reason when it cannot be.
bool curlReady(std::string* why = nullptr) { return curlLibrary(why) != nullptr; }

// Bytes that libcurl asks the server for at once: fewer, larger pieces for big downloads.
constexpr long kReceiveBuffer = 256 * 1024;
// Followed redirects before a request fails.
constexpr long kMaxRedirects = 10;
// Idle handles kept; more than this are closed when given back.
constexpr size_t kMaxIdle = 16;

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool isBlank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { net::curl().url_cleanup(u); }
};

// The address that a redirect's Location names, taken relative to the address that was asked for,
// as libcurl takes it.
core::Result<std::string> resolve(const std::string& base, const std::string& location) {
    std::unique_ptr<CURLU, UrlDeleter> u(net::curl().url());
    if (!u) return core::fail("не хватает памяти");
    CURLUcode rc = net::curl().url_set(u.get(), CURLUPART_URL, base.c_str(), 0);
    // The flags libcurl itself reads a Location with: a space or a raw byte is encoded, not refused.
    if (rc == CURLUE_OK)
        rc = net::curl().url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE);
    char* raw = nullptr;
    if (rc == CURLUE_OK) rc = net::curl().url_get(u.get(), CURLUPART_URL, &raw, 0);
    if (rc != CURLUE_OK) return core::fail("{}: {}", location, net::curl().url_strerror(rc));
    std::string url(raw);
    net::curl().free(raw);
    return url;
}

using Clock = std::chrono::steady_clock;

// One request in flight: the sink and what has been seen of the answers so far.
struct Transfer {
    CURL* curl = nullptr;
    BodySink* sink = nullptr;
    bool redirectAhead = false;  // the current answer is a redirect that libcurl will follow
    std::string location;        // the current answer's Location, the first non-empty one
    std::string asked;           // the address the request was made for
    std::string url;             // the address that the current answer answers
    bool secure = false;         // an answer came over https: no redirect may lead to plain http
    std::optional<Origin> home;  // set when redirects may not leave this origin
    bool answered = false;       // the final answer's headers are complete and start() ran
    bool dropped = false;        // the sink chose not to read the body
    int status = 0;
    std::optional<core::Error> sinkError;
    StallLimit stall;
    Clock::time_point windowStart;  // where the current stall window began
    curl_off_t windowBytes = 0;     // the bytes moved by then
    bool stalled = false;           // the stall limit ended the transfer

    // Checks where a redirect leads before libcurl follows it; false stops the transfer.
    bool follow() {
        auto next = resolve(url, location);
        core::Result<Origin> there = next ? originOf(*next) : std::unexpected(next.error());
        if (secure && (!there || there->scheme != "https")) {
            sinkError = insecureRedirectError(asked);
            return false;
        }
        if (home && (!there || *there != *home)) {
            sinkError = core::Error(fmt::format("переадресация на другой сервер отклонена: {}", next ? *next : location));
            return false;
        }
        // An address that cannot be read here is left to libcurl, which then fails on it itself.
        if (there) {
            url = std::move(*next);
            secure = there->scheme == "https";
        }
        return true;
    }

    // Hands the final status to the sink; false stops the transfer.
    bool begin() {
        long code = 0;
        net::curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        answered = true;
        status = static_cast<int>(code);
        auto r = sink->start(status);
        if (!r) {
            sinkError = std::move(r.error());
            return false;
        }
        if (!*r) {
            dropped = true;
            return false;
        }
        return true;
    }
};

// Called for every header line of every answer, redirects and interim answers included, and for
// trailers after the body.
size_t onHeader(char* data, size_t size, size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    if (t.answered) return len;
    std::string_view line(data, len);
    try {
        if (line.starts_with("HTTP/")) {
            t.redirectAhead = false;
            t.location.clear();
        } else if (startsWithNoCase(line, "location:")) {
            // libcurl follows a 3xx answer exactly when it carries a non-empty Location, the first one.
            if (t.location.empty()) t.location = trim(line.substr(9));
            t.redirectAhead = !t.location.empty();
        } else if (isBlank(line)) {
            long code = 0;
            net::curl().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
            if (code < 200) return len;  // 100 Continue and the like: the real answer follows
            if (code >= 300 && code < 400 && t.redirectAhead) return t.follow() ? len : 0;
            return t.begin() ? len : 0;
        }
        return len;
    } catch (...) {
        t.sinkError = core::Error("не хватает памяти");
        return 0;
    }
}

size_t onBody(char* data, size_t size, size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    try {
        if (!t.answered && !t.begin()) return 0;
        if (auto r = t.sink->write(std::string_view(data, len)); !r) {
            t.sinkError = std::move(r.error());
            return 0;
        }
        return len;
    } catch (...) {
        t.sinkError = core::Error("не хватает памяти");
        return 0;
    }
}

// libcurl's progress callback; a non-zero answer breaks the transfer off.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const curl_off_t moved = downloaded + uploaded;
    const auto now = Clock::now();
    // The counts start again with each request of a redirect chain; the window goes on.
    if (moved < t.windowBytes) t.windowBytes = moved;
    if (moved - t.windowBytes >= static_cast<curl_off_t>(t.stall.bytes)) {
        t.windowStart = now;
        t.windowBytes = moved;
        return 0;
    }
    if (now - t.windowStart < t.stall.window) return 0;
    t.stalled = true;
    return 1;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { net::curl().slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends a header line; false when libcurl could not allocate.
bool addHeader(Slist& list, const char* line) {
    curl_slist* next = net::curl().slist_append(list.get(), line);
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
}

}  // namespace

struct HttpClient::Impl {
    struct Handle {
        CURL* curl = nullptr;
        char errorText[CURL_ERROR_SIZE] = {};
        ~Handle() {
            if (curl) net::curl().easy_cleanup(curl);
        }
    };

    // Lends a handle for one request and takes it back on every way out.
    class Lease {
    public:
        Lease(Impl& impl, std::unique_ptr<Handle> h) : impl_(impl), h_(std::move(h)) {}
        ~Lease() { impl_.giveBack(std::move(h_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Handle& operator*() const { return *h_; }
        Handle* operator->() const { return h_.get(); }

    private:
        Impl& impl_;
        std::unique_ptr<Handle> h_;
    };

    std::chrono::milliseconds timeout;
    // The certificate authorities to trust instead of the system's, as OpenSSL's own tools take
    // them: a PEM file named by SSL_CERT_FILE.
    std::string caFile;
    // Made with the first handle (a client made at start loads no library until it is used);
    // read only by requests, after their borrow().
    CURLSH* share = nullptr;
    std::once_flag shareOnce;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
    std::mutex poolMu;
    std::vector<std::unique_ptr<Handle>> idle;

    explicit Impl(std::chrono::milliseconds t) : timeout(t) {
        if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) caFile = ca;
    }

    void makeShare() {
        share = net::curl().share_init();
        if (!share) return;
        net::curl().share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lockShare);
        net::curl().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShare);
        net::curl().share_setopt(share, CURLSHOPT_USERDATA, this);
        net::curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        net::curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    ~Impl() {
        idle.clear();  // the handles leave the share before it goes
        if (share) net::curl().share_cleanup(share);
    }

    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (auto i = static_cast<size_t>(data); i < self->shareLocks.size()) self->shareLocks[i].lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (auto i = static_cast<size_t>(data); i < self->shareLocks.size()) self->shareLocks[i].unlock();
    }

    core::Result<std::unique_ptr<Handle>> borrow() {
        {
            std::lock_guard lock(poolMu);
            if (!idle.empty()) {
                auto h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        if (std::string why; !curlReady(&why)) return core::fail("не удалось подготовить HTTP-клиент: {}", why);
        std::call_once(shareOnce, [this] { makeShare(); });
        auto h = std::make_unique<Handle>();
        h->curl = net::curl().easy_init();
        if (!h->curl) return core::fail("не удалось создать HTTP-запрос (libcurl)");
        return h;
    }

    void giveBack(std::unique_ptr<Handle> h) noexcept {
        if (!h) return;
        // Forget everything that pointed into the finished request; connections stay open.
        net::curl().easy_reset(h->curl);
        std::lock_guard lock(poolMu);
        if (idle.size() < kMaxIdle) {
            try {
                idle.push_back(std::move(h));
            } catch (...) {
                // h is closed by its destructor.
            }
        }
    }

    // Runs one request on a borrowed handle; `prepare` adds the method-specific options.
    // With `keepOrigin`, a redirect to another scheme, host or port ends the request with an error
    // before anything is sent there.
    template <class Prepare>
    core::Result<int> perform(const std::string& url, BodySink& sink, Slist& headers, bool keepOrigin,
                              const StallLimit& stall, Prepare&& prepare) {
        Lease h(*this, TRY(borrow()));
        CURL* c = h->curl;

        Transfer t;
        t.curl = c;
        t.sink = &sink;
        t.asked = url;
        t.url = url;
        t.stall = stall;
        t.windowStart = Clock::now();
        if (keepOrigin) {
            t.home = TRY(originOf(url));
        }
        if (auto o = originOf(url); o && o->scheme == "https") t.secure = true;
        h->errorText[0] = '\0';

        // Without this libcurl sends "Accept: */*"; an empty value removes the header.
        if (!addHeader(headers, "Accept:")) return core::fail("не хватает памяти");

        net::curl().easy_setopt(c, CURLOPT_URL, url.c_str());
        net::curl().easy_setopt(c, CURLOPT_ERRORBUFFER, h->errorText);
        net::curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        if (share) net::curl().easy_setopt(c, CURLOPT_SHARE, share);
        net::curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // A request on https stays on it; the header callback refuses such a redirect with its own
        // text first, this keeps libcurl from following one whatever the callback saw.
        net::curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, t.secure ? "https" : "http,https");
        net::curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        net::curl().easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
        if (!caFile.empty()) net::curl().easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
        net::curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        // Every encoding libcurl can decode; "identity" when the sink wants the body as stored. Either
        // way an encoded answer (sent although not asked for) is decoded.
        net::curl().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, sink.plainBody() ? "identity" : "");
        net::curl().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is no answer
        net::curl().easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        net::curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
        net::curl().easy_setopt(c, CURLOPT_HEADERDATA, &t);
        net::curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
        net::curl().easy_setopt(c, CURLOPT_WRITEDATA, &t);
        net::curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
        net::curl().easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        net::curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        prepare(c);
        net::curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

        const CURLcode rc = net::curl().easy_perform(c);

        if (t.sinkError) return std::unexpected(std::move(*t.sinkError));
        if (t.dropped) return t.status;
        if (t.stalled) return std::unexpected(stalledError(url, stall));
        if (rc != CURLE_OK) {
            std::string text = h->errorText[0] ? std::string(h->errorText) : std::string(net::curl().easy_strerror(rc));
            return core::fail(core::Error::fromLibrary(core::ErrorKind::Network, rc, std::move(text)));
        }
        if (!t.answered && !t.begin()) {
            if (t.sinkError) return std::unexpected(std::move(*t.sinkError));
        }
        return t.status;
    }
};

HttpClient::HttpClient(std::chrono::milliseconds timeout, StallLimit stall)
    : timeout_(timeout), stall_(stall), impl_(std::make_unique<Impl>(timeout)) {}

HttpClient::~HttpClient() = default;

core::Result<int> HttpClient::get(const std::string& url, BodySink& sink) const {
    Slist headers;
    return impl_->perform(url, sink, headers, false, stallLimit(),
                          [](CURL* c) { net::curl().easy_setopt(c, CURLOPT_HTTPGET, 1L); });
}

core::Result<Response> HttpClient::post(const std::string& url, std::string_view body, std::string_view contentType,
                                        size_t maxBody) const {
    Slist headers;
    const std::string type = "Content-Type: " + std::string(contentType);
    // "Expect: 100-continue" would hold a larger body back for a round trip.
    if (!addHeader(headers, type.c_str()) || !addHeader(headers, "Expect:")) return core::fail("не хватает памяти");
    Response res;
    StringSink sink(res.body, maxBody);
    res.status = TRY(impl_->perform(url, sink, headers, true, stallLimit(), [&](CURL* c) {
        net::curl().easy_setopt(c, CURLOPT_POST, 1L);
        net::curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // Never a null pointer: libcurl would then read the body from a callback.
        net::curl().easy_setopt(c, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    }));
    return res;
}

}  // namespace net
