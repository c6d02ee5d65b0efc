// Library rules, Maven paths, download planning and the class-path list, for both platforms.
#include <gtest/gtest.h>

#include "launcher/minecraft/assets.h"
#include "launcher/minecraft/version.h"

namespace {

using minecraft::library;
using minecraft::kLinuxPlatform;
using minecraft::Platform;
using minecraft::rule;
using minecraft::versionJSON;
using minecraft::kWindowsPlatform;

library withRules(std::vector<rule> rules) {
    library l;
    l.Name = "g:a:1";
    l.Rules = std::move(rules);
    return l;
}

rule allow(std::string os = {}) { return {"allow", {std::move(os)}}; }
rule disallow(std::string os = {}) { return {"disallow", {std::move(os)}}; }

TEST(LibraryRules, LastApplyingRuleDecides) {
    struct Case {
        const char* what;
        std::vector<rule> rules;
        bool onWindows;
        bool onLinux;
    };
    const Case cases[] = {
        {"no rules", {}, true, true},
        {"allow, no system", {allow()}, true, true},
        {"allow osx", {allow("osx")}, false, false},
        {"allow, then disallow windows", {allow(), disallow("windows")}, false, true},
        {"disallow windows, then allow", {disallow("windows"), allow()}, true, true},
        {"allow linux", {allow("linux")}, false, true},
        {"allow windows", {allow("windows")}, true, false},
        {"allow, then disallow linux", {allow(), disallow("linux")}, true, false},
        {"Allow with a capital", {{"Allow", {}}}, false, false},
        {"allow, then an unknown action", {allow(), {"maybe", {}}}, false, false},
        {"system name compared exactly", {allow("Windows"), allow("Linux")}, false, false},
    };
    for (const auto& c : cases) {
        library l = withRules(c.rules);
        EXPECT_EQ(l.allowed(kWindowsPlatform), c.onWindows) << c.what;
        EXPECT_EQ(l.allowed(kLinuxPlatform), c.onLinux) << c.what;
    }
}

TEST(LibraryRules, ReadFromADescription) {
    versionJSON v;
    ASSERT_TRUE(core::json::decode(R"({"libraries":[
        {"name":"a:b:1","rules":[{"action":"allow"},{"action":"disallow","os":{"name":"windows","arch":"x86"}}]},
        {"name":"a:c:1","rules":[{"action":"allow","os":{"name":"linux","version":"^6"}}],"natives":{"linux":"x"}}]})",
                                   v));
    ASSERT_EQ(v.Libraries.size(), 2u);
    EXPECT_FALSE(v.Libraries[0].allowed(kWindowsPlatform));
    EXPECT_TRUE(v.Libraries[0].allowed(kLinuxPlatform));
    EXPECT_FALSE(v.Libraries[1].allowed(kWindowsPlatform));
    EXPECT_TRUE(v.Libraries[1].allowed(kLinuxPlatform));
}

TEST(LibraryPath, MavenCoordinates) {
    struct Case {
        const char* coordinate;
        const char* windows;
        const char* linux;
    };
    const Case cases[] = {
        {"grp.sub:tool:2.1", R"(grp\sub\tool\2.1\tool-2.1.jar)", "grp/sub/tool/2.1/tool-2.1.jar"},
        {"grp.sub:tool:2.1:natives-windows", R"(grp\sub\tool\2.1\tool-2.1-natives-windows.jar)",
         "grp/sub/tool/2.1/tool-2.1-natives-windows.jar"},
        {"a.b:c:1.0:x:y", R"(a\b\c\1.0\c-1.0-x.jar)", "a/b/c/1.0/c-1.0-x.jar"},
        {"g:a:1@zip", R"(g\a\1@zip\a-1@zip.jar)", "g/a/1@zip/a-1@zip.jar"},
        {"a:b", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(minecraft::libraryPath(c.coordinate, kWindowsPlatform), c.windows) << c.coordinate;
        EXPECT_EQ(minecraft::libraryPath(c.coordinate, kLinuxPlatform), c.linux) << c.coordinate;
    }
}

library lib(std::string name, std::string path, std::string url = "http://x/y.jar", std::vector<rule> rules = {}) {
    library l;
    l.Name = std::move(name);
    l.Downloads.Artifact.Path = std::move(path);
    l.Downloads.Artifact.URL = std::move(url);
    l.Downloads.Artifact.SHA1 = "0123456789abcdef0123456789abcdef01234567";
    l.Rules = std::move(rules);
    return l;
}

TEST(LibraryTasks, PlannedBelowTheLibrariesFolder) {
    versionJSON v;
    v.Libraries = {lib("g:a:1", "g/a/1/a-1.jar"),
                   lib("g:no-url:1", "g/n/1/n-1.jar", ""),
                   lib("g:win:1", "g/w/1/w-1.jar", "http://x/w.jar", {allow("windows")}),
                   lib("g:lin:1", "g/l/1/l-1.jar", "http://x/l.jar", {allow("linux")})};
    auto win = minecraft::libraryTasks(v, R"(C:\Games\libraries)", kWindowsPlatform);
    ASSERT_TRUE(win) << win.error().text();
    ASSERT_EQ(win->size(), 2u);
    EXPECT_EQ((*win)[0].Dest, R"(C:\Games\libraries\g\a\1\a-1.jar)");
    EXPECT_EQ((*win)[0].URL, "http://x/y.jar");
    EXPECT_EQ((*win)[0].SHA1, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ((*win)[1].Dest, R"(C:\Games\libraries\g\w\1\w-1.jar)");

    auto lin = minecraft::libraryTasks(v, "/data/libraries", kLinuxPlatform);
    ASSERT_TRUE(lin) << lin.error().text();
    ASSERT_EQ(lin->size(), 2u);
    EXPECT_EQ((*lin)[0].Dest, "/data/libraries/g/a/1/a-1.jar");
    EXPECT_EQ((*lin)[1].Dest, "/data/libraries/g/l/1/l-1.jar");
}

TEST(LibraryTasks, PathsThatLeaveTheFolderAreRefused) {
    const char* bad[] = {"", "../evil.jar", "g/../../evil.jar", "/etc/evil.jar", R"(..\evil.jar)", R"(\evil.jar)", "."};
    for (const Platform* p : {&kWindowsPlatform, &kLinuxPlatform}) {
        for (const char* path : bad) {
            versionJSON v;
            v.Libraries = {lib("g:ok:1", "g/ok/1/ok-1.jar"), lib("g:bad:1", path)};
            auto r = minecraft::libraryTasks(v, p->sep == '/' ? "/data/libraries" : R"(C:\data\libraries)", *p);
            ASSERT_FALSE(r) << p->osName << " " << path;
            EXPECT_TRUE(r.error().text().starts_with("библиотека g:bad:1: ")) << r.error().text();
        }
    }
    // A drive letter only means something to Windows.
    versionJSON v;
    v.Libraries = {lib("g:drive:1", "C:/evil.jar")};
    EXPECT_FALSE(minecraft::libraryTasks(v, R"(C:\data\libraries)", kWindowsPlatform));
    // A path that climbs and comes back down stays inside and is planned where it lands.
    v.Libraries = {lib("g:back:1", "g/x/../a.jar")};
    auto r = minecraft::libraryTasks(v, "/data/libraries", kLinuxPlatform);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(0).Dest, "/data/libraries/g/a.jar");
}

TEST(ClassPath, PriorityOrderAndOneEntryPerPath) {
    versionJSON neo, vanilla;
    neo.Libraries = {lib("net.neoforged:fml:4", "net/neoforged/fml/4/fml-4.jar"),
                     lib("org.shared:common:1", "org/shared/common/1/common-1.jar"),
                     lib("org.neo:nourl:2", "", "")};
    vanilla.Libraries = {lib("org.shared:common:1", "org/shared/common/1/common-1.jar"),
                         lib("org.shared:common:2", "org/shared/common/2/common-2.jar"),
                         lib("a:b", ""),
                         lib("org.os:only-win:1", "org/os/w.jar", "u", {allow("windows")}),
                         lib("org.os:only-linux:1", "org/os/l.jar", "u", {allow("linux")}),
                         lib("org.escape:x:1", "../outside.jar")};
    const versionJSON both[] = {neo, vanilla};

    EXPECT_EQ(minecraft::classPathCandidates(both, "/l", kLinuxPlatform),
              (std::vector<std::string>{"/l/net/neoforged/fml/4/fml-4.jar", "/l/org/shared/common/1/common-1.jar",
                                        "/l/org/neo/nourl/2/nourl-2.jar", "/l/org/shared/common/2/common-2.jar",
                                        "/l/org/os/l.jar"}));
    EXPECT_EQ(minecraft::classPathCandidates(both, R"(C:\l)", kWindowsPlatform),
              (std::vector<std::string>{R"(C:\l\net\neoforged\fml\4\fml-4.jar)", R"(C:\l\org\shared\common\1\common-1.jar)",
                                        R"(C:\l\org\neo\nourl\2\nourl-2.jar)", R"(C:\l\org\shared\common\2\common-2.jar)",
                                        R"(C:\l\org\os\w.jar)"}));
}

TEST(ClassPath, ArtifactPathAndCoordinateMeetAsOneEntry) {
    // The coordinate's path in "/" form is what the seen set holds, so a vanilla artifact path
    // equal to it is the same library.
    versionJSON neo, vanilla;
    neo.Libraries = {lib("g.h:a:1", "")};
    vanilla.Libraries = {lib("g.h:a:1", "g/h/a/1/a-1.jar")};
    const versionJSON both[] = {neo, vanilla};
    EXPECT_EQ(minecraft::classPathCandidates(both, R"(D:\l)", kWindowsPlatform),
              (std::vector<std::string>{R"(D:\l\g\h\a\1\a-1.jar)"}));
}

TEST(AssetTasks, ObjectsByPrefixAndHash) {
    minecraft::assetIndex index;
    const std::string h = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
    index.Objects["minecraft/sounds/a.ogg"] = {h, 3};
    index.Objects["minecraft/sounds/same.ogg"] = {h, 3};
    for (const Platform* p : {&kWindowsPlatform, &kLinuxPlatform}) {
        std::string objects = p->sep == '/' ? "/d/assets/objects" : R"(C:\d\assets\objects)";
        auto r = minecraft::assetTasks(index, objects, "http://store", *p);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_EQ(r->size(), 2u);  // two names, one hash: two tasks
        for (const auto& t : *r) {
            EXPECT_EQ(t.URL, "http://store/a1/" + h);
            EXPECT_EQ(t.Dest, objects + p->sep + "a1" + p->sep + h);
            EXPECT_EQ(t.SHA1, h);
        }
    }
}

TEST(AssetTasks, HashesThatCannotNameAnObjectAreRefused) {
    const char* bad[] = {"", "a", "../../../evil", R"(ab\..\..\evil)", "ab/cd", "..", "..evil", "/absolute"};
    for (const Platform* p : {&kWindowsPlatform, &kLinuxPlatform}) {
        for (const char* hash : bad) {
            minecraft::assetIndex index;
            index.Objects["fine"] = {"a1b2c3d4e5f60718293a4b5c6d7e8f9012345678", 1};
            index.Objects["zz"] = {hash, 1};
            auto r = minecraft::assetTasks(index, p->sep == '/' ? "/o" : R"(C:\o)", "http://s", *p);
            ASSERT_FALSE(r) << p->osName << " " << hash;
            EXPECT_EQ(r.error().text(), fmt::format("ресурс «zz»: недопустимый хеш «{}»", hash));
        }
    }
}

}  // namespace
