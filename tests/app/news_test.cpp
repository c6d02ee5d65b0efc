// The site's news: what of the site's answer the play screen gets, and what it gets when the site
// does not answer, from a real server on loopback and a real data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/app.h"
#include "launcher/app/face.h"
#include "launcher/core/hash.h"
#include "launcher/pack/pack.h"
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
    std::string fetchOnce() { return onePageCall(&app::App::loadNews, "window.setNews("); }
    // A start of the launcher that looks at the pack; gives the one setPack call the page got.
    std::string packOnce() { return onePageCall(&app::App::loadPack, "window.setPack("); }
    std::string onePageCall(void (app::App::*load)(), std::string_view call) {
        start();
        ((*app_).*load)();
        auto calls = pageCalls(call);
        EXPECT_EQ(calls.size(), 1u) << testing::PrintToString(calls);
        return calls.empty() ? "" : calls.back();
    }
    // A start of the launcher with a headless page.
    void start() {
        app_.reset();
        app_ = std::make_unique<app::App>(config::decideLocation(root_, root_ + "-portable"),
                                          std::make_unique<auth::AuthClient>(site_.url()));
        EXPECT_TRUE(app_->useRoot(root_).has_value());
        auto headless = webview::NewHeadless();
        view_ = headless.get();
        app_->setView(std::move(headless));
        view_->SetHtml("<!DOCTYPE html>");
        view_->pageReady();
    }
    // The page's calls of one function so far.
    std::vector<std::string> pageCalls(std::string_view call) {
        view_->drain();
        std::vector<std::string> calls;
        for (const auto& s : view_->evals())
            if (s.starts_with(call)) calls.push_back(s);
        return calls;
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

// Before a first install the size to download counts the whole installation: the runtime, the
// game's jar and libraries and its assets (Mojang's real description of 1.21.1) besides the pack.
TEST_F(NewsFetch, BeforeAFirstInstallThePackSaysWhatTheWholeInstallationDownloads) {
    auto project = config::project();
    project.minecraftVersion = "1.21.1";
    config::publishProject(project);
    auto ends = config::endpoints();
    ends.mojangMeta = site_.url("/meta");
    ends.adoptium = site_.url("/adoptium");
    config::publishEndpoints(ends);
    site_.serve("/pack/manifest.json",
                R"({"version":"1.1","files":[{"path":"mods/a.jar","sha1":"","size":1000},)"
                R"({"path":"config/c.toml","sha1":"","size":30}]})",
                "application/json");
    site_.serve("/meta/mc/game/version_manifest_v2.json",
                R"({"versions":[{"id":"1.21.1","url":")" + site_.url("/meta/v1/1.21.1.json") + R"("}]})", "application/json");
    site_.serve("/meta/v1/1.21.1.json", *core::readFile(REAL_DESCRIPTION), "application/json");
    site_.serve("/adoptium/v3/assets/latest/21/hotspot",
                R"([{"binary":{"package":{"link":"x","checksum":"ab","name":"jre.tar.gz","size":48123456}}}])", "application/json");
    auto download = [](const std::string& call) -> int64_t {
        const std::string key = R"("download":)";
        const size_t at = call.find(key);
        return at == std::string::npos ? -1 : std::stoll(call.substr(at + key.size()));
    };
    // The runtime, the client jar, the 56 libraries of Linux, the assets' total and the pack's file
    // that is not in place yet (its mod is, from an earlier try).
    ASSERT_TRUE(core::makeDirs(root_ + "/game/mods"));
    ASSERT_TRUE(core::writeFile(root_ + "/game/mods/a.jar", std::string(1000, 'a')));
    constexpr int64_t java = 48123456, game = 26836906 + 61944833, assets = 800473472, pack = 30;
    EXPECT_EQ(download(packOnce()), java + game + assets + pack);
    // Mojang's list does not answer: the runtime and the pack still count.
    site_.status("/meta/mc/game/version_manifest_v2.json", 503);
    EXPECT_EQ(download(packOnce()), java + pack);
    // Installed: nothing to download, and none of the installation's lists is asked for.
    pack::savePackState((fs::path(root_) / "pack-state.json").string(), "1.1", {});
    site_.clearRequests();
    EXPECT_EQ(download(packOnce()), 0);
    for (const auto& r : site_.requests()) EXPECT_EQ(r.path, "/pack/manifest.json");
}

// A look at the pack that the first install's lists hold up is overtaken by a later one: the page
// keeps what the later one showed (here the pack updated meanwhile and installed).
TEST_F(NewsFetch, ALookAtThePackHeldUpByTheListsDoesNotOvertakeALaterOne) {
    auto ends = config::endpoints();
    ends.adoptium = site_.url("/adoptium");
    config::publishEndpoints(ends);
    site_.serve("/pack/manifest.json", R"({"version":"1.0","files":[]})", "application/json");
    site_.on("/adoptium/v3/assets/latest/21/hotspot",
             testsupport::Reply{.body = R"([{"binary":{"package":{"size":1000}}}])", .delay = std::chrono::milliseconds(1500)});
    start();
    std::jthread first([&] { app_->loadPack(); });
    for (int i = 0; i < 2000 && site_.count("/adoptium/v3/assets/latest/21/hotspot") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(site_.count("/adoptium/v3/assets/latest/21/hotspot"), 1u) << "the first look did not ask for Java";
    site_.serve("/pack/manifest.json", R"({"version":"1.1","files":[]})", "application/json");
    pack::savePackState((fs::path(root_) / "pack-state.json").string(), "1.1", {});
    app_->loadPack();
    first.join();
    auto calls = pageCalls("window.setPack(");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), R"(window.setPack({"download":0,"mods":[],"version":"1.1"}))") << testing::PrintToString(calls);
}

// ---- the player's face ----

std::string profile(std::string_view texturesJSON) {
    return R"({"id":"0123","name":"Steve","properties":[{"name":"other","value":"x"},{"name":"textures","value":")" +
           core::base64Encode(texturesJSON) + R"("}]})";
}

TEST(Face, TheSkinAddressComesFromTheTexturesProperty) {
    auto url = app::skinAddress(profile(R"({"textures":{"SKIN":{"url":"https://skins.example/s.png"},"CAPE":{"url":"c"}}})"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->value_or(""), "https://skins.example/s.png");
    auto none = app::skinAddress(profile(R"({"textures":{}})"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto bare = app::skinAddress(R"({"id":"0123","name":"Steve"})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->has_value());
    EXPECT_FALSE(app::skinAddress(R"({"properties":[{"name":"textures","value":"не base64!"}]})"));
    EXPECT_FALSE(app::skinAddress(profile("{")));
}

TEST(Face, SkinsComeOnlyFromTheServersSkinDomainsOrTheSite) {
    const std::vector<std::string> domains{"skins.example", ".cdn.example", "."};
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {"https://skins.example/a.png", true},
        {"http://SKINS.example:8080/a.png", true},
        {"https://a.cdn.example/a.png", true},
        {"https://b.a.cdn.example/a.png", true},
        {"https://cdn.example/a.png", false},  // a leading dot stands for the hosts below only
        {"https://xcdn.example/a.png", false},
        {"https://skins.example.evil.example/a.png", false},
        {"https://evil.example/skins.example/a.png", false},
        {"https://skins.example@evil.example/a.png", false},
        {"https://x@skins.example/a.png", false},
        {"https://site.example/skins/a.png", true},  // the site itself
        {"ftp://skins.example/a.png", false},
        {"file:///etc/passwd", false},
        {"skins.example/a.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::skinAllowed(c.url, domains, "https://site.example"), c.allowed) << c.url;
    EXPECT_TRUE(app::isPng(std::string("\x89PNG\r\n\x1a\n...", 11)));
    EXPECT_FALSE(app::isPng("GIF89a"));
    EXPECT_EQ(app::undashed("0123-4567-89ab"), "0123456789ab");
}

// The signed-in launcher asks the account server for the profile and its metadata, fetches the
// skin from an allowed host once (then from the cache) and hands it over as a data: address;
// a skin from a host the server does not allow is never fetched.
class FaceFetch : public NewsFetch {
protected:
    std::string faceOnce() {
        app_.reset();
        app_ = std::make_unique<app::App>(config::decideLocation(root_, root_ + "-portable"),
                                          std::make_unique<auth::AuthClient>(site_.url()));
        EXPECT_TRUE(app_->useRoot(root_).has_value());
        app_->updateSettings([](config::Settings& s) {
            s.AccessToken = "token";
            s.UUID = "01234567-89ab-cdef-0123-456789abcdef";
        });
        auto headless = webview::NewHeadless();
        view_ = headless.get();
        app_->setView(std::move(headless));
        view_->SetHtml("<!DOCTYPE html>");
        view_->pageReady();
        app_->loadFace();
        view_->drain();
        std::vector<std::string> calls;
        for (const auto& s : view_->evals())
            if (s.starts_with("window.setFace(")) calls.push_back(s);
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? "" : calls.back();
    }
    void skinAt(const std::string& url) {
        site_.serve("/api/yggdrasil/sessionserver/session/minecraft/profile/0123456789abcdef0123456789abcdef",
                    profile(R"({"textures":{"SKIN":{"url":")" + url + R"("}}})"), "application/json");
    }
    testsupport::HttpServer other_;
};

TEST_F(FaceFetch, AnAllowedSkinOnceThenFromTheCacheAHostileOneNever) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "the rest of a picture";
    auto project = config::project();
    project.authServerURL = site_.url("/api/yggdrasil");
    config::publishProject(project);
    site_.serve("/api/yggdrasil", R"({"skinDomains":["skins.example",".example"]})", "application/json");
    site_.serve("/skins/steve.png", png, "image/png");
    other_.serve("/skins/steve.png", png, "image/png");
    const std::string shown = "window.setFace(" + core::json::jsString("data:image/png;base64," + core::base64Encode(png)) + ")";

    skinAt(site_.url("/skins/steve.png"));
    EXPECT_EQ(faceOnce(), shown) << "the site's own host";
    EXPECT_EQ(faceOnce(), shown);
    EXPECT_EQ(site_.count("/skins/steve.png"), 1u) << "the second time from the cache";

    // "localhost" leads to a server here too, but it is a host that neither the server lists nor
    // the site has.
    skinAt("http://localhost:" + std::to_string(other_.port()) + "/skins/steve.png");
    EXPECT_EQ(faceOnce(), R"(window.setFace(""))");
    EXPECT_EQ(other_.count(), 0u) << "a skin from a host the server does not allow is never asked for";

    // Not a PNG, or too long: the default face.
    site_.serve("/skins/gif.png", "GIF89a....", "image/png");
    skinAt(site_.url("/skins/gif.png"));
    EXPECT_EQ(faceOnce(), R"(window.setFace(""))");
    site_.serve("/skins/big.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(70 << 10, 'x'), "image/png");
    skinAt(site_.url("/skins/big.png"));
    EXPECT_EQ(faceOnce(), R"(window.setFace(""))");
    // No profile at all.
    site_.status("/api/yggdrasil/sessionserver/session/minecraft/profile/0123456789abcdef0123456789abcdef", 404);
    EXPECT_EQ(faceOnce(), R"(window.setFace(""))");
}

// ---- the pack at a glance ----

TEST(PackGlance, TheListsModsTheOthersInTheFolderAndBeforeAFirstInstallTheSize) {
    const fs::path dir = fs::path(testing::TempDir()) / ("glance_" + std::to_string(testsupport::processId()));
    fs::remove_all(dir);
    const fs::path game = dir / "game";
    fs::create_directories(game / "mods" / "folder");
    ASSERT_TRUE(core::writeFile((game / "mods" / "a.jar").string(), "aaaa"));
    ASSERT_TRUE(core::writeFile((game / "mods" / "mine.jar").string(), "mine!"));
    fs::create_symlink(game / "mods" / "a.jar", game / "mods" / "link.jar");
    const std::string state = (dir / "pack-state.json").string();

    pack::packManifest m;
    m.Version = "1.1\n";
    m.Files = {{"mods/a.jar", "", 1000, false}, {"mods/Карта.jar", "", 2000, false}, {"config/c.toml", "", 30, false}};
    auto first = app::packGlance(game.string(), state, m);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, R"({"download":3030,"mods":[{"name":"a.jar","own":true,"size":1000},)"
                      R"({"name":"Карта.jar","own":true,"size":2000},{"name":"mine.jar","own":false,"size":5}],"version":"1.1"})");

    pack::savePackState(state, "1.0", {{pack::stateKey("mods/a.jar"), {4, 1, ""}}, {pack::stateKey("config/c.toml"), {9, 1, ""}}});
    auto installed = app::packGlance(game.string(), state, m);
    ASSERT_TRUE(installed);
    EXPECT_TRUE(installed->starts_with(R"({"download":0,)")) << *installed;
    // Without the list, the mods as the last complete run recorded them.
    auto offline = app::packGlance(game.string(), state, std::nullopt);
    ASSERT_TRUE(offline);
    EXPECT_EQ(*offline, R"({"download":0,"mods":[{"name":"a.jar","own":true,"size":4},{"name":"mine.jar","own":false,"size":5}],"version":"1.0"})");
    fs::remove(state);
    EXPECT_EQ(app::packGlance(game.string(), state, std::nullopt).value_or("?"), "");
    fs::remove_all(dir);
}

}  // namespace
