// The authentication agent against the loopback server and a real data folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/auth/agent.h"
#include "launcher/config/endpoints.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/path.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMeta = "/artifact/latest.json";
constexpr const char* kJar = "/artifact/53/authlib-injector-1.2.5.jar";

class Recorder final : public core::Notifier {
public:
    void status(std::string_view text) override { statuses.emplace_back(text); }
    void logLine(std::string_view) override {}
    void progress(int64_t, int64_t) override {}
    std::vector<std::string> statuses;
};

class Agent : public testing::Test {
protected:
    void SetUp() override {
        root = testsupport::makeTempDir("ferrowyn-agent");
        saved = config::endpoints();
        auto e = saved;
        e.authlib = server.url();
        config::publishEndpoints(e);
    }
    void TearDown() override {
        config::publishEndpoints(saved);
        fs::remove_all(root);
    }

    // The service's answer as it looks upstream, with extra keys the launcher ignores.
    std::string meta(const std::string& url, const std::string& sha256) const {
        return R"({"build_number":53,"version":"1.2.5","release_time":"2024-05-01T00:00:00Z",)"
               R"("download_url":")" + url + R"(","checksums":{"sha256":")" + sha256 + R"("}})";
    }
    void publish(const std::string& jar, const std::string& sha256) {
        server.serve(kMeta, meta(server.url(kJar), sha256), "application/json");
        server.serve(kJar, jar);
    }
    std::string agent() const { return core::join(root, "authlib-injector.jar"); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
        return names;
    }

    testsupport::HttpServer server;
    config::Endpoints saved;
    std::string root;
    Recorder notes;
    // A jar is a ZIP archive: it ends with the end-of-central-directory record.
    static constexpr std::string_view kEndRecord{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};
    const std::string jar = std::string("PK\x03\x04 agent bytes\0\xff", 19) + std::string(kEndRecord);
};

TEST_F(Agent, DownloadsVerifiedJarOnceAndKeepsIt) {
    publish(jar, core::sha256Hex(jar));

    ASSERT_TRUE(auth::ensureAuthlibInjector(root, notes)) << "first run";
    EXPECT_EQ(*core::readFile(agent()), jar);
    EXPECT_EQ(files(), std::vector<std::string>{"authlib-injector.jar"});
    EXPECT_EQ(notes.statuses, std::vector<std::string>{"Скачиваю модуль авторизации…"});

    // A newer jar upstream changes nothing: the one present is used as it is.
    publish("newer", core::sha256Hex("newer"));
    ASSERT_TRUE(auth::ensureAuthlibInjector(root, notes)) << "second run";
    EXPECT_EQ(*core::readFile(agent()), jar);
    EXPECT_EQ(server.count(kMeta), 1u);
    EXPECT_EQ(server.count(kJar), 1u);
    EXPECT_EQ(notes.statuses.size(), 1u);
}

// Asked to check, a present agent is compared with the published digest: kept when it is the
// published jar, replaced when it is not.
TEST_F(Agent, ACheckReplacesAnAgentThatIsNotThePublishedOne) {
    publish(jar, core::sha256Hex(jar));
    ASSERT_TRUE(core::writeFile(agent(), "changed"));
    ASSERT_TRUE(auth::ensureAuthlibInjector(root, notes, true));
    EXPECT_EQ(*core::readFile(agent()), jar);
    EXPECT_EQ(server.count(kJar), 1u);
    EXPECT_EQ(files(), std::vector<std::string>{"authlib-injector.jar"});

    ASSERT_TRUE(auth::ensureAuthlibInjector(root, notes, true)) << "the published jar in place";
    EXPECT_EQ(server.count(kJar), 1u);
    EXPECT_EQ(*core::readFile(agent()), jar);
}

TEST_F(Agent, AWholeArchivePresentCountsAsTheAgentWhateverItsVersion) {
    const std::string other = std::string("PK\x03\x04 an older agent") + std::string(kEndRecord);
    ASSERT_TRUE(core::writeFile(agent(), other));
    EXPECT_TRUE(auth::ensureAuthlibInjector(root, notes));
    EXPECT_EQ(*core::readFile(agent()), other);
    EXPECT_EQ(server.count(), 0u);
    EXPECT_TRUE(notes.statuses.empty());
}

// What a power cut leaves of a jar that had its name but not yet its content: empty on ext4, zeros
// at the full size on NTFS. Neither is taken for the agent.
TEST_F(Agent, AnAgentThatIsNoWholeArchiveIsFetchedAgain) {
    publish(jar, core::sha256Hex(jar));
    const std::string cases[] = {"", std::string(jar.size(), '\0'), "not a jar", jar.substr(0, jar.size() - 1)};
    for (const auto& content : cases) {
        ASSERT_TRUE(core::writeFile(agent(), content));
        ASSERT_TRUE(auth::ensureAuthlibInjector(root, notes)) << content.size();
        EXPECT_EQ(*core::readFile(agent()), jar) << content.size();
    }
    EXPECT_EQ(server.count(kJar), std::size(cases));
}

TEST_F(Agent, JarThatDoesNotMatchIsRemovedAndTheNextRunTriesAgain) {
    publish(jar, core::sha256Hex("another jar"));

    auto r = auth::ensureAuthlibInjector(root, notes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "authlib-injector.jar: контрольная сумма не совпала");
    EXPECT_TRUE(files().empty()) << "neither the jar nor its staged copy stays";

    publish(jar, core::sha256Hex(jar));
    ASSERT_TRUE(auth::ensureAuthlibInjector(root, notes));
    EXPECT_EQ(*core::readFile(agent()), jar);
    EXPECT_EQ(server.count(kJar), 2u);
}

TEST_F(Agent, LeftoverOfAnInterruptedRunIsNotTrusted) {
    publish(jar, core::sha256Hex(jar));
    ASSERT_TRUE(core::writeFile(agent() + ".unverified", "half a jar"));

    ASSERT_TRUE(auth::ensureAuthlibInjector(root, notes));
    EXPECT_EQ(*core::readFile(agent()), jar);
    EXPECT_EQ(server.count(kJar), 1u);
    EXPECT_EQ(files(), std::vector<std::string>{"authlib-injector.jar"});
}

TEST_F(Agent, FailuresLeaveNoAgent) {
    const std::string good = core::sha256Hex(jar);
    const std::string metaURL = server.url(kMeta);
    struct Case {
        const char* what;
        std::function<void()> setUp;
        std::string error;      // the exact text, or empty when only `prefix` is fixed
        std::string prefix;
        bool jarRequested;
    };
    const std::string jarURL = server.url(kJar);
    const Case cases[] = {
        {"metadata answers 404", [&] { server.status(kMeta, 404); },
         "не удалось получить authlib-injector: " + metaURL + ": ответ 404", "", false},
        {"metadata is not JSON", [&] { server.serve(kMeta, "<html>"); }, "",
         "не удалось получить authlib-injector: ", false},
        {"no checksums", [&] { server.serve(kMeta, R"({"download_url":")" + jarURL + R"("})"); },
         "не удалось получить authlib-injector: нет контрольной суммы SHA-256", "", false},
        {"checksum not lowercase hex",
         [&] { server.serve(kMeta, meta(jarURL, std::string(64, 'A'))); },
         "не удалось получить authlib-injector: нет контрольной суммы SHA-256", "", false},
        {"checksum too short", [&] { server.serve(kMeta, meta(jarURL, good.substr(1))); },
         "не удалось получить authlib-injector: нет контрольной суммы SHA-256", "", false},
        {"jar answers 500",
         [&] {
             server.serve(kMeta, meta(jarURL, good));
             server.status(kJar, 500);
         },
         jarURL + ": ответ 500", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.serve(kJar, jar);
        c.setUp();
        server.clearRequests();
        auto r = auth::ensureAuthlibInjector(root, notes);
        ASSERT_FALSE(r);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().text(), c.error);
        }
        EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << r.error().text();
        EXPECT_EQ(server.count(kJar), c.jarRequested ? 1u : 0u);
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(Agent, EmptyDownloadAddressFailsInTheDownload) {
    server.serve(kMeta, meta("", core::sha256Hex(jar)), "application/json");
    auto r = auth::ensureAuthlibInjector(root, notes);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text().starts_with("не удалось получить authlib-injector")) << r.error().text();
    EXPECT_EQ(server.count(), 1u);
    EXPECT_TRUE(files().empty());
}

TEST_F(Agent, ServiceUnreachable) {
    int port;
    {
        testsupport::HttpServer gone;
        port = gone.port();
    }
    auto e = config::endpoints();
    e.authlib = "http://127.0.0.1:" + std::to_string(port);
    config::publishEndpoints(e);
    auto r = auth::ensureAuthlibInjector(root, notes);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("не удалось получить authlib-injector: ")) << r.error().text();
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_TRUE(files().empty());
}

}  // namespace
