#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "launcher/config/endpoints.h"
#include "launcher/core/cause.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/json.h"
#include "launcher/core/path.h"
#include "launcher/java/archive.h"
#include "launcher/java/java.h"
#include "tests/core/links.h"
#include "tests/java/zip_writer.h"
#include "tests/support/archive.h"
#include "tests/support/http_server.h"
#ifndef _WIN32
#include "tests/support/fat_image.h"
#include "tests/support/small_disk.h"
#endif

namespace {

namespace fs = std::filesystem;

class Recorder final : public core::Notifier {
public:
    void status(std::string_view text) override {
        std::lock_guard lock(mu);
        statuses.emplace_back(text);
        events.push_back("status " + std::string(text));
    }
    void logLine(std::string_view line) override {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
    }
    void progress(int64_t done, int64_t total) override {
        std::lock_guard lock(mu);
        // As the page gets it: a percentage.
        events.push_back(fmt::format("progress {}", done * 100 / total));
    }
    // The step's own statuses, without the size and speed shown while the archive comes in.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& s : statuses)
            if (!s.starts_with("Скачиваю Java 21… ")) out.push_back(s);
        return out;
    }
    void checked(int64_t files, int64_t mended) override {
        std::lock_guard lock(mu);
        checks.emplace_back(files, mended);
    }
    std::mutex mu;
    std::vector<std::pair<int64_t, int64_t>> checks;  // files read whole, and mended
    std::vector<std::string> statuses;
    std::vector<std::string> lines;
    std::vector<std::string> events;  // statuses and progress in the order they came
};

using Entry = testsupport::ArchiveEntry;
using testsupport::dir;
using testsupport::file;
#ifndef _WIN32
using testsupport::hardlink;
using testsupport::symlink;
using testsupport::targz;

// The archive kind that this system's runtime comes in.
std::string packed(const std::vector<Entry>& entries) { return targz(entries); }
const std::string kArchiveName = "OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz";
int processId() { return ::getpid(); }
#else
// A ZIP with exactly these entries: files deflated, folders as their names with a trailing "/".
std::string packed(const std::vector<Entry>& entries) {
    std::vector<testzip::Entry> zip;
    for (const auto& e : entries) zip.push_back({e.name, e.data, static_cast<std::uint16_t>(e.kind == Entry::File ? 8 : 0)});
    return testzip::build(zip);
}
const std::string kArchiveName = "OpenJDK21U-jre_x64_windows_hotspot_21.0.5_11.zip";
int processId() { return _getpid(); }
#endif

// The executable and marker of this system's runtime, "/"-separated.
std::string exeName(const std::string& top) {
    std::string rel(java::runtimePlatform().executable);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return top + "/" + rel;
}

// A complete runtime below one top-level folder.
std::vector<Entry> runtime(const std::string& top, const std::string& marker = "-server KNOWN\n") {
    return {dir(top + "/"), dir(top + "/bin/"), file(exeName(top), "#!/bin/sh\n", 0755), dir(top + "/lib/"),
            file(top + "/lib/jvm.cfg", marker)};
}

const std::string kApiPath = "/v3/assets/latest/21/hotspot";

class Java : public testing::Test {
protected:
    void SetUp() override {
        base_ = fs::path(testing::TempDir()) / fmt::format("java_{}_{}", processId(), testing::UnitTest::GetInstance()->current_test_info()->name());
#ifndef _WIN32
        // The player's data folder, as players name theirs.
        base_ += " Данные игрока";
#endif
        fs::remove_all(base_);
        runtimeDir_ = (base_ / "data" / "runtime").string();
        outside_ = base_ / "outside";
        fs::create_directories(runtimeDir_);
        fs::create_directories(outside_);
        config::Endpoints e = config::defaultEndpoints();
        e.adoptium = server_.url();
        config::publishEndpoints(e);
    }
    void TearDown() override {
        config::publishEndpoints(config::defaultEndpoints());
        fs::remove_all(base_);
    }

    // The Adoptium answer for one release whose archive the server serves.
    void publish(const std::string& archive, std::string checksum = "use-real", std::string name = kArchiveName) {
        if (checksum == "use-real") checksum = core::sha256Hex(archive);
        server_.serve("/files/" + kArchiveName, archive);
        server_.serve(kApiPath, fmt::format(R"([{{"binary":{{"package":{{"link":"{}","checksum":"{}","name":"{}","size":{}}}}},
                                                 "release_name":"jdk-21.0.5+11","vendor":"eclipse"}},
                                               {{"binary":{{"package":{{"link":"other"}}}}}}])",
                                            server_.url("/files/" + kArchiveName), checksum, name, archive.size()),
                      "application/json");
    }

    // A path below the runtime folder from a "/"-separated relative name, as the launcher builds it.
    std::string at(const std::string& rel) const { return core::join(runtimeDir_, core::cleanPath(native(rel))); }
    static std::string native(std::string rel) {
        std::replace(rel.begin(), rel.end(), '/', core::kPathSep);
        return rel;
    }
    std::string archivePath() const { return (fs::path(runtimeDir_) / kArchiveName).string(); }
    std::string write(const std::string& name, const std::string& data) const {
        std::string p = (base_ / name).string();
        EXPECT_TRUE(core::writeFile(p, data));
        return p;
    }
    // Everything below the runtime folder, as relative names.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(runtimeDir_))
            out.push_back(fs::relative(e.path(), runtimeDir_).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }
    bool outsideEmpty() const { return fs::is_empty(outside_) && !fs::exists(base_ / "data" / "evil") && !fs::exists(base_ / "evil"); }

    testsupport::HttpServer server_;
    fs::path base_;
    fs::path outside_;
    std::string runtimeDir_;
    Recorder notes_;
};

TEST_F(Java, InstallsOnceAndThenUsesWhatIsThere) {
    publish(packed(runtime("jdk-21.0.5+11-jre")));
    auto got = java::ensureJava(runtimeDir_, notes_);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, at(exeName("jdk-21.0.5+11-jre")));
#ifndef _WIN32
    EXPECT_EQ(fs::status(*got).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
#endif
    EXPECT_EQ(*core::readFile(runtimeDir_ + "/jdk-21.0.5+11-jre/lib/jvm.cfg"), "-server KNOWN\n");
    EXPECT_EQ(notes_.steps(), (std::vector<std::string>{"Ищу Java 21…", "Скачиваю Java 21…", "Распаковываю Java…"}));
    EXPECT_EQ(notes_.lines, (std::vector<std::string>{"Java: jdk-21.0.5+11", "Java готова"}));
    // The archive and the staging folder are gone; only the runtime stays.
    EXPECT_EQ(tree(), (std::vector<std::string>{"jdk-21.0.5+11-jre", "jdk-21.0.5+11-jre/.launcher-files.json",
                                                "jdk-21.0.5+11-jre/bin", exeName("jdk-21.0.5+11-jre"),
                                                "jdk-21.0.5+11-jre/lib", "jdk-21.0.5+11-jre/lib/jvm.cfg"}));
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, kApiPath + "?architecture=x64&image_type=jre&os=" + std::string(java::runtimePlatform().os) +
                                  "&vendor=eclipse");

    server_.clearRequests();
    Recorder again;
    auto second = java::ensureJava(runtimeDir_, again);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *got);
    EXPECT_EQ(server_.count(), 0u);
    EXPECT_TRUE(again.statuses.empty());
    EXPECT_TRUE(again.lines.empty());
}

TEST_F(Java, SlowArchiveShowsItsBytesAndSpeedThenHidesTheBar) {
    // Bytes that do not compress, so that the archive is as large as its content.
    std::string filler(700000, '\0');
    uint32_t x = 12345;
    for (auto& c : filler) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    auto entries = runtime("jdk-21.0.5+11-jre");
    entries.push_back(file("jdk-21.0.5+11-jre/lib/modules", filler));
    const std::string archive = packed(entries);
    publish(archive);
    // About a second in all: the reports come at most every 200 ms, so several arrive.
    server_.on("/files/" + kArchiveName, testsupport::Reply{.body = archive, .pause = std::chrono::milliseconds(40), .pieceSize = 32 * 1024});

    auto got = java::ensureJava(runtimeDir_, notes_);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(notes_.steps(), (std::vector<std::string>{"Ищу Java 21…", "Скачиваю Java 21…", "Распаковываю Java…"}));

    std::string size = fmt::format("{:.1f}", static_cast<double>(archive.size()) / (1024 * 1024));
    size[size.find('.')] = ',';
    if (size.ends_with(",0")) size.resize(size.size() - 2);
    // The biggest single file tells the time left, as the lists do.
    const std::regex shown("Скачиваю Java 21… (\\d+(,\\d)?) из " + size + "\u00a0МБ · \\d+(,\\d)?\u00a0(МБ|КБ)/с" +
                           "( · осталось \\d+\u00a0с)?");
    bool timeTold = false;
    std::vector<int> percents;
    size_t sizes = 0, hidden = 0, unpacking = 0;
    for (size_t i = 0; i < notes_.events.size(); ++i) {
        const std::string& e = notes_.events[i];
        if (e.starts_with("status Скачиваю Java 21… ")) {
            EXPECT_TRUE(std::regex_match(e.substr(7), shown)) << e;
            timeTold = timeTold || e.find("осталось") != std::string::npos;
            ++sizes;
        } else if (e.starts_with("progress ")) {
            int p = std::stoi(e.substr(9));
            if (p == 0) hidden = i;
            else percents.push_back(p);
        } else if (e == "status Распаковываю Java…") {
            unpacking = i;
        }
    }
    EXPECT_GE(sizes, 2u);
    EXPECT_TRUE(timeTold) << "the time left is told while the archive comes";
    ASSERT_GE(percents.size(), 2u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LT(percents.front(), percents.back());
    EXPECT_LE(percents.back(), 100);
    // The bar goes away once the archive is in, before the unpacking.
    EXPECT_EQ(notes_.events[hidden], "progress 0");
    EXPECT_GT(hidden, 0u);
    EXPECT_LT(hidden, unpacking);
    EXPECT_EQ(std::count(notes_.events.begin(), notes_.events.end(), "progress 0"), 1);
}

#ifndef _WIN32
// A disk that fills up during the download: the footer's advice tells how much more room is
// needed (the rest of the archive and as much again for the unpacked runtime), without a path.
TEST_F(Java, FullDiskTellsHowMuchMoreRoomIsNeeded) {
    testsupport::SmallDisk disk(base_ / "small", 512 * 1024);
    if (!disk.problem.empty()) GTEST_SKIP() << disk.problem;
    std::string filler(2 * 1024 * 1024, '\0');
    uint32_t x = 777;
    for (auto& c : filler) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    publish(filler);
    const std::string runtime = (disk.path / "runtime").string();
    auto got = java::ensureJava(runtime, notes_);
    ASSERT_FALSE(got);
    EXPECT_TRUE(core::noRoom(got.error())) << got.error().text();
    // Up to 1.5 MiB of the archive still to come (what arrived before the disk was full) and
    // 2 MiB to unpack: "около 3 МБ" or "около 4 МБ".
    EXPECT_GT(got.error().roomNeeded(), 2 * 1024 * 1024) << got.error().roomNeeded();
    EXPECT_LE(got.error().roomNeeded(), 4 * 1024 * 1024) << got.error().roomNeeded();
    EXPECT_TRUE(std::regex_match(core::playerCause(got.error()),
                                 std::regex("На диске не хватает места \\(нужно ещё около [34]\u00a0МБ\\)\\. Освободите "
                                            "место или выберите другую папку в настройках\\.")))
        << core::playerCause(got.error());
    // The log keeps where.
    EXPECT_NE(got.error().text().find(runtime), std::string::npos) << got.error().text();
}
#endif

// What a power cut leaves of an unpacked runtime whose files had their names but not yet their
// content (ext4 leaves them empty, NTFS may leave zeros at the full size), and a runtime without
// the record of its files: none of them counts, and a fresh one is installed in the same run.
TEST_F(Java, RuntimeWhoseFilesAreNotAsUnpackedIsReplaced) {
    const std::string top = "jdk-21.0.5+11-jre";
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"java emptied", [&] { fs::resize_file(at(exeName(top)), 0); }},
        {"marker emptied", [&] { fs::resize_file(runtimeDir_ + "/" + top + "/lib/jvm.cfg", 0); }},
        {"marker grown", [&] { fs::resize_file(runtimeDir_ + "/" + top + "/lib/jvm.cfg", 4096); }},
        {"no record", [&] { fs::remove(runtimeDir_ + "/" + top + "/" + std::string(java::kFilesRecord)); }},
        {"record damaged", [&] { ASSERT_TRUE(core::writeFile(runtimeDir_ + "/" + top + "/" + std::string(java::kFilesRecord), "")); }},
    };
    publish(packed(runtime(top)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(java::ensureJava(runtimeDir_, notes_));
        c.damage();
        server_.clearRequests();
        notes_.lines.clear();
        auto got = java::ensureJava(runtimeDir_, notes_);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(server_.count(), 2u) << "asked again and downloaded again";
        ASSERT_FALSE(notes_.lines.empty());
        EXPECT_EQ(notes_.lines.front(), "Java распакована не полностью, ставлю заново");
        EXPECT_EQ(*core::readFile(runtimeDir_ + "/" + top + "/lib/jvm.cfg"), "-server KNOWN\n");
    }
}

// The check of the files reads the runtime whole: a file changed at its own size, which every
// preparation takes for whole, is found, and the runtime installed again over it; a runtime whose
// record has no content to compare with (an older launcher unpacked it) is installed again too.
// Until the new runtime is in place the old one stays, so a check without the network loses nothing.
TEST_F(Java, ACheckOfTheFilesReadsTheRuntimeWhole) {
    const std::string top = "jdk-21.0.5+11-jre";
    const std::string cfg = runtimeDir_ + "/" + top + "/lib/jvm.cfg";
    const std::string record = runtimeDir_ + "/" + top + "/" + std::string(java::kFilesRecord);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string next;  // the folder Adoptium's next archive unpacks to
        size_t requests;
        std::vector<std::string> lines;
        std::pair<int64_t, int64_t> checked;
    };
    const Case cases[] = {
        {"as unpacked", [] {}, top, 0, {}, {2, 0}},
        {"a file changed at its own size", [&] { ASSERT_TRUE(core::writeFile(cfg, "-server KNOWX\n")); }, top, 2,
         {"В Java изменены файлы (1 файл), ставлю заново", "Java: jdk-21.0.5+11", "Java готова"}, {2, 1}},
        {"a record of sizes only",
         [&] {
             java::runtimeFiles sizes;
             ASSERT_TRUE(core::json::decode(*core::readFile(record), sizes));
             ASSERT_FALSE(sizes.Sha1.empty());
             sizes.Sha1.clear();
             ASSERT_TRUE(core::writeFile(record, core::json::encode(sizes)));
         },
         top, 2, {"Содержимое файлов Java не записано, ставлю Java заново", "Java: jdk-21.0.5+11", "Java готова"}, {2, 0}},
        {"changed, and Adoptium has a newer release", [&] { ASSERT_TRUE(core::writeFile(cfg, "-server KNOWX\n")); },
         "jdk-21.0.6+7-jre", 2, {"В Java изменены файлы (1 файл), ставлю заново", "Java: jdk-21.0.5+11", "Java готова"}, {2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(runtimeDir_);
        fs::create_directories(runtimeDir_);
        publish(packed(runtime(top)));
        ASSERT_TRUE(java::ensureJava(runtimeDir_, notes_));
        c.change();
        Recorder plain;
        ASSERT_TRUE(java::ensureJava(runtimeDir_, plain)) << "a preparation takes the runtime as it is";
        EXPECT_TRUE(plain.lines.empty());

        publish(packed(runtime(c.next)));
        server_.clearRequests();
        Recorder check;
        auto got = java::ensureJava(runtimeDir_, check, true);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, at(exeName(c.next)));
        EXPECT_EQ(server_.count(), c.requests);
        EXPECT_EQ(check.lines, c.lines);
        EXPECT_EQ(check.checks, (std::vector<std::pair<int64_t, int64_t>>{c.checked}));
        EXPECT_EQ(*core::readFile(runtimeDir_ + "/" + c.next + "/lib/jvm.cfg"), "-server KNOWN\n");
        EXPECT_EQ(fs::exists(runtimeDir_ + "/" + top), c.next == top) << "no older runtime stays to be found first";
    }

    // Without the network the changed runtime stays as it was, and the check fails as any step does.
    ASSERT_TRUE(core::writeFile(runtimeDir_ + "/jdk-21.0.6+7-jre/lib/jvm.cfg", "-server KNOWX\n"));
    server_.status(kApiPath, 500);
    Recorder offline;
    auto got = java::ensureJava(runtimeDir_, offline, true);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().starts_with("не удалось узнать версию Java: ")) << got.error().text();
    EXPECT_EQ(*core::readFile(runtimeDir_ + "/jdk-21.0.6+7-jre/lib/jvm.cfg"), "-server KNOWX\n");
}

TEST_F(Java, IncompleteRuntimeIsReplacedInTheSameRun) {
    fs::create_directories(runtimeDir_ + "/broken/bin");
    ASSERT_TRUE(core::writeFile(at(exeName("broken")), "half"));
    // A look beside a preparation finds no runtime and leaves the folder as it is.
    EXPECT_FALSE(java::hasRuntime(runtimeDir_));
    EXPECT_TRUE(fs::exists(at(exeName("broken"))));
    publish(packed(runtime("jdk-21.0.5+11-jre")));
    auto got = java::ensureJava(runtimeDir_, notes_);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, at(exeName("jdk-21.0.5+11-jre")));
    EXPECT_TRUE(java::hasRuntime(runtimeDir_));
    EXPECT_FALSE(fs::exists(runtimeDir_ + "/broken"));
    EXPECT_FALSE(fs::exists(runtimeDir_ + "/broken.old"));
    ASSERT_FALSE(notes_.lines.empty());
    EXPECT_EQ(notes_.lines.front(), "Java распакована не полностью, ставлю заново");
}

// An unpack cut off after its runtime took its name (a power cut) leaves the archive and perhaps
// the staging folder beside a whole runtime: the next preparation uses the runtime and removes
// them, and nothing else of the folder.
TEST_F(Java, WhatAnUnpackCutOffLeftBesideAWholeRuntimeGoes) {
    publish(packed(runtime("jdk-21.0.5+11-jre")));
    ASSERT_TRUE(java::ensureJava(runtimeDir_, notes_));
    const auto installed = tree();
    ASSERT_TRUE(core::writeFile(archivePath(), "the archive, left"));
    fs::create_directories(runtimeDir_ + "/.unpack/jdk-21.0.5+11-jre/bin");
    server_.clearRequests();
    auto again = java::ensureJava(runtimeDir_, notes_);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(server_.count(), 0u);
    EXPECT_EQ(tree(), installed);
}

TEST_F(Java, ArchiveLeftFromAnEarlierRun) {
    const std::string good = packed(runtime("jdk-21.0.5+11-jre"));
    struct Case {
        const char* what;
        std::string leftover;
        size_t downloads;
    };
    const Case cases[] = {
        {"matching checksum: used again", good, 0},
        {"other content: fetched again", "truncated", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(runtimeDir_);
        fs::create_directories(runtimeDir_);
        server_.clearRequests();
        publish(good);
        ASSERT_TRUE(core::writeFile(archivePath(), c.leftover));
        auto got = java::ensureJava(runtimeDir_, notes_);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(server_.count("/files/" + kArchiveName), c.downloads);
        EXPECT_FALSE(fs::exists(archivePath()));
    }
}

TEST_F(Java, FailuresOfTheStep) {
    const std::string good = packed(runtime("jdk-21.0.5+11-jre"));
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::string error;  // exact text, or a prefix when it ends in "…"
        bool downloaded;
    };
    const std::string apiURL = server_.url(kApiPath);
    const std::string fileURL = server_.url("/files/" + kArchiveName);
    const Case cases[] = {
        {"Adoptium answers 500", [&] { server_.status(kApiPath, 500); },
         "не удалось узнать версию Java: " + apiURL + "?architecture=x64&image_type=jre&os=" +
             std::string(java::runtimePlatform().os) + "&vendor=eclipse: ответ 500",
         false},
        {"answer is not JSON", [&] { server_.serve(kApiPath, "<html>"); }, "не удалось узнать версию Java: …", false},
        {"answer is an object", [&] { server_.serve(kApiPath, "{}"); }, "не удалось узнать версию Java: …", false},
        {"empty array", [&] { server_.serve(kApiPath, "[]"); }, "Adoptium не отдал Java 21", false},
        {"no checksum", [&] { publish(good, ""); }, "Adoptium не дал контрольную сумму архива Java", false},
        {"name climbs out", [&] { publish(good, "use-real", "../evil"); }, "Adoptium дал недопустимое имя архива Java: «../evil»", false},
        {"name with a folder", [&] { publish(good, "use-real", "a/b.tar.gz"); }, "Adoptium дал недопустимое имя архива Java: «a/b.tar.gz»", false},
        {"name with a backslash", [&] { publish(good, "use-real", "a\\\\b.tar.gz"); }, "Adoptium дал недопустимое имя архива Java: «a\\b.tar.gz»", false},
        {"name is ..", [&] { publish(good, "use-real", ".."); }, "Adoptium дал недопустимое имя архива Java: «..»", false},
        {"empty name", [&] { publish(good, "use-real", ""); }, "Adoptium дал недопустимое имя архива Java: «»", false},
        {"archive missing", [&] { publish(good); server_.status("/files/" + kArchiveName, 404); },
         "не удалось скачать Java: " + fileURL + ": ответ 404", true},
        {"checksum differs", [&] { publish(good, std::string(64, 'a')); }, "Java скачалась повреждённой", true},
        {"archive climbs out", [&] { publish(packed({dir("jdk/"), file("jdk/ok"), file("../evil")})); },
         "не удалось распаковать Java: подозрительный путь в архиве: ../evil", true},
        {"not an archive", [&] { publish("plain text, not gzip"); }, "не удалось распаковать Java: …", true},
        {"no marker", [&] { publish(packed({file(exeName("jdk"), "", 0755)})); },
         fmt::format("после распаковки {} не найден", java::executableName(java::runtimePlatform())), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(runtimeDir_);
        fs::create_directories(runtimeDir_);
        server_.clearRequests();
        c.setup();
        auto got = java::ensureJava(runtimeDir_, notes_);
        ASSERT_FALSE(got);
        if (c.error.ends_with("…"))
            EXPECT_TRUE(got.error().text().starts_with(c.error.substr(0, c.error.size() - 3))) << got.error().text();
        else
            EXPECT_EQ(got.error().text(), c.error);
        EXPECT_EQ(server_.count("/files/" + kArchiveName), c.downloaded ? 1u : 0u);
        // Nothing is left behind: no archive, no staging folder, nothing outside.
        EXPECT_EQ(tree(), std::vector<std::string>{}) << "left in the runtime folder";
        EXPECT_TRUE(outsideEmpty());
    }
}

TEST_F(Java, HostileArchivesAreStoppedBeforeAnythingLandsOutside) {
    const std::string out = outside_.string();
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string refused;  // the entry name in the error
    };
    const Case cases[] = {
        {"dot-dot at the start", {file("jdk/a"), file("../evil")}, "../evil"},
        {"dot-dot inside", {file("jdk/a"), file("jdk/../../evil")}, "jdk/../../evil"},
        {"absolute name", {file(out + "/evil")}, out + "/evil"},
        {"the staging folder itself", {dir("./")}, "./"},
#ifndef _WIN32
        {"link to an absolute path", {symlink("jdk/l", out)}, "jdk/l"},
        {"link that climbs out", {dir("jdk/"), symlink("jdk/l", "../../../outside")}, "jdk/l"},
        {"link to the staging folder", {dir("jdk/"), symlink("jdk/l", "..")}, "jdk/l"},
        {"dot-dot after a name in a link", {dir("jdk/"), symlink("jdk/s", "."), symlink("jdk/t", "s/../../jdk/bin/java")}, "jdk/t"},
        {"file through a link", {dir("jdk/"), dir("jdk/real/"), symlink("jdk/l", "real"), file("jdk/l/f")}, "jdk/l/f"},
        {"link replacing a folder", {dir("jdk/bin/"), symlink("jdk/bin", "../x")}, "jdk/bin"},
        {"hard link to an absolute path", {file("jdk/a"), hardlink("jdk/h", out + "/secret")}, "jdk/h"},
        {"hard link that climbs out", {file("jdk/a"), hardlink("jdk/h", "../outside/secret")}, "jdk/h"},
        {"hard link to a link", {dir("jdk/"), symlink("jdk/s", "a"), file("jdk/a"), hardlink("jdk/h", "jdk/s")}, "jdk/h"},
#endif
    };
    ASSERT_TRUE(core::writeFile(out + "/secret", "secret"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(runtimeDir_);
        fs::create_directories(runtimeDir_ + "/jdk/bin");
        ASSERT_TRUE(core::writeFile(runtimeDir_ + "/jdk/bin/java", "installed"));
        std::string archive = write("hostile.tar.gz", packed(c.entries));
        auto r = java::unpackJava(archive, runtimeDir_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "подозрительный путь в архиве: " + c.refused);
        // The staging folder is gone, the installed runtime untouched, nothing written outside.
        EXPECT_EQ(tree(), (std::vector<std::string>{"jdk", "jdk/bin", "jdk/bin/java"}));
        EXPECT_EQ(fs::directory_iterator(outside_)->path().filename(), "secret");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
        EXPECT_FALSE(fs::exists(base_ / "evil"));
        EXPECT_FALSE(fs::exists(base_ / "data" / "evil"));
    }
}

#ifndef _WIN32
TEST_F(Java, LinksThatStayInsideAreKept) {
    // Shaped like a real runtime's legal notices: links that climb first, then name their target.
    std::string archive = write("links.tar.gz", packed({dir("jdk/"), file("jdk/legal/java.base/LICENSE", "text"),
                                                       symlink("jdk/legal/java.xml/LICENSE", "../java.base/LICENSE"),
                                                       file("jdk/bin/java", "run", 0755), hardlink("jdk/bin/java2", "jdk/bin/java"),
                                                       file("jdk/lib/jvm.cfg", "cfg"), file("jdk/lib/jvm.cfg", "last wins"),
                                                       {Entry::File, "jdk/lib/readonly", "r", 0444}}));
    auto r = java::unpackJava(archive, runtimeDir_);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(fs::read_symlink(runtimeDir_ + "/jdk/legal/java.xml/LICENSE"), "../java.base/LICENSE");
    EXPECT_EQ(*core::readFile(runtimeDir_ + "/jdk/legal/java.xml/LICENSE"), "text");
    EXPECT_EQ(fs::hard_link_count(runtimeDir_ + "/jdk/bin/java"), 2u);
    EXPECT_EQ(*core::readFile(runtimeDir_ + "/jdk/lib/jvm.cfg"), "last wins");
    EXPECT_EQ(fs::status(runtimeDir_ + "/jdk/lib/readonly").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(java::javaPath(runtimeDir_, notes_), runtimeDir_ + "/jdk/bin/java");
}
#endif

#ifndef _WIN32
// The portable folder on a FAT32 stick, which makes no links: each link of the archive becomes a
// copy of its target (a file, a folder, a link to a link, a target that comes later in the
// archive; hard links too), and a link that leads outside is refused as anywhere else.
TEST_F(Java, OnAFatStickLinksBecomeCopiesOfTheirTargets) {
    testsupport::FatImage stick(base_);
    if (!stick.problem.empty()) GTEST_SKIP() << "no FAT file system here: " << stick.problem;
    const std::string runtime = (stick.mount / "runtime").string();
    fs::create_directories(runtime);
    std::string archive = write("links.tar.gz", packed({dir("jdk/"),
                                                       symlink("jdk/legal/java.xml/LICENSE", "../java.base/LICENSE"),
                                                       symlink("jdk/legal/java.sql/LICENSE", "../java.xml/LICENSE"),
                                                       file("jdk/legal/java.base/LICENSE", "text"),
                                                       symlink("jdk/legal/all", "java.base"),
                                                       file("jdk/bin/java", "run", 0755), hardlink("jdk/bin/java2", "jdk/bin/java")}));
    // Unpacked straight onto the stick: fusefat loses what a folder holds when the folder is renamed,
    // so the launcher's swap of the unpacked folder into place cannot be shown there.
    auto r = java::extractArchive(archive, runtime, java::ArchiveKind::TarGz);
    ASSERT_TRUE(r) << r.error().text();
    for (const char* copy : {"jdk/legal/java.xml/LICENSE", "jdk/legal/java.sql/LICENSE", "jdk/legal/all/LICENSE"}) {
        const std::string path = runtime + "/" + copy;
        EXPECT_EQ(core::readFile(path).value_or("<missing>"), "text") << copy;
        EXPECT_EQ(core::entryKind(path), core::EntryKind::File) << copy;
    }
    EXPECT_EQ(core::entryKind(runtime + "/jdk/legal/all"), core::EntryKind::Folder);
    EXPECT_EQ(core::readFile(runtime + "/jdk/bin/java2").value_or("<missing>"), "run");

    for (const auto& hostile : {std::vector<Entry>{dir("jdk/"), symlink("jdk/l", "../../../outside")},
                                std::vector<Entry>{dir("jdk/"), symlink("jdk/l", ".")}}) {
        auto refused = java::extractArchive(write("hostile.tar.gz", packed(hostile)), runtime + "/again", java::ArchiveKind::TarGz);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "подозрительный путь в архиве: jdk/l");
        EXPECT_TRUE(outsideEmpty());
    }
}
#endif

TEST_F(Java, UnpackingSwapsTopLevelFolders) {
    // An installed runtime of the same name is replaced through ".old"; a second folder is added.
    fs::create_directories(runtimeDir_ + "/b-jdk/lib");
    ASSERT_TRUE(core::writeFile(runtimeDir_ + "/b-jdk/lib/jvm.cfg", "old"));
    ASSERT_TRUE(core::writeFile(runtimeDir_ + "/b-jdk/stale", "old"));
    auto entries = runtime("b-jdk", "new");
    for (auto& e : runtime("a-jdk")) entries.push_back(e);
    std::string archive = write("two.tar.gz", packed(entries));
    auto r = java::unpackJava(archive, runtimeDir_);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*core::readFile(runtimeDir_ + "/b-jdk/lib/jvm.cfg"), "new");
    EXPECT_FALSE(fs::exists(runtimeDir_ + "/b-jdk/stale"));
    EXPECT_FALSE(fs::exists(runtimeDir_ + "/b-jdk.old"));
    EXPECT_FALSE(fs::exists(runtimeDir_ + "/.unpack"));
    EXPECT_EQ(java::javaPath(runtimeDir_, notes_), at(exeName("a-jdk")));
    // Without the marker the first folder is thrown away and the next complete one is taken.
    fs::remove(runtimeDir_ + "/a-jdk/lib/jvm.cfg");
    EXPECT_EQ(java::javaPath(runtimeDir_, notes_), at(exeName("b-jdk")));
    EXPECT_FALSE(fs::exists(runtimeDir_ + "/a-jdk"));
    EXPECT_EQ(notes_.lines, std::vector<std::string>{"Java распакована не полностью, ставлю заново"});
}

// A runtime folder, or the staging folder, that is a link to a folder of the player's (a JDK of
// their own, say) goes as a link: nothing of the player's is deleted.
TEST_F(Java, LinkedFoldersGoAsLinks) {
    const fs::path jdk = outside_ / "my-jdk";
    fs::create_directories(jdk / "bin");
    fs::create_directories(jdk / "lib");
    ASSERT_TRUE(core::writeFile((jdk / "bin" / fs::path(exeName("x")).filename()).string(), "#!/bin/sh\n", 0755));
    ASSERT_TRUE(core::writeFile((jdk / "lib" / "modules").string(), "modules"));
    if (!testlinks::folderLink(jdk.string(), at("linked-jdk"))) GTEST_SKIP() << "this system makes no links to folders";
    ASSERT_TRUE(testlinks::folderLink(jdk.string(), at(".unpack")));
    const auto before = [&] {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(jdk)) out.push_back(fs::relative(e.path(), jdk).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto mine = before();

    // Without its marker the linked runtime is incomplete and thrown away: the link goes.
    EXPECT_EQ(java::javaPath(runtimeDir_, notes_), "");
    EXPECT_EQ(core::entryKind(at("linked-jdk")), core::EntryKind::Missing);
    EXPECT_EQ(core::entryKind(at("linked-jdk.old")), core::EntryKind::Missing);
    // The staging folder is cleared before an archive is unpacked into it.
    auto r = java::unpackJava(write("jre.archive", packed(runtime("jdk"))), runtimeDir_);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(java::javaPath(runtimeDir_, notes_), at(exeName("jdk")));
    EXPECT_EQ(core::entryKind(at(".unpack")), core::EntryKind::Missing);
    EXPECT_EQ(before(), mine);
    EXPECT_FALSE(fs::exists(jdk / "jdk"));
}

#ifndef _WIN32
// A runtime whose Java cannot be started (copied by a tool that dropped the permission bits) does
// not count: it is thrown away like an incomplete one, and a fresh runtime is installed.
TEST_F(Java, RuntimeWhoseJavaCannotRunIsReplaced) {
    fs::create_directories(runtimeDir_ + "/jdk/bin");
    fs::create_directories(runtimeDir_ + "/jdk/lib");
    ASSERT_TRUE(core::writeFile(runtimeDir_ + "/jdk/bin/java", "#!/bin/sh\n", 0644, true));
    ASSERT_TRUE(core::writeFile(runtimeDir_ + "/jdk/lib/jvm.cfg", "-server KNOWN\n"));
    publish(packed(runtime("jdk-21.0.5+11-jre")));
    auto got = java::ensureJava(runtimeDir_, notes_);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, at(exeName("jdk-21.0.5+11-jre")));
    EXPECT_FALSE(fs::exists(runtimeDir_ + "/jdk"));
    ASSERT_FALSE(notes_.lines.empty());
    EXPECT_EQ(notes_.lines.front(), "Java распакована не полностью, ставлю заново");
}
#endif

TEST_F(Java, DiscardMovesAsideThenRemoves) {
    const std::string p = runtimeDir_ + "/x";
    EXPECT_TRUE(java::discard(p)) << "nothing there is success";
    fs::create_directories(p + "/deep/er");
    ASSERT_TRUE(core::writeFile(p + "/deep/er/f", "f"));
    fs::create_directories(p + ".old/leftover");
    ASSERT_TRUE(java::discard(p));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(fs::exists(p + ".old"));
    ASSERT_TRUE(core::writeFile(p, "a file"));
    ASSERT_TRUE(java::discard(p));
    EXPECT_FALSE(fs::exists(p));

    // A player's folder with any characters in its name: nothing is left behind under it.
    const std::string named = core::join(runtimeDir_, "Игрок Ёжиков", "jdk");
    ASSERT_TRUE(core::makeDirs(core::join(named, "bin")));
    ASSERT_TRUE(core::writeFile(core::join(named, "bin", "f"), "f"));
    ASSERT_TRUE(java::discard(named));
    EXPECT_EQ(core::entryKind(named), core::EntryKind::Missing);
    EXPECT_EQ(core::entryKind(named + ".old"), core::EntryKind::Missing);
    EXPECT_EQ(core::listDir(core::dirName(named)).value_or(std::vector<std::string>{"<error>"}), std::vector<std::string>{});
}

TEST(JavaPlatform, RequestAndNamesForBothSystems) {
    EXPECT_EQ(java::adoptiumURL("https://api.adoptium.net", java::kWindowsRuntime),
              "https://api.adoptium.net/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre&os=windows&vendor=eclipse");
    EXPECT_EQ(java::adoptiumURL("http://h", java::kLinuxRuntime),
              "http://h/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre&os=linux&vendor=eclipse");
    EXPECT_EQ(java::executableName(java::kWindowsRuntime), "javaw.exe");
    EXPECT_EQ(java::executableName(java::kLinuxRuntime), "java");
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/abs"}) EXPECT_FALSE(java::plainFileName(bad)) << bad;
    EXPECT_TRUE(java::plainFileName("OpenJDK21U-jre_x64_windows_hotspot_21.0.5_11.zip"));
}

}  // namespace
