// Taking addresses apart with libcurl's URL API, the parser that also reads every request's address.
#include "launcher/net/curl_library.h"

#include <charconv>
#include <memory>

#include "launcher/net/url.h"

namespace net {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { net::curl().url_cleanup(u); }
};
struct TextDeleter {
    void operator()(char* s) const noexcept { net::curl().free(s); }
};
using Text = std::unique_ptr<char, TextDeleter>;

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// One part of a parsed address; empty when it has none.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    if (net::curl().url_get(u, which, &raw, flags) != CURLUE_OK) return {};
    Text text(raw);
    return text ? std::string(text.get()) : std::string();
}

}  // namespace

core::Result<Origin> originOf(const std::string& url) {
    if (std::string why; !curlLibrary(&why)) return core::fail("{}: {}", url, why);
    std::unique_ptr<CURLU, UrlDeleter> u(net::curl().url());
    if (!u) return core::fail("не хватает памяти");
    if (CURLUcode rc = net::curl().url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return core::fail("{}: {}", url, net::curl().url_strerror(rc));
    Origin o;
    o.scheme = lower(part(u.get(), CURLUPART_SCHEME));
    o.host = lower(part(u.get(), CURLUPART_HOST));
    const std::string port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if ((o.scheme != "http" && o.scheme != "https") || o.host.empty())
        return core::fail("{}: не веб-адрес", url);
    if (std::from_chars(port.data(), port.data() + port.size(), o.port).ec != std::errc())
        return core::fail("{}: не веб-адрес", url);
    return o;
}

}  // namespace net
