// The NeoForge step against the loopback server, a real data folder and a real child process: the
// "java" plays the installer, told by each test what to do — a shell script on Linux, and on
// Windows the stand-in program installer_standin.exe put in place as the java.exe beside the
// runtime's javaw.exe, which is the one the installer is run with.
#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/config/endpoints.h"
#include "launcher/config/location.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/path.h"
#include "launcher/neoforge/neoforge.h"
#include "launcher/neoforge/process.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#ifdef _WIN32
#include "tests/support/standin.h"
#endif

namespace {

namespace fs = std::filesystem;

// Published as the project's version in SetUp. The same number is spelled out in the installer's
// path, the description, the shell script and several expected texts, so all of them have to
// change together.
constexpr const char* kVersion = "21.1.247";
// The endpoint published in SetUp ends at /maven; the rest of this path is what the code under
// test has to build from the version.
constexpr const char* kInstallerPath = "/maven/releases/net/neoforged/neoforge/21.1.247/neoforge-21.1.247-installer.jar";
const std::string kSha1Path = std::string(kInstallerPath) + ".sha1";
// It lists no libraries, so once it can be read there are no files for an ordinary run to compare
// with it.
const std::string kDescription = R"({"id":"neoforge-21.1.247","inheritsFrom":"1.21.1","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher"})";

// Keeps what the step reports, so that tests can compare whole sequences. Tests that run the step
// more than once assign a fresh Recorder to look at one run alone.
class Recorder final : public core::Notifier {
public:
    void status(std::string_view text) override { statuses.emplace_back(text); }
    void logLine(std::string_view line) override { lines.emplace_back(line); }
    // Byte counts depend on how the data arrives, so they are not recorded.
    void progress(int64_t, int64_t) override {}
    // Stands in the statuses where the work told that its amount is unknown.
    static constexpr std::string_view kUnmeasured = "<moving bar>";
    // Goes into the same list as the texts, which lets a test check where between them it came.
    void unmeasured() override { statuses.emplace_back(kUnmeasured); }
    void checked(int64_t files, int64_t mended) override { checks.emplace_back(files, mended); }
    std::vector<std::pair<int64_t, int64_t>> checks;  // files read whole, and mended
    std::vector<std::string> statuses;
    std::vector<std::string> lines;
};

// A file that cannot be read gives a marker instead of an error, so a comparison fails with a
// readable message. An empty file gives an empty string and so stays distinct from a missing one.
std::string slurp(const std::string& path) {
    auto r = core::readFile(path);
    return r ? *r : std::string("<missing>");
}

// Gives each test its own folder, server and fake java. The project and the endpoints are settings
// of the whole process, so they are replaced in SetUp and put back in TearDown; otherwise later
// tests would go on asking this test's server.
class NeoForge : public testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        dir = testsupport::makeTempDir("ferrowyn-neoforge");
#else
        // The player's data folder, as players name theirs.
        dir = testsupport::makeTempDir("ferrowyn-neoforge Данные игрока");
#endif
        paths = config::PathsFor(core::join(dir, "data"));
        ASSERT_TRUE(paths.EnsureDirs());

        // The changed settings start as a copy of the current ones, so fields other than the
        // version keep their values. The saved copy has to be taken before the new one is
        // published.
        savedProject = config::project();
        config::Project p = savedProject;
        p.neoforgeVersion = kVersion;
        config::publishProject(p);
        savedEndpoints = config::endpoints();
        config::Endpoints e = savedEndpoints;
        e.neoforgeMaven = server.url("/maven");
        config::publishEndpoints(e);

#ifdef _WIN32
        // The path handed to the step is javaw.exe, a text file that could not run. makeJava puts
        // the working program beside it as java.exe, so a run succeeds only if the step changes
        // over to that one.
        java = core::join(dir, "jdk", "bin", "javaw.exe");
        ASSERT_TRUE(core::makeDirs(core::dirName(java)));
        ASSERT_TRUE(core::writeFile(java, "the windowed java, never run by the installer step"));
#else
        // Just the folder is made here; the program itself appears when a test calls makeJava.
        java = core::join(dir, "jdk", "bin", "java");
        ASSERT_TRUE(core::makeDirs(core::dirName(java)));
#endif
        // Has to be the very place where the step keeps its download, since tests put a ready
        // installer there and compare the recorded argument with it.
        installer = core::join(paths.Root, "cache", "neoforge-21.1.247-installer.jar");
    }
    void TearDown() override {
        config::publishProject(savedProject);
        config::publishEndpoints(savedEndpoints);
        fs::remove_all(dir);
    }

    // Takes the digest's text separately, so a test can publish one that is empty or does not
    // match the jar.
    void publish(const std::string& jar, const std::string& sha1Text) {
        server.serve(kInstallerPath, jar);
        server.serve(kSha1Path, sha1Text, "text/plain");
    }
    // The blanks and the line end around the digest check that the reader trims them.
    void publish() { publish(jarBytes, "  " + core::sha1Hex(jarBytes) + "\n"); }

    // What the stand-in installer does, in order, after recording its arguments, folder and run.
    struct Step {
        enum Kind { Describe, Out, Err, Cat, Copy, Exit } kind;
        std::string text;  // the description, the line written, the file shown, the file copied
        int code = 0;
        std::string to = {};  // where the file is copied
    };
    // The braces fill the fields in the order they are declared: kind, text, code, to. The 0 is
    // there just to reach the last one, so copies("x", "y") gives the text "x", the code 0 and the
    // target "y".
    static Step copies(const std::string& from, const std::string& to) { return {Step::Copy, from, 0, to}; }
    static Step writesDescription(const std::string& content = kDescription) { return {Step::Describe, content}; }
    static Step out(const std::string& line) { return {Step::Out, line}; }
    static Step err(const std::string& line) { return {Step::Err, line}; }
    static Step cat(const std::string& file) { return {Step::Cat, file}; }
    static Step exitWith(int code) { return {Step::Exit, {}, code}; }

#ifdef _WIN32
    // The stand-in becomes java.exe beside javaw.exe.
    void makeJava(const std::vector<Step>& steps) {
        const std::string exe = core::join(core::dirName(java), "java.exe");
        // The plan holds one instruction a line, and copy parts its two paths with a tab. A step's
        // text therefore must not contain a line end, nor a copied path a tab.
        std::string plan = "args " + record("args") + "\npwd " + record("pwd") + "\nruns " + record("runs") + "\n";
        for (const Step& s : steps) {
            switch (s.kind) {
                case Step::Describe: plan += "describe " + s.text + "\n"; break;
                case Step::Out: plan += "out " + s.text + "\n"; break;
                case Step::Err: plan += "err " + s.text + "\n"; break;
                case Step::Cat: plan += "cat " + s.text + "\n"; break;
                case Step::Copy: plan += "copy " + s.text + "\t" + s.to + "\n"; break;
                case Step::Exit: plan += "exit " + std::to_string(s.code) + "\n"; break;
            }
        }
        ASSERT_TRUE(testsupport::installStandin(exe, plan));
    }
#else
    // A shell script with the installer's arguments as $1..$4.
    void makeJava(const std::vector<Step>& steps) {
        // "$@" prints each argument on its own line, so a path with spaces stays one argument in
        // the record. The first two records are overwritten by each run and show the latest one;
        // the third is appended to, so its lines can be counted.
        std::string script = "#!/bin/sh\n"
                             "printf '%s\\n' \"$@\" > '" + record("args") + "'\n"
                             "pwd > '" + record("pwd") + "'\n"
                             "echo run >> '" + record("runs") + "'\n";
        // Texts and paths are put between single quotes as they are, so one that contains a single
        // quote would end the quoting and break the script.
        for (const Step& s : steps) {
            switch (s.kind) {
                case Step::Describe:
                    // $4 is the game folder, after -jar, the installer and --installClient. printf
                    // with '%s' writes the text without a line end and without acting on
                    // backslashes, so the file is exactly the given description.
                    script += "mkdir -p \"$4/versions/neoforge-21.1.247\" && printf '%s' '" + s.text +
                              "' > \"$4/versions/neoforge-21.1.247/neoforge-21.1.247.json\"\n";
                    break;
                case Step::Out: script += "echo '" + s.text + "'\n"; break;
                case Step::Err: script += "echo '" + s.text + "' >&2\n"; break;
                case Step::Cat: script += "cat '" + s.text + "'\n"; break;
                case Step::Copy: script += "mkdir -p \"$(dirname '" + s.to + "')\" && cp '" + s.text + "' '" + s.to + "'\n"; break;
                case Step::Exit: script += "exit " + std::to_string(s.code) + "\n"; break;
            }
        }
        ASSERT_TRUE(core::writeFile(java, script, 0755, true));
    }
    // Takes a raw shell body for what steps cannot express, such as a signal. It writes no
    // records, so runs() does not count such a java.
    void makeJava(const std::string& body) { ASSERT_TRUE(core::writeFile(java, "#!/bin/sh\n" + body + "\n", 0755, true)); }
#endif
    std::string record(std::string_view name) const { return core::join(dir, std::string("java-") + std::string(name)); }
    // Counts one line for each run since the test began, and gives 0 while the record does not
    // exist. Two runs leave "run\nrun\n", which makes 2.
    size_t runs() const {
        std::string r = slurp(record("runs"));
        return r == "<missing>" ? 0 : static_cast<size_t>(std::count(r.begin(), r.end(), '\n'));
    }
    std::string descriptionPath() const {
        return core::join(paths.Versions, "neoforge-21.1.247", "neoforge-21.1.247.json");
    }

    testsupport::HttpServer server;
    config::Project savedProject;
    config::Endpoints savedEndpoints;
    std::string dir;
    config::Paths paths;
    std::string java;
    std::string installer;
    Recorder notes;
    // The length is given because the bytes contain a zero, at which a plain conversion would
    // stop. The literal has 16 characters, and 17 takes in its closing zero as well.
    const std::string jarBytes = std::string("PK\x03\x04 installer\0\x01", 17);
};

// Goes through a first install with its messages, arguments and files, and then a second call that
// has to leave everything alone.
TEST_F(NeoForge, InstallsOnceAndThenOnlyReadsTheDescription) {
    publish();
    // Output goes to both streams, yet a successful run must not pass it on: the only line
    // expected in the log is the one saying that the loader is installed.
    makeJava({writesDescription(), out("to-out"), err("to-err"), out("to-out-again"), exitWith(0)});

    auto v = neoforge::ensureNeoForge(paths, java, notes);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->ID, "neoforge-21.1.247");
    EXPECT_EQ(v->InheritsFrom, "1.21.1");
    // While the installer runs the bar moves without a measure.
    EXPECT_EQ(notes.statuses, (std::vector<std::string>{"Скачиваю NeoForge…", "Устанавливаю NeoForge…",
                                                        std::string(Recorder::kUnmeasured)}));
    EXPECT_EQ(notes.lines, std::vector<std::string>{"NeoForge 21.1.247 установлен"});

    // The installer ran once, in the game folder, with exactly its four arguments.
    EXPECT_EQ(slurp(record("args")), "-jar\n" + installer + "\n--installClient\n" + paths.Game + "\n");
    // The temporary folder may be reached through a symbolic link, so the expected path is
    // resolved before it is compared with what the child recorded.
    EXPECT_EQ(slurp(record("pwd")), fs::canonical(paths.Game).string() + "\n");
    EXPECT_EQ(slurp(installer), jarBytes) << "the installer stays in the cache";
    EXPECT_EQ(slurp(core::join(paths.Game, "launcher_profiles.json")), "{\n  \"profiles\": {},\n  \"version\": 3\n}");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(core::join(paths.Game, "launcher_profiles.json").c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. The
    // expected mode follows from it: a mask of 022 leaves 0644, and 077 leaves 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
#endif

    // Second run: the description reads, so nothing is fetched, shown or run, even though none of
    // NeoForge's libraries is there.
    server.clearRequests();
    // Without a fresh recorder the checks for empty lists would see the first run's messages. The
    // record of runs is not reset, so the 1 at the end means that no second run was added.
    notes = Recorder{};
    auto again = neoforge::ensureNeoForge(paths, java, notes);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ID, "neoforge-21.1.247");
    EXPECT_EQ(server.count(), 0u);
    EXPECT_TRUE(notes.statuses.empty());
    EXPECT_TRUE(notes.lines.empty());
    EXPECT_EQ(runs(), 1u);
}

// The installer's libraries that the description lists with a size must be there at that size: one
// that a power cut left empty (or that went missing) makes the installer run again.
TEST_F(NeoForge, LibraryOfTheDescriptionThatIsNotWholeRunsTheInstallerAgain) {
    // The listed size is 5 and the listed digest is "x", which no file can have. That the library
    // is accepted below at the right size shows that an ordinary call does not compare digests.
    const std::string rel = "net/neoforged/neoforge/21.1.247/neoforge-21.1.247-universal.jar";
    const std::string description = R"({"id":"neoforge-21.1.247","inheritsFrom":"1.21.1","libraries":[)"
                                    R"({"name":"net.neoforged:neoforge:21.1.247:universal","downloads":{"artifact":)"
                                    R"({"path":")" + rel + R"(","sha1":"x","size":5,"url":""}}}]})";
    publish();
    // This installer writes the description but not the library. The library therefore stays wrong
    // after a run, and each later call has a reason to install again.
    makeJava({writesDescription(description), exitWith(0)});
    ASSERT_TRUE(core::makeDirs(core::dirName(descriptionPath())));
    ASSERT_TRUE(core::writeFile(descriptionPath(), description));
    std::string native = rel;
    std::replace(native.begin(), native.end(), '/', core::kPathSep);
    const std::string library = core::join(paths.Libraries, native);
    ASSERT_TRUE(core::makeDirs(core::dirName(library)));

    // "whole" is exactly the 5 bytes listed.
    ASSERT_TRUE(core::writeFile(library, "whole"));
    ASSERT_TRUE(neoforge::ensureNeoForge(paths, java, notes));
    EXPECT_EQ(runs(), 0u) << "the library is as listed";

    // One file is too short with 0 bytes, the other too long with 14; a check for an empty file
    // alone would miss the second. Both calls still succeed, because the installer ended well and
    // its description reads.
    for (const char* left : {"", "whole and more"}) {
        ASSERT_TRUE(core::writeFile(library, left));
        notes = Recorder{};
        auto v = neoforge::ensureNeoForge(paths, java, notes);
        ASSERT_TRUE(v) << v.error().text();
        ASSERT_FALSE(notes.lines.empty());
        EXPECT_EQ(notes.lines.front(), "NeoForge установлен не полностью, ставлю заново");
    }
    fs::remove(library);
    ASSERT_TRUE(neoforge::ensureNeoForge(paths, java, notes));
    // Two runs from the loop and one for the removed file; the call with the right size added
    // none.
    EXPECT_EQ(runs(), 3u);
}

// The check of the files reads the loader's libraries whole: one the repository serves is fetched
// again where it changed at its own size, one the installer makes is made again by the installer.
TEST_F(NeoForge, ACheckOfTheFilesReadsItsLibrariesWhole) {
    // The two kinds of library differ in their url: the installer's own has an empty one and can
    // be restored only by installing again, while the other can be downloaded by itself.
    const std::string madeRel = "net/neoforged/neoforge/21.1.247/neoforge-21.1.247-client.jar";
    const std::string fetchedRel = "net/neoforged/fancymodloader/4.0.0/loader-4.0.0.jar";
    const std::string madeBytes = "made by the installer", fetchedBytes = "from the repository";
    server.serve("/maven/loader.jar", fetchedBytes);
    const std::string description =
        R"({"id":"neoforge-21.1.247","inheritsFrom":"1.21.1","libraries":[)"
        R"({"name":"net.neoforged:neoforge:21.1.247:client","downloads":{"artifact":{"path":")" + madeRel +
        R"(","sha1":")" + core::sha1Hex(madeBytes) + R"(","size":)" + std::to_string(madeBytes.size()) + R"(,"url":""}}},)"
        R"({"name":"net.neoforged.fancymodloader:loader:4.0.0","downloads":{"artifact":{"path":")" + fetchedRel +
        R"(","sha1":")" + core::sha1Hex(fetchedBytes) + R"(","size":)" + std::to_string(fetchedBytes.size()) +
        R"(,"url":")" + server.url("/maven/loader.jar") + R"("}}}]})";
    // The path is taken by value, so the replacement leaves the original with its "/" for use in
    // the JSON.
    auto native = [&](std::string rel) {
        std::replace(rel.begin(), rel.end(), '/', core::kPathSep);
        return core::join(paths.Libraries, rel);
    };
    const std::string made = native(madeRel), fetched = native(fetchedRel);
    const std::string madeSource = core::join(dir, "made.jar");
    ASSERT_TRUE(core::writeFile(madeSource, madeBytes));
    publish();
    // The fake installer copies only the library it makes. The repository's one is put in place by
    // hand afterwards, so that both are whole before the cases begin.
    makeJava({writesDescription(description), copies(madeSource, made), exitWith(0)});
    ASSERT_TRUE(neoforge::ensureNeoForge(paths, java, notes));
    ASSERT_TRUE(core::makeDirs(core::dirName(fetched)));
    ASSERT_TRUE(core::writeFile(fetched, fetchedBytes));
    ASSERT_EQ(runs(), 1u);

    // Each pair in `checks` is the number of files read and of files mended. The expected values
    // show two reports for a full check: first the repository's libraries, then the installer's.
    struct Case {
        const char* what;
        std::string changed;  // the file changed at its own size, or none
        size_t fetches, installs;
        std::vector<std::pair<int64_t, int64_t>> checks;
    };
    const Case cases[] = {
        {"as installed", "", 0, 0, {{1, 0}, {1, 0}}},
        {"a library of the repository changed", fetched, 1, 0, {{1, 1}, {1, 0}}},
        {"a library the installer made changed", made, 0, 1, {{1, 0}, {1, 1}}},
    };
    // The cases share one installation, and each full check has to leave both files whole again,
    // so the next case starts from a good state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.changed.empty()) {
            std::string bytes = slurp(c.changed);
            // Flips the lowest bit of the first byte: the m of "made" becomes l and the f of
            // "from" becomes g. The size stays the same, so only reading the content can reveal
            // the change.
            bytes[0] ^= 1;
            ASSERT_TRUE(core::writeFile(c.changed, bytes));
        }
        // The record of runs grows over the whole test, so a case compares with the number it
        // started from.
        const size_t ranBefore = runs();
        server.clearRequests();
        notes = Recorder{};
        // The ordinary call has to come first. It must leave the changed file unnoticed, and the
        // full check after it then still has something to mend.
        ASSERT_TRUE(neoforge::ensureNeoForge(paths, java, notes)) << "a preparation takes the loader as it is";
        EXPECT_EQ(server.count(), 0u);
        EXPECT_EQ(runs(), ranBefore);

        notes = Recorder{};
        // The last argument asks for the full check, which compares content and not just sizes.
        auto v = neoforge::ensureNeoForge(paths, java, notes, true);
        ASSERT_TRUE(v) << v.error().text();
        EXPECT_EQ(server.count("/maven/loader.jar"), c.fetches);
        EXPECT_EQ(runs() - ranBefore, c.installs);
        EXPECT_EQ(notes.checks, c.checks);
        EXPECT_EQ(slurp(fetched), fetchedBytes);
        EXPECT_EQ(slurp(made), madeBytes);
        if (c.installs) {
            ASSERT_FALSE(notes.lines.empty());
            EXPECT_EQ(notes.lines.front(), "В NeoForge изменены файлы (1 файл), ставлю заново");
        }
    }
}

// Starts from the remains of an earlier install: a description cut short, a correct installer in
// the cache and a profiles file that is already there. The first is replaced, the second used
// again after a check, and the third kept even though it is not JSON.
TEST_F(NeoForge, CorruptDescriptionRunsTheInstallerAgainWithTheCachedJar) {
    publish();
    makeJava({writesDescription(), exitWith(0)});
    ASSERT_TRUE(core::makeDirs(core::dirName(descriptionPath())));
    ASSERT_TRUE(core::writeFile(descriptionPath(), "{\"id\": "));
    ASSERT_TRUE(core::makeDirs(core::dirName(installer)));
    ASSERT_TRUE(core::writeFile(installer, jarBytes));
    ASSERT_TRUE(core::writeFile(core::join(paths.Game, "launcher_profiles.json"), "not json at all"));

    auto v = neoforge::ensureNeoForge(paths, java, notes);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(server.count(kSha1Path), 1u) << "the cached installer is checked against the published SHA-1";
    EXPECT_EQ(server.count(kInstallerPath), 0u) << "and, being right, not downloaded again";
    EXPECT_EQ(slurp(core::join(paths.Game, "launcher_profiles.json")), "not json at all");
}

TEST_F(NeoForge, InstallerIsNeverRunUnverified) {
    const std::string sha1URL = server.url(kSha1Path);
    // `serve` is run inside the loop, once the cache has been prepared, and sets both answers, so
    // nothing from the case before remains on the server.
    struct Case {
        const char* what;
        std::function<void()> serve;
        std::string error;
        bool cached = true;  // a complete installer already in the cache
    };
    // The last case starts with an empty cache, because a cached jar that matches the published
    // digest would be used and the missing download never noticed. In the mismatch case the cached
    // jar and the served one are both wrong against the digest, so fetching again does not help.
    const Case cases[] = {
        {"no .sha1 published",
         [&] {
             server.serve(kInstallerPath, jarBytes);
             server.status(kSha1Path, 404);
         },
         "установщик NeoForge: " + sha1URL + ": ответ 404"},
        {"empty .sha1", [&] { publish(jarBytes, " \n\t "); }, "установщик NeoForge: " + sha1URL + ": пустой ответ"},
        {"installer differs from its .sha1", [&] { publish(jarBytes, core::sha1Hex("something else")); },
         "установщик NeoForge: neoforge-21.1.247-installer.jar: контрольная сумма не совпала"},
        {"installer missing", [&] {
             server.status(kInstallerPath, 404);
             server.serve(kSha1Path, core::sha1Hex(jarBytes));
         },
         "установщик NeoForge: " + server.url(kInstallerPath) + ": ответ 404", false},
    };
    // This java would install successfully if it were started, so a run by mistake would show in
    // the record and also as a success.
    makeJava({writesDescription(), exitWith(0)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A complete installer already in the cache does not stand in for the published digest.
        fs::remove_all(core::dirName(installer));
        if (c.cached) {
            ASSERT_TRUE(core::makeDirs(core::dirName(installer)));
            ASSERT_TRUE(core::writeFile(installer, jarBytes));
        }
        c.serve();
        auto v = neoforge::ensureNeoForge(paths, java, notes);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().text(), c.error);
        // The record is not cleared between cases, so the zero covers the earlier ones too. The
        // profiles file must be absent as well: it is not written before the installer has been
        // verified.
        EXPECT_EQ(runs(), 0u);
        EXPECT_FALSE(core::exists(core::join(paths.Game, "launcher_profiles.json")));
    }
}

TEST_F(NeoForge, FailingInstallerReportsTheLastOutputBytes) {
    publish();
    // About 5,000 bytes on standard output, then the end of it on standard error.
    std::string noise;
    // The loop ends once there are at least 5000 bytes, well above what the error keeps. The size
    // counts bytes, not letters, and a Cyrillic letter takes two of them in UTF-8.
    for (int i = 0; noise.size() < 5000; ++i) noise += "строка вывода " + std::to_string(i) + "\n";
    // The noise has many lines and a step's text has to fit on one, so it goes through a file.
    const std::string noiseFile = core::join(dir, "noise.txt");
    ASSERT_TRUE(core::writeFile(noiseFile, noise));
    makeJava({cat(noiseFile), err("Exception: the installer broke"), out("done"), exitWith(3)});

    auto v = neoforge::ensureNeoForge(paths, java, notes);
    ASSERT_FALSE(v);
    std::string all = noise + "Exception: the installer broke\ndone\n";
    // Both streams are collected into one text in the order they were written, and the error keeps
    // its last 1500 bytes. The closing lines from both streams are therefore in it, and the early
    // noise is not.
    EXPECT_EQ(v.error().text(), "установщик NeoForge не отработал: код выхода 3\n" + all.substr(all.size() - 1500));
    EXPECT_EQ(slurp(installer), jarBytes) << "a verified installer stays for the next run";
}

TEST_F(NeoForge, ShortOutputIsReportedWhole) {
    publish();
#ifdef _WIN32
    // Windows has no signals to end a process with, so a failing exit code takes that part here.
    makeJava({out("one"), err("two"), out("three"), exitWith(15)});
    const std::string end = "код выхода 15";
#else
    // $$ is the shell's own process id, so the script ends itself by SIGTERM, which is number 15.
    // The error then names the signal instead of an exit code.
    makeJava("echo one; echo two >&2; echo three; kill -TERM $$");
    const std::string end = "завершён сигналом 15";
#endif
    auto v = neoforge::ensureNeoForge(paths, java, notes);
    ASSERT_FALSE(v);
    // The output is 14 bytes, far below the limit, so it appears from its first line on, with the
    // line from standard error in its place between the others.
    EXPECT_EQ(v.error().text(), "установщик NeoForge не отработал: " + end + "\none\ntwo\nthree\n");
}

TEST_F(NeoForge, JavaThatCannotStart) {
    publish();
    // Neither the file nor its folders exist. The installer is published all the same, so that the
    // step gets as far as starting java.
    std::string missing = core::join(dir, "no-jdk", "bin", "java");
    auto v = neoforge::ensureNeoForge(paths, missing, notes);
    ASSERT_FALSE(v);
#ifdef _WIN32
    // Windows' own words for a missing program, after the program's name.
    EXPECT_TRUE(v.error().text().starts_with("установщик NeoForge не отработал: ")) << v.error().text();
    EXPECT_NE(v.error().text().find(missing), std::string::npos) << v.error().text();
#else
    // The line end after the reason is the one that parts it from the output; here there was no
    // output to follow it.
    EXPECT_EQ(v.error().text(), "установщик NeoForge не отработал: запуск " + missing + ": файл или папка не найдены\n");

    // Present but not executable.
    makeJava("exit 0");
    // With no execute bit set for anyone, the system refuses to start the file even for root, so
    // the result does not depend on who runs the tests.
    ASSERT_EQ(::chmod(java.c_str(), 0644), 0);
    v = neoforge::ensureNeoForge(paths, java, notes);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "установщик NeoForge не отработал: запуск " + java + ": нет доступа\n");
#endif
}

// Exit code 0 alone is not enough: the step reads the description afterwards, and its absence is
// an error of its own, with the file's name in it. The message about a finished install must not
// appear either.
TEST_F(NeoForge, InstallerSucceedsWithoutWritingTheDescription) {
    publish();
    makeJava({out("nothing to do"), exitWith(0)});
    auto v = neoforge::ensureNeoForge(paths, java, notes);
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().text().starts_with("NeoForge установился, но описание версии не найдено: "))
        << v.error().text();
    EXPECT_NE(v.error().text().find("neoforge-21.1.247.json"), std::string::npos) << v.error().text();
    EXPECT_TRUE(notes.lines.empty());
}

TEST_F(NeoForge, ProfilesStubThatCannotBeWrittenIsTheFileSystemsError) {
    publish();
    makeJava({writesDescription(), exitWith(0)});
    // A game folder that is a file: the stub's folder cannot be made.
    fs::remove_all(paths.Game);
    // With a plain file in place of the folder, any attempt to make or write something below it
    // fails, on each system and for each user.
    ASSERT_TRUE(core::writeFile(paths.Game, "in the way"));
    auto v = neoforge::ensureNeoForge(paths, java, notes);
    ASSERT_FALSE(v);
    // The error must not carry the installer's prefix, since the installer was not at fault and,
    // as the count shows, not started. It names the path that could not be used.
    EXPECT_FALSE(v.error().text().starts_with("установщик")) << v.error().text();
    EXPECT_NE(v.error().text().find(paths.Game), std::string::npos) << v.error().text();
    EXPECT_EQ(runs(), 0u);
}

#ifndef _WIN32
// The installer starts as from a fresh shell, whatever the launcher's thread has done to its own
// signals: a pipeline ends quietly on SIGPIPE, and SIGTERM is not held back.
TEST(RunCaptured, ChildStartsWithDefaultSignals) {
    // An ignored signal stays ignored and a blocked one stays blocked across fork and exec, so a
    // child would inherit both from this thread. The old settings are kept because they belong to
    // the whole test program and are put back before the checks.
    struct sigaction ignore {}, oldPipe {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    sigset_t term, oldMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &oldMask), 0);

    const std::string tmp = fs::temp_directory_path().string();
    // yes writes without end and stops only when head has closed the pipe. With SIGPIPE ignored it
    // would get a write error instead and complain on standard error, which would add to the
    // captured output.
    const std::vector<std::string> pipeline{"/bin/sh", "-c", "yes | head -n 1"};
    auto piped = neoforge::runCaptured(pipeline, tmp);
    // If SIGTERM were still blocked, the signal would merely wait, and the shell would go on to
    // print "after".
    const std::vector<std::string> killed{"/bin/sh", "-c", "echo before; kill -TERM $$; echo after"};
    auto terminated = neoforge::runCaptured(killed, tmp);

    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);

    // The text after << is built only when the check fails, which is when there is a failure to
    // read it from.
    EXPECT_FALSE(piped.failure) << piped.failure->text();
    EXPECT_EQ(piped.output, "y\n");
    // Has to stop the test when there is no failure, because the next line reads its text.
    ASSERT_TRUE(terminated.failure);
    EXPECT_EQ(terminated.failure->text(), "завершён сигналом 15");
    EXPECT_EQ(terminated.output, "before\n");
}
#endif

// The choice depends on whether a java.exe lies in the same folder. The first group of checks
// therefore runs before that file is created, and the second after it, with the same two paths.
TEST(InstallerJava, WindowedJavaLeadsToTheConsoleOneBesideIt) {
    const std::string bin = testsupport::makeTempDir("ferrowyn-java");
    const std::string javaw = core::join(bin, "javaw.exe");
    const std::string javaExe = core::join(bin, "java.exe");
    const std::string linuxJava = core::join(bin, "java");
    ASSERT_TRUE(core::writeFile(javaw, ""));
    ASSERT_TRUE(core::writeFile(linuxJava, ""));

    EXPECT_EQ(neoforge::installerJava(javaw), javaw) << "no java.exe beside it";
    EXPECT_EQ(neoforge::installerJava(linuxJava), linuxJava) << "no java.exe: bin/java itself";
    // A bare name, without a folder and not ending in javaw.exe, comes back as it was given.
    EXPECT_EQ(neoforge::installerJava("w.exe"), "w.exe");
    ASSERT_TRUE(core::writeFile(javaExe, ""));
    EXPECT_EQ(neoforge::installerJava(javaw), javaExe);
    EXPECT_EQ(neoforge::installerJava(linuxJava), javaExe) << "J followed by .exe";
    fs::remove_all(bin);
}

TEST(WriteJSONFile, IndentsSortsAndMakesTheFolders) {
    const std::string tmpl = testsupport::makeTempDir("ferrowyn-json");
    const std::string path = core::join(tmpl, "a", "b", "x.json");
    // b is given first, but std::map keeps its keys sorted, so a comes first in the file. The
    // empty list checks that it is written as [] on one line, while a filled one gets a line for
    // each value.
    std::map<std::string, std::vector<int64_t>> value{{"b", {1, 2}}, {"a", {}}};
    ASSERT_TRUE(neoforge::writeJSONFile(path, value));
    // Two spaces for each level, and no line end after the last brace. Neither of the folders a
    // and b existed before the call.
    EXPECT_EQ(slurp(path), "{\n  \"a\": [],\n  \"b\": [\n    1,\n    2\n  ]\n}");
    // Truncates what was there.
    ASSERT_TRUE(neoforge::writeJSONFile(path, std::map<std::string, int64_t>{}));
    // The new text is much shorter than the old, so any remains of the old one would show after
    // the braces.
    EXPECT_EQ(slurp(path), "{}");
    fs::remove_all(tmpl);
}

}  // namespace
