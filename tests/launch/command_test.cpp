#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>

#include "launcher/app/app.h"
#include "launcher/config/project.h"
#include "launcher/core/codepage.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"
#include "launcher/core/path.h"
#include "launcher/launch/command.h"
#include "tests/support/env.h"

namespace {

namespace fs = std::filesystem;

// A decoding error marks the test as failed but does not stop it: the description comes back as
// far as it was filled. A fatal ASSERT is not possible here, as it needs a function returning
// void.
minecraft::versionJSON version(std::string_view text) {
    minecraft::versionJSON v;
    auto r = core::json::decode(text, v);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return v;
}

// A vanilla description in Mojang's shape: libraries with and without artifact paths, one that is
// missing on disk, one for Windows only; conditional entries in both argument lists.
const char* const kVanilla = R"({
  "id": "1.21.1",
  "mainClass": "net.minecraft.client.main.Main",
  "assetIndex": {"id": "17", "url": "http://127.0.0.1:1/17.json"},
  "libraries": [
    {"name": "org.shared:shared:1.0", "downloads": {"artifact": {"path": "org/shared/shared/1.0/shared-1.0.jar"}}},
    {"name": "com.van:first:2.0", "downloads": {"artifact": {"path": "com/van/first/2.0/first-2.0.jar"}}},
    {"name": "com.van:absent:1.0"},
    {"name": "com.van:winonly:1.0", "rules": [{"action": "allow", "os": {"name": "windows"}}]},
    {"name": "com.van:second:3.0"}
  ],
  "arguments": {
    "game": ["--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
             "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
             "--accessToken", "${auth_access_token}", "--clientId", "${clientid}", "--xuid", "${auth_xuid}",
             "--userType", "${user_type}", "--versionType", "${version_type}",
             {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
             {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": ["--width", "${resolution_width}"]}],
    "jvm": [{"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-XX:HeapDumpPath=dump"},
            "-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
            "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"]
  }
})";

// Shares org.shared:shared:1.0 with the vanilla description, so a merged class path must list that
// jar once. Its own main class replaces the vanilla one, while its arguments are added to the
// vanilla ones.
const char* const kNeoForge = R"({
  "id": "neoforge-21.1.77",
  "inheritsFrom": "1.21.1",
  "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
  "libraries": [
    {"name": "net.neoforged:loader:4.0", "downloads": {"artifact": {"path": "net/neoforged/loader/4.0/loader-4.0.jar"}}},
    {"name": "org.shared:shared:1.0", "downloads": {"artifact": {"path": "org/shared/shared/1.0/shared-1.0.jar"}}}
  ],
  "arguments": {
    "jvm": ["-DlibraryDirectory=${library_directory}", "-p",
            "${library_directory}/a.jar${classpath_separator}${library_directory}/b.jar"],
    "game": ["--fml.neoForgeVersion", "21.1.77", "--launchTarget", "forgeclient"]
  }
})";

// Library files below `libraries` joined with `sep`, as the class path lists them.
const char* const kJars[] = {"net/neoforged/loader/4.0/loader-4.0.jar", "org/shared/shared/1.0/shared-1.0.jar",
                             "com/van/first/2.0/first-2.0.jar", "com/van/second/3.0/second-3.0.jar",
                             "com/van/winonly/1.0/winonly-1.0.jar"};

// Joins base and rel with sep and turns each "/" of rel into sep; base is left as it is. With '\\'
// and base "W:", "a/b.jar" becomes "W:\a\b.jar".
std::string under(const std::string& base, std::string rel, char sep) {
    for (char& c : rel)
        if (c == '/') c = sep;
    return base + sep + rel;
}

// Gives each test a published project, settings of a signed-in player, both descriptions decoded
// and an empty folder. No library exists until a test calls put, so by default the class path
// finds none.
class Command : public testing::Test {
protected:
    void SetUp() override {
        config::Project p;
        p.projectName = "MC.Ferrowyn";
        p.siteURL = "https://site.test";
        p.authServerURL = "https://site.test/api/yggdrasil";
        p.serverAddress = "play.test";
        p.serverPort = 25570;
        p.minecraftVersion = "1.21.1";
        p.neoforgeVersion = "21.1.77";
        // The launch functions take no project argument; the server, the agent address and the
        // launcher name reach them through this call, so it must come before any of them runs.
        config::publishProject(p);
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the name, which is why the folder is emptied first.
        dir_ = fs::path(testing::TempDir()) / ("command_" + std::to_string(testsupport::processId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        paths_ = config::PathsFor((dir_ / "data").string());
        settings_.Username = "Стив";
        settings_.UUID = "0123456789abcdef0123456789abcdef";
        settings_.AccessToken = "tok-123";
        settings_.MemoryMB = 6144;
        vanilla_ = version(kVanilla);
        neoforge_ = version(kNeoForge);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creates the parent folders and a file with dummy content, as only its existence matters. A
    // failed ASSERT leaves this helper only; the calling test runs on with the failure recorded.
    void put(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(core::writeFile(path, "jar").has_value()) << path;
    }

    fs::path dir_;
    config::Paths paths_;
    config::Settings settings_;
    minecraft::versionJSON vanilla_, neoforge_;
};

// A relative path written with "/" in this system's form.
std::string native(std::string path) {
    // Changes nothing where the separator is "/" already; on Windows "/1.21.1/natives" becomes
    // "\1.21.1\natives".
    std::replace(path.begin(), path.end(), '/', core::kPathSep);
    return path;
}
// This system's class-path separator.
const std::string kCpSep = core::kPathSep == '\\' ? ";" : ":";

TEST_F(Command, WholeLineInOrder) {
    // The Windows-only jar is created too, so elsewhere only its rule can keep it out of the class
    // path. com.van:absent is not in kJars and drops out for want of a file.
    for (const char* jar : kJars) put(under(paths_.Libraries, jar, core::kPathSep));
    const std::string L = paths_.Libraries, V = paths_.Versions, G = paths_.Game;
    const std::string natives = V + native("/1.21.1/natives");
    // NeoForge's libraries first, the shared one at its NeoForge place, the missing one and the
    // other system's one left out, the client jar last.
    std::string cp = L + native("/net/neoforged/loader/4.0/loader-4.0.jar") + kCpSep + L +
                     native("/org/shared/shared/1.0/shared-1.0.jar") + kCpSep + L + native("/com/van/first/2.0/first-2.0.jar") +
                     kCpSep;
#ifdef _WIN32
    // The Windows-only library keeps its place from the description, between first and second.
    cp += L + native("/com/van/winonly/1.0/winonly-1.0.jar") + kCpSep;
#endif
    // com.van:second has no artifact path in the description, so its path comes from its name:
    // group, artifact and version as folders, then second-3.0.jar. The client jar is never created
    // here and is still listed, so it is not subject to the check for existence.
    cp += L + native("/com/van/second/3.0/second-3.0.jar") + kCpSep + V + native("/1.21.1/1.21.1.jar");

    auto args = launch::commandLine(paths_, settings_, vanilla_, neoforge_);
    // Conditional entries such as --demo are missing on every system. The empty values after
    // --clientId and --xuid must stay as arguments of their own, or each option would take the
    // next one as its value. The -p value keeps its "/" on Windows too, since text from a
    // description is only filled in, not converted.
    EXPECT_EQ(args, (std::vector<std::string>{
                        "-Xms6144M", "-Xmx6144M", "-XX:+UseG1GC", "-XX:+UnlockExperimentalVMOptions",
                        "-XX:G1NewSizePercent=20", "-XX:MaxGCPauseMillis=50", "-Dfile.encoding=UTF-8",
                        "-javaagent:" + paths_.Root + native("/authlib-injector.jar") + "=https://site.test/api/yggdrasil",
                        // vanilla Java arguments
                        "-Djava.library.path=" + natives, "-Dminecraft.launcher.brand=MC.Ferrowyn",
                        "-Dminecraft.launcher.version=1.0", "-cp", cp,
                        // NeoForge Java arguments
                        "-DlibraryDirectory=" + L, "-p", L + "/a.jar" + kCpSep + L + "/b.jar",
                        "cpw.mods.bootstraplauncher.BootstrapLauncher",
                        // vanilla game arguments
                        "--username", "Стив", "--version", "1.21.1", "--gameDir", G, "--assetsDir", paths_.Assets,
                        "--assetIndex", "17", "--uuid", "0123456789abcdef0123456789abcdef", "--accessToken", "tok-123",
                        "--clientId", "", "--xuid", "", "--userType", "msa", "--versionType", "release",
                        // NeoForge game arguments
                        "--fml.neoForgeVersion", "21.1.77", "--launchTarget", "forgeclient",
                        "--quickPlayMultiplayer", "play.test:25570"}));
    // commandLine makes this folder as a side effect; nothing in the test created it before.
    EXPECT_TRUE(fs::is_directory(natives));
}

TEST_F(Command, ClassPathForBothSystems) {
    // Nothing on disk: the client jar alone, with no separator at either end.
    EXPECT_EQ(launch::classPath(paths_, vanilla_, neoforge_), paths_.Versions + native("/1.21.1/1.21.1.jar"));
    // With both descriptions empty, 1.21.1 can only come from the published project.
    EXPECT_EQ(launch::classPath(paths_, {}, {}), paths_.Versions + native("/1.21.1/1.21.1.jar"));
#ifndef _WIN32
    // (On Windows the Windows layout is the system's own, and WholeLineInOrder shows it.)

    // Windows folders: on this system a name holding backslashes is a single file in dir_, which
    // is enough for the existence check to see the Windows layout.
    const std::string R = (dir_ / "W:").string();
    // Filled by position, so the values must follow the order in which Paths declares its members.
    config::Paths win{R, R + "\\runtime", R + "\\game", R + "\\game\\versions", R + "\\game\\libraries",
                      R + "\\game\\assets", R + "\\settings.json"};
    for (const char* jar : kJars) put(under(win.Libraries, jar, '\\'));
    const std::string L = win.Libraries;
    const std::string cp = L + "\\net\\neoforged\\loader\\4.0\\loader-4.0.jar;" + L +
                           "\\org\\shared\\shared\\1.0\\shared-1.0.jar;" + L + "\\com\\van\\first\\2.0\\first-2.0.jar;" +
                           L + "\\com\\van\\winonly\\1.0\\winonly-1.0.jar;" + L +
                           "\\com\\van\\second\\3.0\\second-3.0.jar;" + win.Versions + "\\1.21.1\\1.21.1.jar";
    // The platform argument, not the system running the test, decides the library rules and both
    // separators. The Windows-only jar is therefore listed here, although this branch is never
    // built on Windows.
    EXPECT_EQ(launch::classPath(win, vanilla_, neoforge_, minecraft::kWindowsPlatform), cp);

    auto args = launch::commandLine(win, settings_, vanilla_, neoforge_, minecraft::kWindowsPlatform);
    // Gives the end iterator when the argument is absent, so "-cp" is checked before the element
    // after it is read.
    auto at = [&](std::string_view a) { return std::find(args.begin(), args.end(), a); };
    ASSERT_NE(at("-cp"), args.end());
    EXPECT_EQ(*(at("-cp") + 1), cp);
    // Only the separator between the two jars follows the platform; the slashes written in the
    // description stay.
    EXPECT_EQ(*(at("-p") + 1), L + "/a.jar;" + L + "/b.jar");
    // Seven fixed options, at 0 to 6, come before the agent.
    EXPECT_EQ(args[7], "-javaagent:" + R + "\\authlib-injector.jar=https://site.test/api/yggdrasil");
    EXPECT_NE(at("-Djava.library.path=" + win.Versions + "\\1.21.1\\natives"), args.end());
    // Still no conditional entry, even one that allows Windows.
    EXPECT_EQ(at("-XX:HeapDumpPath=dump"), args.end());
    EXPECT_EQ(at("--width"), args.end());
    // A folder in Windows form is not made on this system.
    EXPECT_FALSE(fs::exists(win.Versions + "\\1.21.1\\natives"));
#endif
}

TEST_F(Command, MainClassAndMemory) {
    settings_.MemoryMB = 2048;
    // Has no main class, libraries or Java arguments. The vanilla main class must then be used,
    // and the missing parts must not count as errors.
    auto noMain = version(R"({"id": "neoforge-x", "arguments": {"game": ["--fml"]}})");
    auto args = launch::commandLine(paths_, settings_, vanilla_, noMain);
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[0], "-Xms2048M");
    EXPECT_EQ(args[1], "-Xmx2048M");
    EXPECT_NE(std::find(args.begin(), args.end(), "net.minecraft.client.main.Main"), args.end());
    // Counted from the end, because the NeoForge game arguments follow the vanilla ones and the
    // server address closes the line.
    EXPECT_EQ(args[args.size() - 3], "--fml");
    EXPECT_EQ(args[args.size() - 2], "--quickPlayMultiplayer");
    EXPECT_EQ(args.back(), "play.test:25570");

    // Two empty descriptions: the fixed options, an empty main class and the server.
    args = launch::commandLine(paths_, settings_, {}, {});
    // Eight fixed options including the agent, the main class at index 8, and two arguments for
    // the server. There is no "-cp", since that comes from the vanilla description's own list.
    EXPECT_EQ(args.size(), 11u);
    EXPECT_EQ(args[8], "");
}

// The game's window options follow the descriptions' game arguments; the two that join the server
// stay last. A size counts only with both sides set.
TEST_F(Command, GameWindowOptionsComeBeforeTheServer) {
    struct Case {
        bool fullscreen;
        int64_t width, height;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {false, 0, 0, {}},
        {true, 0, 0, {"--fullscreen"}},
        {false, 1600, 900, {"--width", "1600", "--height", "900"}},
        {true, 1280, 720, {"--fullscreen", "--width", "1280", "--height", "720"}},
        {false, 1600, 0, {}},
        {false, -5, 900, {}},
    };
    const auto plain = launch::commandLine(paths_, settings_, vanilla_, neoforge_);
    ASSERT_GE(plain.size(), 4u);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        config::Settings s = settings_;
        s.Fullscreen = c.fullscreen;
        s.GameWidth = c.width;
        s.GameHeight = c.height;
        EXPECT_EQ(launch::gameWindowArguments(s), c.options);
        const auto args = launch::commandLine(paths_, s, vanilla_, neoforge_);
        ASSERT_EQ(args.size(), plain.size() + c.options.size());
        // Everything up to NeoForge's last game argument as before, then the options, then the server.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 2, args.begin()));
        EXPECT_EQ(plain[plain.size() - 3], "forgeclient");
        EXPECT_TRUE(std::equal(c.options.begin(), c.options.end(), args.end() - 2 - static_cast<long>(c.options.size())));
        EXPECT_EQ(args[args.size() - 2], "--quickPlayMultiplayer");
        EXPECT_EQ(args.back(), "play.test:25570");
    }
}

TEST_F(Command, NativesFolderThatCannotBeMadeIsIgnored) {
    fs::create_directories(fs::path(paths_.Versions).parent_path());
    // A plain file in place of the versions folder makes it impossible to create the natives
    // folder below it.
    ASSERT_TRUE(core::writeFile(paths_.Versions, "not a folder").has_value());
    auto args = launch::commandLine(paths_, settings_, vanilla_, neoforge_);
    // 8 fixed options, 5 vanilla and 3 NeoForge Java arguments, the main class, 22 vanilla and 4
    // NeoForge game arguments, and 2 for the server. The class path is one argument however many
    // jars it holds, so the missing libraries do not change the count.
    EXPECT_EQ(args.size(), 45u);
    EXPECT_EQ(args.back(), "play.test:25570");
}

TEST_F(Command, PlaceholderTableInOrder) {
    // The platform is named outright, so ":" and the "/" before 1.21.1 are expected on every
    // system. "CP" stands in for a class path and must come through untouched.
    auto table = launch::placeholders(paths_, settings_, vanilla_, "CP", minecraft::kLinuxPlatform);
    EXPECT_EQ(table, (launch::Placeholders{
                         {"${auth_player_name}", "Стив"},
                         {"${auth_uuid}", "0123456789abcdef0123456789abcdef"},
                         {"${auth_access_token}", "tok-123"},
                         {"${auth_xuid}", ""},
                         {"${clientid}", ""},
                         {"${user_type}", "msa"},
                         {"${version_name}", "1.21.1"},
                         {"${version_type}", "release"},
                         {"${game_directory}", paths_.Game},
                         {"${assets_root}", paths_.Assets},
                         {"${assets_index_name}", "17"},
                         {"${natives_directory}", paths_.Versions + "/1.21.1/natives"},
                         {"${launcher_name}", "MC.Ferrowyn"},
                         {"${launcher_version}", "1.0"},
                         {"${library_directory}", paths_.Libraries},
                         {"${classpath_separator}", ":"},
                         {"${classpath}", "CP"},
                     }));
    auto win = launch::placeholders(paths_, settings_, vanilla_, "CP", minecraft::kWindowsPlatform);
    // 15 and 11 are the places of the class path separator and the natives folder in the list
    // above. The versions folder keeps its own form; only the part joined to it gets backslashes.
    EXPECT_EQ(win[15].second, ";");
    EXPECT_EQ(win[11].second, paths_.Versions + "\\1.21.1\\natives");
}

TEST_F(Command, PlainArgumentsRewriteOnce) {
    // The player's name holds placeholders of its own; they are passed as they are.
    settings_.Username = "${version_name}${auth_access_token}";
    auto table = launch::placeholders(paths_, settings_, vanilla_, "CP");
    struct Case {
        const char* in;
        std::string out;
    };
    // Unknown, unclosed and upper-case names stay as written. In "$${version_name}}" the first "$"
    // starts no placeholder and the last "}" belongs to none, so both remain around 1.21.1.
    const Case cases[] = {
        {"${auth_player_name}", "${version_name}${auth_access_token}"},
        {"x${auth_player_name}y${version_name}", "x${version_name}${auth_access_token}y1.21.1"},
        {"${resolution_width}", "${resolution_width}"},
        {"${version_name}${version_type}", "1.21.1release"},
        {"$${version_name}}", "$1.21.1}"},
        {"${version_name", "${version_name"},
        {"${VERSION_NAME}", "${VERSION_NAME}"},
        {"${classpath_separator}${classpath}", kCpSep + "CP"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Built by hand, so the text reaches plainArguments without passing through the JSON
        // parser.
        core::json::Value v;
        v.kind = core::json::Value::Kind::String;
        v.str = c.in;
        EXPECT_EQ(launch::plainArguments({v}, table), std::vector<std::string>{c.out}) << c.in;
    }

    // Only plain strings are kept, in order; everything else goes unevaluated.
    auto list = core::json::parse(R"(["a", {"rules": [], "value": "b"}, 1, null, ["c"], true, "${user_type}"])");
    // The object is dropped although its rule list is empty, and the nested list is not unpacked.
    // What remains is "a" and "${user_type}", which becomes "msa".
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(launch::plainArguments(list->items, table), (std::vector<std::string>{"a", "msa"}));
    EXPECT_TRUE(launch::plainArguments({}, table).empty());
}

TEST(LaunchCommandText, MasksTheToken) {
    const std::string m(launch::kTokenMask);
    struct Case {
        std::vector<std::string> args;
        std::string token;
        std::string text;
    };
    // The path and each argument end in a line break, so an empty argument shows as a blank line.
    // An empty token must mask nothing by itself, and an empty value after "--accessToken" stays
    // empty instead of turning into a mask.
    const Case cases[] = {
        {{}, "tok", "/rt/bin/java\n"},
        {{"-Xmx1M", "--accessToken", "tok"}, "tok", "/rt/bin/java\n-Xmx1M\n--accessToken\n" + m + "\n"},
        {{"--auth=tok;again=tok", "x"}, "tok", "/rt/bin/java\n--auth=" + m + ";again=" + m + "\nx\n"},
        {{"a", "", "b"}, "", "/rt/bin/java\na\n\nb\n"},
        // The value after "--accessToken" is masked even when it is not the token given (a sign-out
        // between building and saving leaves an empty token here).
        {{"--accessToken", "old-token", "--uuid", "u"}, "", "/rt/bin/java\n--accessToken\n" + m + "\n--uuid\nu\n"},
        {{"--accessToken", ""}, "", "/rt/bin/java\n--accessToken\n\n"},
    };
    for (const auto& c : cases) {
        std::string got = launch::launchCommandText("/rt/bin/java", c.args, c.token);
        EXPECT_EQ(got, c.text);
        // Searching for an empty string succeeds at position 0, so this check would fail for each
        // case without a token.
        if (!c.token.empty()) {
            EXPECT_EQ(got.find(c.token), std::string::npos) << got;
        }
    }
}

// The argument file's text in a system encoding: a code page of plain ASCII here, with a short
// name for the data folder, or none.
TEST(SystemArguments, PathsUnderTheFolderTakeItsReadableForm) {
    auto asciiOnly = [](std::string_view text) {
        core::SystemText out{std::string(), true};
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                out.bytes.push_back(static_cast<char>(c));
                continue;
            }
            out.exact = false;
            out.bytes.push_back('?');
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
        }
        return out;
    };
    const std::string root = R"(C:\Users\Иван\AppData\Local\MC.Ferrowyn)";
    const launch::SystemEncoding shortNames{asciiOnly, [&](const std::string& p) -> core::Result<std::string> {
                                                EXPECT_EQ(p, root);
                                                return std::string(R"(C:\Users\8D5E~1\AppData\Local\MCFERR~1)");
                                            }};
    const std::vector<std::string> args{
        "-javaagent:" + root + R"(\authlib-injector.jar=https://x)",
        root + R"(\game\a.jar;)" + root + R"(\game\b.jar)",
        "-DlibraryDirectory=" + root,
        root + "2\\other",  // another folder that only starts with the same letters
        "Иван",             // no path: the default character
        "",
    };
    auto got = launch::systemArguments(args, root, shortNames);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, (std::vector<std::string>{
                        R"(-javaagent:C:\Users\8D5E~1\AppData\Local\MCFERR~1\authlib-injector.jar=https://x)",
                        R"(C:\Users\8D5E~1\AppData\Local\MCFERR~1\game\a.jar;C:\Users\8D5E~1\AppData\Local\MCFERR~1\game\b.jar)",
                        R"(-DlibraryDirectory=C:\Users\8D5E~1\AppData\Local\MCFERR~1)",
                        R"(C:\Users\????\AppData\Local\MC.Ferrowyn2\other)",
                        "????",
                        "",
                    }));

    // A folder the encoding holds is never looked up.
    const launch::SystemEncoding noLookup{asciiOnly, [](const std::string&) -> core::Result<std::string> {
                                              ADD_FAILURE() << "looked up";
                                              return core::fail("no");
                                          }};
    auto plain = launch::systemArguments(std::vector<std::string>{R"(C:\Games\MC.Ferrowyn\game)"}, R"(C:\Games\MC.Ferrowyn)",
                                         noLookup);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, std::vector<std::string>{R"(C:\Games\MC.Ferrowyn\game)"});

    // A volume without short names: the launch stops with the message that names the folder.
    const launch::SystemEncoding none{asciiOnly, [](const std::string& p) -> core::Result<std::string> {
                                          return core::fail(core::unreadablePathError(p));
                                      }};
    auto stopped = launch::systemArguments(args, root, none);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), core::ErrorKind::Refused);
    EXPECT_NE(stopped.error().text().find("«" + root + "»"), std::string::npos) << stopped.error().text();
    EXPECT_NE(stopped.error().text().find("рядом с лаунчером"), std::string::npos) << stopped.error().text();
}

// A profile name the system's encoding cannot hold exactly stops the play with the player's way
// out; one it holds goes on.
TEST(SystemArguments, ProfileNamesTheEncodingCannotHoldAreRefused) {
    // The Western code page 1252 as far as these names go: ASCII and the Latin-1 letters.
    auto westernOnly = [](std::string_view text) {
        core::SystemText out{std::string(text), true};
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80 && c != 0xC3 && (c & 0xC0) != 0x80) out.exact = false;
        }
        return out;
    };
    const launch::SystemEncoding western{westernOnly, core::systemReadablePath};
    struct Case {
        const char* name;
        bool refused;
    };
    for (const Case& c : {Case{"Steve_1", false}, Case{"Jos\xc3\xa9", false}, Case{"Стив", true}, Case{"Steve❤", true}}) {
        SCOPED_TRACE(c.name);
        auto r = launch::checkProfileName(c.name, western);
        ASSERT_EQ(r.has_value(), !c.refused);
        if (!c.refused) continue;
        EXPECT_EQ(r.error().kind(), core::ErrorKind::Refused);
        EXPECT_EQ(r.error().text(), std::string("Ваш ник «") + c.name +
                                        "» нельзя передать игре в кодировке этой системы. Включите в Windows «Бета: "
                                        "Юникод (UTF-8)» или попросите администратора сменить ник.");
    }
    // The running system's own encoding: under the Windows suite the code page of the Wine prefix
    // (1252 for an English locale), which has no Cyrillic; UTF-8 on Linux, which has everything.
    auto own = launch::checkProfileName("Стив");
    if (core::systemCodePage() == 65001) {
        EXPECT_TRUE(own.has_value());
    } else if (core::systemCodePage() == 1252) {
        EXPECT_FALSE(own.has_value());
    }
    EXPECT_TRUE(launch::checkProfileName("Steve").has_value());
}

// A data folder longer than Java can work in is refused with its length; one as long as that, in
// plain letters, is not (nothing needs to exist for either).
TEST(SystemArguments, DataFoldersTooLongForJavaAreRefused) {
    const std::size_t longest = core::longestJavaFolder();
    const std::string base = "C:\\Games\\";
    const std::string fits = base + std::string(longest - base.size(), 'a');
    EXPECT_TRUE(core::checkJavaFolder(fits).has_value());
    auto r = core::checkJavaFolder(fits + "b");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), core::ErrorKind::Refused);
    EXPECT_NE(r.error().text().find(fmt::format("путь длиннее {} знаков", longest)), std::string::npos) << r.error().text();
    // Letters, not bytes: Cyrillic letters take two bytes each and still count once.
    const std::string cyrillic = base + [&] {
        std::string s;
        for (std::size_t i = base.size(); i < longest; ++i) s += "ж";
        return s;
    }();
    auto counted = core::checkJavaFolder(cyrillic);
    if (!counted) {
        EXPECT_EQ(counted.error().text().find("путь длиннее"), std::string::npos) << counted.error().text();
    }
#ifdef _WIN32
    EXPECT_EQ(longest, 200u) << "MAX_PATH less the launcher's folders under the data folder";
#endif
}

// On this system's own encoding a UTF-8 system takes every text as it is.
TEST(SystemArguments, TheSystemsOwnEncoding) {
    if (core::systemCodePage() != 65001) GTEST_SKIP() << "the Windows code pages are proven in codepage_test";
    const std::vector<std::string> args{"Иван Петров", "x＂ --proxyHost evil ＂", ""};
    auto got = launch::systemArguments(args, "/home/иван/.local/share/MC.Ferrowyn");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, args);
}

// The argument file: a new name each time, for the player alone, gone with its last owner.
TEST_F(Command, ArgumentFileBelongsToThePlayerAndGoesWithItsOwner) {
    const std::string folder = (dir_ / "data").string();
    // The folder has to exist beforehand: create does not make it, as the failure for "missing" at
    // the end shows.
    fs::create_directories(folder);
    // Holds the awkward inputs: an empty argument, spaces, quotes and a backslash. The content is
    // compared with argFileText, so this test shows that the file holds that text, not that its
    // quoting is right.
    const std::vector<std::string> args{"-Xmx2G", "--accessToken", "tok-123", "", "a \"b\" c\\d"};
    auto first = launch::ArgFile::create(folder, args);
    ASSERT_TRUE(first) << first.error().text();
    auto second = launch::ArgFile::create(folder, args);
    ASSERT_TRUE(second) << second.error().text();
    // A copy, because the path is still needed once the file is gone.
    const std::string path = (*first)->path();
    EXPECT_NE(path, (*second)->path());
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder));
    EXPECT_TRUE(launch::isArgFileName(fs::path(path).filename().string())) << path;
    EXPECT_EQ((*first)->argument(), "@" + path);
    EXPECT_EQ(core::readFile(path).value_or(""), launch::argFileText(args));
#ifndef _WIN32
    // 0777 strips the file type from the mode. Owner-only access matters here because this file
    // holds the token unmasked.
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    (*first)->remove();
    EXPECT_FALSE(fs::exists(path));
    (*first)->remove();  // again: nothing
    const std::string other = (*second)->path();
    // reset acts on the owning pointer inside the result, whereas remove above acts on the ArgFile
    // itself. The path is copied first, since the object does not outlive this call.
    second->reset();
    EXPECT_FALSE(fs::exists(other)) << "the last owner letting go removes it";

    auto nowhere = launch::ArgFile::create((dir_ / "missing").string(), args);
    EXPECT_FALSE(nowhere);
}

TEST_F(Command, LeftoverArgumentFiles) {
    const fs::path folder = dir_ / "data";
    // The name fits the pattern of an argument file, so only being a folder saves it.
    fs::create_directories(folder / "launch-00000000000000aa.args");  // a folder: not ours
    // Only the first fits: "launch-", 16 hex digits, ".args". The others have a "g" among the
    // digits, 15 digits, an extra ending, and the name of the saved copy, which must survive the
    // cleanup.
    const char* const names[] = {"launch-0123456789abcdef.args", "launch-0123456789abcdeg.args",
                                 "launch-0123456789abcde.args", "launch-0123456789abcdef.args.old", "last-launch.txt"};
    for (const char* n : names) put((folder / n).string());
    launch::removeLeftoverArgFiles(folder.string());
    EXPECT_FALSE(fs::exists(folder / names[0]));
    for (const char* n : {names[1], names[2], names[3], names[4]}) EXPECT_TRUE(fs::exists(folder / n)) << n;
    EXPECT_TRUE(fs::is_directory(folder / "launch-00000000000000aa.args"));
}

// The saved copy, written by the application object.
class SavedCommand : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("savedcmd_" + std::to_string(testsupport::processId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Set before the application is built, so that a lookup of the user's configuration folder
        // during construction already lands in the test folder.
        testsupport::setEnv("XDG_CONFIG_HOME", (dir_ / "cfg").string());
        root_ = (dir_ / "user" / "MC.Ferrowyn").string();
        app_ = std::make_unique<app::App>(config::decideLocation(root_, (dir_ / "bin" / "MC.Ferrowyn").string()),
                                          std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
        auto headless = webview::NewHeadless();
        // The plain pointer has to be taken before the move, which leaves headless empty.
        view_ = headless.get();
        app_->setView(std::move(headless));
        view_->SetHtml("<!DOCTYPE html>");
        view_->pageReady();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Draining first lets scripts still waiting in the view show up in the list.
    std::vector<std::string> scripts() {
        view_->drain();
        return view_->evals();
    }

    fs::path dir_;
    std::string root_;
    std::unique_ptr<app::App> app_;
    // Does not own the view, which was handed to app_; it is usable only while the application
    // keeps that view.
    webview::HeadlessView* view_ = nullptr;
};

TEST_F(SavedCommand, WritesTheMaskedCopy) {
    ASSERT_TRUE(app_->useRoot(root_).has_value());
    app_->updateSettings([](config::Settings& s) { s.AccessToken = "secret-77"; });
    const std::string file = core::join(root_, "last-launch.txt");
    // An older copy with loose bits is replaced and tightened.
    ASSERT_TRUE(core::writeFile(file, "old\nold\nold\nold\n", 0666, true).has_value());

    app_->saveLaunchCommand("/rt/bin/java", {"-Dtoken=secret-77", "--accessToken", "secret-77", "Main"});
    EXPECT_EQ(core::readFile(file).value_or(""),
              "/rt/bin/java\n-Dtoken=********\n--accessToken\n********\nMain\n");
#ifndef _WIN32
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
    // The copy's path goes to the log file only (the walk through the demo world reads it there):
    // the player's log on the page is not told.
    EXPECT_EQ(scripts(), std::vector<std::string>{});
}

TEST_F(SavedCommand, FailuresAreSilent) {
    // No data folder yet: nothing is written, not even in the working folder.
    app_->saveLaunchCommand("/rt/bin/java", {"a"});
    // With no root chosen, a path joined from an empty folder could end up relative to the working
    // folder.
    EXPECT_FALSE(fs::exists("last-launch.txt"));

    ASSERT_TRUE(app_->useRoot(root_).has_value());
    fs::create_directories(root_ + "/last-launch.txt");  // a folder where the file belongs
    app_->saveLaunchCommand("/rt/bin/java", {"a"});
    // Covers both failed calls, since the scripts were not looked at after the first one.
    EXPECT_TRUE(scripts().empty());
}

}  // namespace
