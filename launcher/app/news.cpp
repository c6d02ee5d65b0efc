#include "launcher/app/news.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "launcher/app/app.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/core/plain_text.h"
#include "launcher/net/download.h"
#include "launcher/net/url.h"

namespace app {

namespace {

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY-MM-DD" naming a day that exists.
bool realDate(std::string_view d) {
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (d[i] < '0' || d[i] > '9') return false;
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (d[i] - '0');
        return v;
    };
    const int y = num(0, 4), m = num(5, 2), day = num(8, 2);
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || day < 1) return false;
    return day <= days[m - 1] + (m == 2 && isLeap(y) ? 1 : 0);
}

}  // namespace

std::optional<std::string> pathOnSite(std::string_view url, std::string_view site) {
    std::string_view base = site;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    auto at = net::originOf(std::string(url));
    auto home = net::originOf(std::string(base));
    if (!at || !home || !(*at == *home)) return std::nullopt;
    // The address must continue the site's own address: the scheme and host as written there
    // (letter case aside), then its path, then "/" or nothing.
    if (url.size() < base.size()) return std::nullopt;
    for (size_t i = 0; i < base.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != std::tolower(static_cast<unsigned char>(base[i])))
            return std::nullopt;
    std::string path(url.substr(base.size()));
    if (!path.empty() && path[0] != '/') return std::nullopt;
    // Only what "openSite" itself would open again.
    auto again = net::siteAddress(site, path);
    if (!again) return std::nullopt;
    return path;
}

core::Result<std::vector<shownNews>> readNews(std::string_view body, std::string_view site) {
    newsList list;
    TRY(core::json::decode(body, list));
    std::vector<shownNews> out;
    for (const auto& n : list.News) {
        if (!realDate(n.Date)) continue;
        shownNews s;
        s.date = n.Date;
        s.text = core::oneLine(n.Text);
        s.title = core::oneLine(n.Title);
        if (s.title.empty()) continue;
        // The site's own page as the address: "openSite" takes "" for it, which the page cannot
        // tell from none, so it goes as "/".
        if (!n.Url.empty())
            if (auto path = pathOnSite(n.Url, site)) s.path = path->empty() ? std::string(1, '/') : std::move(*path);
        out.push_back(std::move(s));
    }
    // Newest first, as the site sends them; a site that does not is put in order, keeping the
    // order of pieces of one day.
    std::stable_sort(out.begin(), out.end(), [](const shownNews& a, const shownNews& b) { return a.date > b.date; });
    if (out.size() > kNewsShown) out.resize(kNewsShown);
    return out;
}

}  // namespace app

// ---- fetched in the background, shown on the play screen ----

namespace app {

void App::refreshNews() {
    background([this] { loadNews(); });
}

void App::loadNews() {
    const std::string& site = config::project().siteURL;
    const std::string root = paths().Root;
    const std::string cache = root.empty() ? std::string() : core::join(root, kNewsCache);
    std::vector<shownNews> shown;
    auto body = net::fetchBytes(site + "/api/news", kNewsLimit);
    if (body) {
        if (auto read = readNews(*body, site)) {
            shown = std::move(*read);
            // Kept as the site sent it, to be read again with the same rules offline.
            if (!cache.empty()) (void)core::replaceFile(cache, *body, 0644);
        } else {
            core::log("Новости сайта не прочитаны: {}", read.error().text());
        }
    } else if (const int code = body.error().code(); code >= 400 && code < 500) {
        // The site has no news (any more): none shown, none kept.
        if (!cache.empty()) (void)core::removeFile(cache);
        core::log("Новостей на сайте нет: {}", body.error().text());
    } else {
        // No answer: the news last fetched, when there are any.
        if (!cache.empty())
            if (auto kept = core::readFile(cache))
                if (auto read = readNews(*kept, site)) shown = std::move(*read);
        core::log("Новости сайта недоступны: {}", body.error().text());
    }
    evalf("window.setNews({})", core::json::encode(shown));
}

}  // namespace app
