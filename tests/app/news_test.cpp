// The site's news: what of the site's answer the play screen gets, and what it gets when the site
// does not answer, from a real server on loopback and a real data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/app/app.h"
#include "launcher/app/news.h"
#include "launcher/config/endpoints.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"
#include "tests/support/env.h"
#include "tests/support/http_server.h"
#include "tests/support/quiet_project.h"

namespace {

namespace fs = std::filesystem;

std::string entry(std::string_view title, std::string_view date, std::string_view text, std::string_view url = {}) {
    std::string e = "{\"title\":" + core::json::jsString(title) + ",\"date\":" + core::json::jsString(date) +
                    ",\"text\":" + core::json::jsString(text);
    if (!url.empty()) e += ",\"url\":" + core::json::jsString(url);
    return e + "}";
}

std::string doc(const std::vector<std::string>& entries) {
    std::string d = "{\"news\":[";
    for (size_t i = 0; i < entries.size(); ++i) d += (i ? "," : "") + entries[i];
    return d + "]}";
}

TEST(News, TheNewestThreeCleanedAndOnlyRealDays) {
    auto read = app::readNews(doc({
        entry("Старое", "2026-12-30", "c"),
        entry("Новое", "2027-01-03", "a\nна двух\tстроках  "),
        entry("", "2027-01-04", "без заголовка"),
        entry("Не день", "2027-02-29", "x"),
        entry("Не дата", "3 января", "x"),
        entry("Тот же день", "2027-01-03", "b"),
        entry("<b>Жирно</b>\u001b[2J\u202e", "2027-01-01", "d"),
        entry("Високосный", "2024-02-29", "e"),
    }), "https://site.example");
    ASSERT_TRUE(read) << read.error().text();
    std::vector<app::shownNews> want{
        {"2027-01-03", "", "a на двух строках", "Новое"},
        {"2027-01-03", "", "b", "Тот же день"},
        {"2027-01-01", "", "d", "<b>Жирно</b>\uFFFD[2J\uFFFD"},
    };
    EXPECT_EQ(*read, want);
}

TEST(News, AnAddressIsAPathOnlyOnTheSiteItself) {
    struct Case {
        std::string site, url, path;
    } cases[] = {
        {"https://site.example", "https://site.example/news/3", "/news/3"},
        {"https://site.example/", "https://SITE.example/news?id=3", "/news?id=3"},
        {"https://site.example", "https://site.example", "/"},
        {"https://site.example/club", "https://site.example/club/news", "/news"},
        {"https://site.example/club", "https://site.example/clubhouse", ""},
        {"https://site.example/club", "https://site.example/other", ""},
        {"https://site.example", "http://site.example/news", ""},
        {"https://site.example", "https://site.example:8443/news", ""},
        {"https://site.example", "https://evil.example/news", ""},
        {"https://site.example", "https://site.example.evil.example/news", ""},
        {"https://site.example", "https://site.example@evil.example/news", ""},
        {"https://site.example", "https://x@site.example/news", ""},
        {"https://site.example", "/news/3", ""},
        {"https://site.example", "javascript:alert(1)", ""},
        {"https://site.example", "https://site.example/a b", ""},
    };
    for (const auto& c : cases) {
        auto read = app::readNews(doc({entry("t", "2027-01-01", "x", c.url)}), c.site);
        ASSERT_TRUE(read && read->size() == 1) << c.url;
        EXPECT_EQ(read->front().path, c.path) << c.site << " + " << c.url;
    }
}

TEST(News, ABodyThatDoesNotDecodeIsAnError) {
    for (std::string body : {"", "<html>", "{\"news\":{}}", "{\"news\":[{\"title\":5}]}", "[]"})
        EXPECT_FALSE(app::readNews(body, "https://site.example")) << body;
    auto none = app::readNews("{}", "https://site.example");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// The launcher with a headless page: what "setNews" the page gets from a start's fetch.
class NewsFetch : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("news_" + std::to_string(testsupport::processId()));
        fs::remove_all(dir_);
        root_ = (dir_ / "data").string();
        testsupport::publishQuietProject(site_.url());
    }
    void TearDown() override {
        app_.reset();
        config::publishEndpoints(config::defaultEndpoints());
        fs::remove_all(dir_);
    }
    // A start of the launcher that fetches the news; gives the one setNews call the page got.
    std::string fetchOnce() {
        app_.reset();
        app_ = std::make_unique<app::App>(config::decideLocation(root_, root_ + "-portable"),
                                          std::make_unique<auth::AuthClient>(site_.url()));
        EXPECT_TRUE(app_->useRoot(root_).has_value());
        auto headless = webview::NewHeadless();
        view_ = headless.get();
        app_->setView(std::move(headless));
        view_->SetHtml("<!DOCTYPE html>");
        view_->pageReady();
        app_->loadNews();
        view_->drain();
        std::vector<std::string> calls;
        for (const auto& s : view_->evals())
            if (s.starts_with("window.setNews(")) calls.push_back(s);
        EXPECT_EQ(calls.size(), 1u) << testing::PrintToString(calls);
        return calls.empty() ? "" : calls.back();
    }
    std::string cache() const { return (fs::path(root_) / "news.json").string(); }

    testsupport::HttpServer site_;
    fs::path dir_;
    std::string root_;
    std::unique_ptr<app::App> app_;
    webview::HeadlessView* view_ = nullptr;
};

TEST_F(NewsFetch, TheLastNewsShowOfflineANewsLessSiteShowsNone) {
    const std::string body = doc({entry("Вайп", "2027-01-03", "Карта обновится", site_.url("/news/1")),
                                  entry("Чужая", "2027-01-02", "ссылка", "https://elsewhere.example/x")});
    const std::string shown =
        R"(window.setNews([{"date":"2027-01-03","path":"/news/1","text":"Карта обновится","title":"Вайп"},)"
        R"({"date":"2027-01-02","path":"","text":"ссылка","title":"Чужая"}]))";
    site_.serve("/api/news", body, "application/json");
    EXPECT_EQ(fetchOnce(), shown);
    EXPECT_EQ(*core::readFile(cache()), body) << "kept as the site sent it";

    // The site down or its answer too long: the kept news.
    site_.status("/api/news", 503);
    EXPECT_EQ(fetchOnce(), shown);
    site_.serve("/api/news", doc({entry("Длинная", "2027-01-04", std::string(70 << 10, 'x'))}), "application/json");
    EXPECT_EQ(fetchOnce(), shown);
    // An answer that does not decode: none, and what was kept stays for the next time offline.
    site_.serve("/api/news", "<html>ошибка</html>", "text/html");
    EXPECT_EQ(fetchOnce(), "window.setNews([])");
    EXPECT_TRUE(fs::exists(cache()));
    // The site says it has none: none, and none kept.
    site_.status("/api/news", 404);
    EXPECT_EQ(fetchOnce(), "window.setNews([])");
    EXPECT_FALSE(fs::exists(cache()));
    site_.status("/api/news", 503);
    EXPECT_EQ(fetchOnce(), "window.setNews([])");

    for (const auto& r : site_.requests()) EXPECT_EQ(r.path, "/api/news");
}

}  // namespace
