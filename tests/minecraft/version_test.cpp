// Installing the vanilla version against a fake Mojang on the loopback, and reading descriptions.
#ifdef _WIN32
#include <windows.h>

#include "launcher/core/win32.h"
#endif

#include <fmt/format.h>

#include "launcher/minecraft/version.h"
#include "tests/minecraft/fixture.h"

namespace {

using mctest::Installed;

class Vanilla : public Installed {
protected:
    void SetUp() override {
        Installed::SetUp();
        serveAll();
    }

    // Everything in its right place, as Mojang serves it.
    void serveAll() {
        server.serve("/client.jar", clientJar);
        server.serve("/lib/a.jar", libA);
        server.serve("/lib/b.jar", libB);
        server.serve("/lib/other-os.jar", "never fetched");
        server.serve("/meta/mc/game/version_manifest_v2.json", manifest());
        server.serve("/v/1.21.1.json", description());
    }

    std::string manifest() const {
        return fmt::format(R"({{"latest":{{"release":"1.21.1"}},"versions":[
            {{"id":"1.21","type":"release","url":"{}"}},
            {{"id":"1.21.1","type":"release","url":"{}"}},
            {{"id":"1.21.1","url":"{}"}}]}})",
                           server.url("/v/1.21.json"), server.url("/v/1.21.1.json"), server.url("/v/second.json"));
    }

    // A description as Mojang writes it, with keys the launcher does not read.
    std::string description(std::string libraryPathA = "org/a/a/1/a-1.jar") const {
        return fmt::format(R"({{
  "id": "1.21.1", "type": "release", "complianceLevel": 1,
  "mainClass": "net.minecraft.client.main.Main",
  "assetIndex": {{"id": "17", "url": "{}", "sha1": "x", "totalSize": 5}},
  "assets": "17",
  "downloads": {{"client": {{"sha1": "{}", "size": {}, "url": "{}"}}, "server": {{"url": "x"}}}},
  "arguments": {{"game": ["--username", "${{auth_player_name}}", {{"rules": [], "value": "--demo"}}], "jvm": ["-cp"]}},
  "libraries": [
    {{"name": "org.a:a:1", "downloads": {{"artifact": {{"path": "{}", "sha1": "{}", "size": 9, "url": "{}"}}}}}},
    {{"name": "org.b:b:2:natives-{os}", "downloads": {{"artifact": {{"path": "org/b/b/2/b-2-natives-{os}.jar", "sha1": "{}", "url": "{}"}}}},
      "rules": [{{"action": "allow", "os": {{"name": "{os}"}}}}]}},
    {{"name": "org.c:other-os:1", "downloads": {{"artifact": {{"path": "org/c/o.jar", "sha1": "{}", "url": "{}"}}}},
      "rules": [{{"action": "allow", "os": {{"name": "osx"}}}}]}},
    {{"name": "org.d:no-url:1"}}
  ]
}})",
                           server.url("/idx/17.json"), core::sha1Hex(clientJar), clientJar.size(), server.url("/client.jar"),
                           libraryPathA, core::sha1Hex(libA), server.url("/lib/a.jar"), core::sha1Hex(libB),
                           server.url("/lib/b.jar"), core::sha1Hex("never fetched"), server.url("/lib/other-os.jar"),
                           fmt::arg("os", os));
    }

    std::string descriptionFile() const { return core::join(paths.Versions, "1.21.1", "1.21.1.json"); }
    std::string jarFile() const { return core::join(paths.Versions, "1.21.1", "1.21.1.jar"); }
    // A library's file; `rel` is written with "/" and gets the system's separator.
    std::string lib(std::string_view rel) const {
        std::string native(rel);
        std::replace(native.begin(), native.end(), '/', core::kPathSep);
        return core::join(paths.Libraries, native);
    }
    // The natives library for this system.
    std::string libB_path() const { return fmt::format("org/b/b/2/b-2-natives-{}.jar", os); }

    // The system name that library rules match on this system.
    static constexpr std::string_view os = minecraft::nativePlatform.osName;

    const std::string clientJar = "PK\x03\x04 the client";
    const std::string libA = "library a";  // 9 bytes, as the description says
    const std::string libB = "library b, natives";
};

TEST_F(Vanilla, InstallsThenSecondRunFetchesNothing) {
    auto v = minecraft::ensureVanilla(paths, notes);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->MainClass, "net.minecraft.client.main.Main");
    EXPECT_EQ(v->AssetIndex.ID, "17");
    ASSERT_EQ(v->Arguments.Game.size(), 3u);
    EXPECT_EQ(v->Arguments.Game[1].str, "${auth_player_name}");
    EXPECT_TRUE(v->Arguments.Game[2].isObject());

    // Written exactly as received, from the first matching entry of the manifest.
    EXPECT_EQ(slurp(descriptionFile()), description());
    EXPECT_EQ(server.count("/v/second.json"), 0u);
    EXPECT_EQ(slurp(jarFile()), clientJar);
    EXPECT_EQ(slurp(lib("org/a/a/1/a-1.jar")), libA);
    EXPECT_EQ(slurp(lib(libB_path())), libB);
    EXPECT_EQ(server.count("/lib/other-os.jar"), 0u);
    EXPECT_EQ(notes.milestones(), (std::vector<std::string>{"Ищу Minecraft 1.21.1…", "Скачиваю Minecraft…",
                                                        "Библиотеки: готово"}));

    server.clearRequests();
    notes.statuses.clear();
    auto again = minecraft::ensureVanilla(paths, notes);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(server.count(), 0u);
    EXPECT_EQ(notes.milestones(), (std::vector<std::string>{"Скачиваю Minecraft…", "Библиотеки: готово"}));

    // Everything present is on the class path; a jar that goes missing silently leaves it.
    const minecraft::versionJSON one[] = {*again};
    EXPECT_EQ(minecraft::collectLibraries(paths, one),
              (std::vector<std::string>{lib("org/a/a/1/a-1.jar"), lib(libB_path())}));
    ASSERT_TRUE(core::removeFile(lib("org/a/a/1/a-1.jar")));
    EXPECT_EQ(minecraft::collectLibraries(paths, one),
              (std::vector<std::string>{lib(libB_path())}));
}

TEST_F(Vanilla, DamagedJarAndLibraryAreFetchedAgain) {
    ASSERT_TRUE(minecraft::ensureVanilla(paths, notes));
    ASSERT_TRUE(core::writeFile(jarFile(), "damaged"));
    ASSERT_TRUE(core::writeFile(lib("org/a/a/1/a-1.jar"), "damaged"));
    server.clearRequests();
    ASSERT_TRUE(minecraft::ensureVanilla(paths, notes));
    EXPECT_EQ(slurp(jarFile()), clientJar);
    EXPECT_EQ(slurp(lib("org/a/a/1/a-1.jar")), libA);
    EXPECT_EQ(server.count(), 2u);
}

TEST_F(Vanilla, Failures) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string want;
    };
    const std::string manifestURL = server.url("/meta/mc/game/version_manifest_v2.json");
    const Case cases[] = {
        {"manifest missing", [&] { server.status("/meta/mc/game/version_manifest_v2.json", 404); },
         fmt::format("не удалось получить список версий: {}: ответ 404", manifestURL)},
        {"manifest not JSON", [&] { server.serve("/meta/mc/game/version_manifest_v2.json", "<html>"); },
         "не удалось получить список версий: JSON: ошибка разбора в строке 1, столбце 1"},
        {"version not listed",
         [&] { server.serve("/meta/mc/game/version_manifest_v2.json", R"({"versions":[{"id":"1.21.10","url":"u"}]})"); },
         "версия 1.21.1 не найдена у Mojang"},
        {"first entry without URL",
         [&] {
             server.serve("/meta/mc/game/version_manifest_v2.json",
                          fmt::format(R"({{"versions":[{{"id":"1.21.1"}},{{"id":"1.21.1","url":"{}"}}]}})",
                                      server.url("/v/1.21.1.json")));
         },
         "версия 1.21.1 не найдена у Mojang"},
        {"description missing", [&] { server.status("/v/1.21.1.json", 500); },
         fmt::format("{}: ответ 500", server.url("/v/1.21.1.json"))},
        {"client jar differs", [&] { server.serve("/client.jar", "another jar"); },
         "клиент Minecraft: 1.21.1.jar: контрольная сумма не совпала"},
        {"library differs", [&] { server.serve("/lib/b.jar", "another library"); },
         fmt::format("b-2-natives-{}.jar: контрольная сумма не совпала", os)},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(paths.Game);
        ASSERT_TRUE(paths.EnsureDirs());
        serveAll();
        c.arrange();
        auto r = minecraft::ensureVanilla(paths, notes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.want) << c.what;
    }
}

// A description on disk that does not read (emptied by a power cut, cut short, changed) is removed
// and fetched again, once; a fetched one that does not read either is removed and the run fails.
TEST_F(Vanilla, DescriptionOnDiskThatDoesNotReadIsFetchedAgainOnce) {
    ASSERT_TRUE(core::makeDirs(core::dirName(descriptionFile())));
    for (const std::string damaged : {"", "{\"id\": \"1.21", R"({"mainClass": 7})"}) {
        ASSERT_TRUE(core::writeFile(descriptionFile(), damaged));
        server.clearRequests();
        auto r = minecraft::ensureVanilla(paths, notes);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->MainClass, "net.minecraft.client.main.Main");
        EXPECT_EQ(slurp(descriptionFile()), description());
        EXPECT_EQ(server.count("/v/1.21.1.json"), 1u);
    }

    server.serve("/v/1.21.1.json", R"({"mainClass": 7})");
    ASSERT_TRUE(core::writeFile(descriptionFile(), ""));
    server.clearRequests();
    auto r = minecraft::ensureVanilla(paths, notes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "1.21.1.json: JSON: поле «mainClass»: ожидался тип «строка», а пришёл «целое число»");
    EXPECT_EQ(server.count("/v/1.21.1.json"), 1u);
    EXPECT_FALSE(core::exists(descriptionFile()));

    ASSERT_TRUE(core::writeFile(descriptionFile(), "{"));
    auto cut = minecraft::readVersionJSON(paths, "1.21.1");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text(), "1.21.1.json: JSON: документ оборвался");

    auto missing = minecraft::readVersionJSON(paths, "neoforge-1");
    ASSERT_FALSE(missing);
    const std::string missingFile = core::join(paths.Versions, "neoforge-1", "neoforge-1.json");
#ifdef _WIN32
    EXPECT_EQ(missing.error().text(), core::win32::fromLastError("open", missingFile, ERROR_PATH_NOT_FOUND).text());
#else
    EXPECT_EQ(missing.error().text(), fmt::format("открытие {}: файл или папка не найдены", missingFile));
#endif
}

TEST_F(Vanilla, LibraryLeavingTheFolderIsRefusedBeforeAnyDownload) {
    for (const char* path : {"../../outside.jar", "../outside.jar", ""}) {
        std::filesystem::remove_all(paths.Game);
        ASSERT_TRUE(paths.EnsureDirs());
        server.clearRequests();
        server.serve("/v/1.21.1.json", description(path));
        auto r = minecraft::ensureVanilla(paths, notes);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().text(), fmt::format("библиотека org.a:a:1: недопустимый путь «{}»", path));
        EXPECT_EQ(server.count("/lib/a.jar") + server.count("/lib/b.jar"), 0u) << path;
        for (const auto& f : filesBelowTop())
            EXPECT_TRUE(f.starts_with("data/game/versions/1.21.1/")) << path << ": " << f;
    }
}

}  // namespace
