#include "launcher/net/url.h"

namespace net {

core::Result<std::string> siteAddress(std::string_view site, std::string_view path) {
    auto refuse = [&] { return core::fail("адрес не на сайте проекта: {}{}", site, path); };
    if (!path.empty() && (path.front() != '/' || path.starts_with("//"))) return refuse();
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7F || c == '@' || c == '\\') return refuse();
    std::string url(site);
    url += path;
    const Origin home = TRY(originOf(std::string(site)));
    auto there = originOf(url);
    if (!there || *there != home) return refuse();
    return url;
}

std::string encodePath(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace net
