// The site's news: read from its answer, cleaned, cut to the newest three, and kept in the data
// folder so that the last news still shows offline.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "launcher/core/error.h"
#include "launcher/core/json.h"

namespace app {

// The site's answer at "/api/news".
struct newsEntry {
    std::string Title;
    std::string Date;  // "YYYY-MM-DD"
    std::string Text;
    std::string Url;   // optional
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("title", &newsEntry::Title), field("date", &newsEntry::Date),
                          field("text", &newsEntry::Text), field("url", &newsEntry::Url)};
    }
};
struct newsList {
    std::vector<newsEntry> News;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("news", &newsList::News)}; }
};

// One piece of news as the page gets it, members in ascending byte order. `path` is the address's
// path on the project's site, for "openSite"; empty when the news has no address there.
struct shownNews {
    std::string date, path, text, title;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("date", &shownNews::date), field("path", &shownNews::path),
                          field("text", &shownNews::text), field("title", &shownNews::title)};
    }
    bool operator==(const shownNews&) const = default;
};

// The most of the answer that is read, and the most pieces shown.
inline constexpr size_t kNewsLimit = 64 << 10;
inline constexpr size_t kNewsShown = 3;
// The cache's name in the data folder.
inline constexpr std::string_view kNewsCache = "news.json";

// The newest kNewsShown pieces of an answer, newest first. Texts are made plain and one line; a
// piece without a title or with a date that is not a real "YYYY-MM-DD" is left out; an address
// becomes a path only when it lies on `site` itself. A body that does not decode is an error.
core::Result<std::vector<shownNews>> readNews(std::string_view body, std::string_view site);

// The path of `url` on `site` ("" for the site's own page), or nothing when the address leads
// anywhere else (another scheme, host or port, or outside the site's own path).
std::optional<std::string> pathOnSite(std::string_view url, std::string_view site);

}  // namespace app
