// ferrowyn-admin check against a whole project on loopback servers: "ok" for every service of a
// project in order, and for a project wrong in one way, that one named and nothing else.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/core/hash.h"
#include "tests/mcping/fake_server.h"
#include "tests/support/http_server.h"
#include "tests/support/signing.h"
#include "tools/admin/admin.h"

namespace {

using mcping_test::FakeServer;
using mcping_test::Peer;

// The start of an x86-64 ELF executable, and something after it.
std::string elfLauncher() {
    std::string head(64, '\0');
    head.replace(0, 4, "\x7f" "ELF");
    head[4] = 2;
    head[5] = 1;
    head[18] = 62;
    return head + "the rest of a launcher";
}

struct World {
    testsupport::HttpServer site;
    std::optional<FakeServer> game;
    config::Project project;
    std::string launcher = elfLauncher();

    // What each piece serves; a case changes one before serve().
    std::string meta = R"({"meta":{"serverName":"Тестовый мир"},"skinDomains":["127.0.0.1"]})";
    int metaStatus = 200;
    std::string manifest;
    std::string changedFile;  // served instead of mods/b.jar's content when set
    std::string updateKey;
    int64_t serial = 0;
    bool signatureOverOtherDigest = false;
    bool gameUp = true;
    int extraFiles = 0;
    bool accountPage = true;

    void serve() {
        site.on("/api/yggdrasil", testsupport::Reply{.status = metaStatus, .body = meta, .contentType = "application/json"});
        site.serve("/", "<!doctype html><title>site</title>", "text/html");
        if (accountPage) site.serve("/account", "<!doctype html><title>account</title>", "text/html");
        const std::string sha = core::sha256Hex(launcher);
        std::string info = R"({"name":"ferrowyn-launcher","size":)" + std::to_string(launcher.size()) + R"(,"sha256":")" +
                           sha + "\"";
        if (!updateKey.empty()) {
            const std::string signedDigest = signatureOverOtherDigest ? std::string(64, '0') : sha;
            info += R"(,"serial":)" + std::to_string(serial) + R"(,"signature":")" +
                    testsupport::releaseSignature(signedDigest + "\n" + std::to_string(serial)) + "\"";
        }
        site.serve("/api/launcher", info + "}", "application/json");
        site.serve("/download", launcher);
        const std::string a = "mod a", b = "mod b";
        std::string more;  // enough files to keep all eight workers busy
        for (int i = 0; i < extraFiles; ++i) {
            const std::string name = "mods/more-" + std::to_string(i) + ".jar", content = "more " + std::to_string(i);
            more += R"(,{"path":")" + name + R"(","sha1":")" + core::sha1Hex(content) + R"(","size":)" +
                    std::to_string(content.size()) + "}";
            site.serve("/pack/files/" + name, content);
        }
        if (manifest.empty())
            manifest = R"({"version":"3","managedDirs":["mods"],"files":[{"path":"mods/a.jar","sha1":")" +
                       core::sha1Hex(a) + R"(","size":5},{"path":"mods/b b.jar","sha1":")" + core::sha1Hex(b) +
                       R"(","size":5})" + more + "]}";
        site.serve("/pack/manifest.json", manifest, "application/json");
        site.serve("/pack/files/mods/a.jar", a);
        site.serve("/pack/files/mods/b b.jar", changedFile.empty() ? b : changedFile);

        if (gameUp)
            game.emplace([](Peer& peer) {
                const std::string json = R"({"version":{"name":"NeoForge 1.21.1","protocol":767},"players":{"max":30,"online":2}})";
                mcping::Bytes payload{0x00};
                mcping::appendString(payload, json);
                mcping::Bytes packet;
                mcping::appendVarInt(packet, static_cast<std::uint32_t>(payload.size()));
                packet.insert(packet.end(), payload.begin(), payload.end());
                if (peer.readRequest()) peer.send(packet);
            });
        project.projectName = "Test";
        project.siteURL = site.url();
        project.authServerURL = site.url() + "/api/yggdrasil";
        project.packURL = site.url("/pack");
        project.serverAddress = "127.0.0.1";
        project.serverPort = gameUp ? game->port() : 1;
        project.updateKey = updateKey;
    }

    // The lines that are not "ok", and whether the check said all is well.
    std::pair<bool, std::vector<std::string>> check(std::vector<std::string>* all = nullptr) {
        std::vector<std::string> faults;
        admin::CheckOptions o;
        o.system = &update::kLinuxPlatform;
        o.report = [&](const admin::Finding& f) {
            if (all) all->push_back(f.text);
            if (!f.ok) faults.push_back(f.text);
        };
        bool ok = admin::check(project, o);
        return {ok, faults};
    }
};

TEST(AdminCheck, AProjectInOrderIsOkLineByLine) {
    World w;
    w.updateKey = std::string(testsupport::kReleaseKeyBase64);
    w.serial = 1;
    w.extraFiles = 40;
    w.serve();
    std::vector<std::string> lines;
    auto [ok, faults] = w.check(&lines);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    const std::vector<std::string> starts = {"сервер авторизации", "сайт", "страница аккаунта", "выпуск лаунчера", "файл лаунчера",
                                             "манифест сборки", "файлы сборки", "игровой сервер", "TLS"};
    ASSERT_EQ(lines.size(), starts.size()) << testing::PrintToString(lines);
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_TRUE(lines[i].starts_with(starts[i])) << lines[i];
    EXPECT_NE(lines[0].find("«Тестовый мир»"), std::string::npos) << lines[0];
    EXPECT_NE(lines[3].find("серийный номер 1"), std::string::npos) << lines[3];
    EXPECT_NE(lines[6].find("42 файла"), std::string::npos) << lines[6];
    EXPECT_NE(lines[7].find("игроков 2 из 30"), std::string::npos) << lines[7];
}

TEST(AdminCheck, EachFaultIsNamedAndNothingElse) {
    struct Case {
        const char* what;
        std::function<void(World&)> spoil;
        std::vector<std::string> lines;  // the starts of the lines that must fail, in order
        const char* word;                // in the first of them
    };
    const std::string key(testsupport::kReleaseKeyBase64);
    const std::vector<Case> cases = {
        {"a pack file whose content differs", [](World& w) { w.changedFile = "mod B"; w.extraFiles = 40; },
         {"файл сборки «mods/b b.jar»", "файлы сборки"}, "SHA-1"},
        {"a pack file of another size", [](World& w) { w.changedFile = "mod bb"; },
         {"файл сборки «mods/b b.jar»", "файлы сборки"}, "размер 6 вместо 5"},
        {"a manifest that does not decode", [](World& w) { w.manifest = R"({"version":"3","files":[{"path":)"; },
         {"манифест сборки"}, "не читается"},
        {"a manifest with a name the launcher refuses",
         [](World& w) { w.manifest = R"({"version":"3","files":[{"path":"../evil.jar","sha1":")" + std::string(40, 'a') + "\"}]}"; },
         {"манифест сборки"}, "../evil.jar"},
        {"a manifest with two names that are one file on Windows",
         [](World& w) {
             const std::string sha = core::sha1Hex("x");
             w.manifest = R"({"version":"3","files":[{"path":"mods/JEI.jar","sha1":")" + sha +
                          R"("},{"path":"mods/jei.jar","sha1":")" + sha + "\"}]}";
         },
         {"манифест сборки"}, "один файл"},
        {"the account server down", [](World& w) { w.metaStatus = 502; }, {"сервер авторизации"}, "502"},
        {"an account root that is no account server", [](World& w) { w.meta = R"({"status":"ok"})"; },
         {"сервер авторизации"}, "meta"},
        {"a signature over another digest", [&](World& w) { w.updateKey = key; w.serial = 1; w.signatureOverOtherDigest = true; },
         {"выпуск лаунчера"}, "подпись"},
        {"a first release with serial 0", [&](World& w) { w.updateKey = key; w.serial = 0; }, {"выпуск лаунчера"}, "отклонят"},
        {"a download that is no launcher for the system", [](World& w) { w.launcher = "MZ not an ELF at all"; },
         {"файл лаунчера"}, "не для этой системы"},
        {"no account page", [](World& w) { w.accountPage = false; }, {"страница аккаунта"}, "404"},
        {"the game server down", [](World& w) { w.gameUp = false; }, {"игровой сервер"}, "не отвечает"},
    };
    for (const auto& c : cases) {
        World w;
        c.spoil(w);
        w.serve();
        auto [ok, faults] = w.check();
        EXPECT_FALSE(ok) << c.what;
        ASSERT_EQ(faults.size(), c.lines.size()) << c.what << ": " << testing::PrintToString(faults);
        for (size_t i = 0; i < faults.size(); ++i) EXPECT_TRUE(faults[i].starts_with(c.lines[i])) << c.what << ": " << faults[i];
        EXPECT_NE(faults[0].find(c.word), std::string::npos) << c.what << ": " << faults[0];
    }
}

// Plain http is for this machine only: a pack elsewhere without TLS is a fault of its own. The
// address 0.0.0.0 is not this machine's loopback name, and a request to it ends at once either way.
TEST(AdminCheck, PlainHttpAwayFromThisMachineIsAFault) {
    World w;
    w.serve();
    w.project.packURL = "http://0.0.0.0:" + std::to_string(w.site.port()) + "/pack";
    auto [ok, faults] = w.check();
    EXPECT_FALSE(ok);
    bool tlsFault = false;
    for (const auto& f : faults) tlsFault |= f.starts_with("TLS 0.0.0.0:") && f.find("без https") != std::string::npos;
    EXPECT_TRUE(tlsFault) << testing::PrintToString(faults);
}

// The TLS line of a project whose site and pack are on this https server.
std::optional<admin::Finding> tlsLine(const testsupport::HttpServer& site) {
    config::Project p;
    p.siteURL = site.url();
    p.authServerURL = site.url() + "/api/yggdrasil";
    p.packURL = site.url("/pack");
    std::optional<admin::Finding> line;
    admin::CheckOptions o;
    o.report = [&](const admin::Finding& f) {
        if (f.text.starts_with("TLS ")) line = f;
    };
    (void)admin::check(p, o);
    return line;
}

// Over https the check says whether the system accepts the site's certificate, as the launcher's
// requests would. Each runs in a process of its own under ctest: Windows' HTTP stack reads the
// trusted roots when the process's first client is made. The untrusted case is Linux's only: on
// Windows the tests' authority, once trusted by any test, stays in the suite's Wine prefix.
#ifndef _WIN32
TEST(AdminCheck, TlsCertificateTheSystemDoesNotTrustIsAFault) {
    testsupport::HttpServer site(testsupport::Tls{});
    site.serve("/api/yggdrasil", R"({"meta":{}})", "application/json");
    auto line = tlsLine(site);
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->ok) << line->text;
    EXPECT_TRUE(line->text.starts_with("TLS 127.0.0.1:" + std::to_string(site.port()) + ": ")) << line->text;
}
#endif

TEST(AdminCheck, TlsCertificateTheSystemTrustsIsOk) {
    testsupport::trustTestCa();
    testsupport::HttpServer site(testsupport::Tls{});
    site.serve("/api/yggdrasil", R"({"meta":{}})", "application/json");
    auto line = tlsLine(site);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->ok) << line->text;
    // The tests' certificate for 127.0.0.1 is valid until 7 December 2126.
    EXPECT_NE(line->text.find("сертификат принят, действует до 2126-12-07"), std::string::npos) << line->text;
}

}  // namespace
