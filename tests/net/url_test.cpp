// Addresses: the platform's parser, keeping the browser on the project's site.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "launcher/net/http.h"
#include "launcher/net/url.h"
#include "tests/support/http_server.h"

namespace {

using namespace std::chrono_literals;

#ifndef _WIN32
// Whether libcurl is mapped into this process.
bool curlMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libcurl") != std::string::npos) return true;
    return false;
}

// The HTTP library and the dozen it brings are no part of a start: they come with the first
// address or request, which a start makes only once its window is shown.
TEST(HttpLibrary, ComesWithTheFirstAddressNotWithTheProcess) {
    if (testing::UnitTest::GetInstance()->test_to_run_count() > 1)
        GTEST_SKIP() << "other tests in this process use the network; run it alone";
    ASSERT_FALSE(curlMapped()) << "libcurl is loaded with the process";
    ASSERT_TRUE(net::originOf("https://mc.ferrowyn.ru"));
    EXPECT_TRUE(curlMapped());
}
#endif

TEST(Origin, ReadByThePlatformsParser) {
    struct Case {
        const char* url;
        net::Origin origin;
    };
    const Case cases[] = {
        {"https://mc.ferrowyn.ru", {"https", "mc.ferrowyn.ru", 443}},
        {"HTTPS://Mc.Ferrowyn.RU/account?x=1#top", {"https", "mc.ferrowyn.ru", 443}},
        {"http://127.0.0.1:8080/a", {"http", "127.0.0.1", 8080}},
        {"http://player@mc.ferrowyn.ru/", {"http", "mc.ferrowyn.ru", 80}},
        {"https://mc.ferrowyn.ru@evil.example/", {"https", "evil.example", 443}},
    };
    for (const auto& c : cases) {
        auto o = net::originOf(c.url);
        ASSERT_TRUE(o.has_value()) << c.url << ": " << o.error().text();
        EXPECT_EQ(*o, c.origin) << c.url;
    }
    for (const char* bad : {"", "mc.ferrowyn.ru/account", "file:///etc/passwd", "javascript:alert(1)", "ftp://mc.ferrowyn.ru/"})
        EXPECT_FALSE(net::originOf(bad).has_value()) << bad;
}

TEST(SiteAddress, StaysOnTheSite) {
    const std::string site = "https://mc.ferrowyn.ru";
    for (const char* path : {"", "/account", "/a/b?c=d#e", "/%D0%B8%D0%B3%D1%80%D0%B0"}) {
        auto url = net::siteAddress(site, path);
        ASSERT_TRUE(url.has_value()) << path << ": " << url.error().text();
        EXPECT_EQ(*url, site + path);
    }
    // Each of these would lead the browser to another host, port or scheme, or hides where it leads.
    const std::string hostile[] = {"@evil.example", "/account@evil.example", ":443@evil.example", ".evil.example/account",
                             "//evil.example/", "evil.example", "\\\\evil.example\\", "/\\evil.example", ":8443/",
                             "/a b", "/a\tb", "/a\r\nLocation: x", "/a\x7f", std::string("/a\0b", 4), "?x",
                             "#x", " /account"};
    for (const auto& path : hostile) {
        auto url = net::siteAddress(site, path);
        EXPECT_FALSE(url.has_value()) << "[" << path << "] gave " << url.value_or("");
    }
    // A site with a port and a path of its own keeps both.
    EXPECT_EQ(net::siteAddress("http://127.0.0.1:8080/base", "/account").value_or(""), "http://127.0.0.1:8080/base/account");
    EXPECT_FALSE(net::siteAddress("http://127.0.0.1:8080", ":9090/account").has_value());
}

// Odd but legal file names reach the server exactly: the request carries them percent-encoded, and
// the server's decoding gives back the name.
TEST(EncodePath, ServerReceivesExactlyTheName) {
    struct Case {
        std::string name;
        std::string sent;
    };
    const Case cases[] = {
        {"mods/plain-name_1.0~b.jar", "mods/plain-name_1.0~b.jar"},
        {"mods/My Mod.jar", "mods/My%20Mod.jar"},
        {"mods/a#1.jar", "mods/a%231.jar"},
        {"mods/what?.jar", "mods/what%3F.jar"},
        {"mods/100%.jar", "mods/100%25.jar"},
        {"mods/%41.jar", "mods/%2541.jar"},  // decoded once, never twice
        {"mods/a+b.jar", "mods/a%2Bb.jar"},
        {"mods/a&b;c=d.jar", "mods/a%26b%3Bc%3Dd.jar"},
        {"mods/it's [1.21].jar", "mods/it%27s%20%5B1.21%5D.jar"},
        {"mods/Мод.jar", "mods/%D0%9C%D0%BE%D0%B4.jar"},
        {"mods/\xF0\x9F\x8E\xAE.jar", "mods/%F0%9F%8E%AE.jar"},  // an emoji, four UTF-8 bytes
        {"config/my folder/x y.toml", "config/my%20folder/x%20y.toml"},
    };
    testsupport::HttpServer server;
    net::HttpClient client(10s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(net::encodePath(c.name), c.sent);
        server.serve("/files/" + c.name, "content of " + c.name);
        server.clearRequests();
        auto got = client.get(server.url("/files/" + net::encodePath(c.name)));
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->status, 200);
        EXPECT_EQ(got->body, "content of " + c.name);
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].target, "/files/" + c.sent);
        EXPECT_EQ(reqs[0].path, "/files/" + c.name);
    }
}

}  // namespace
