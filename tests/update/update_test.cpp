// Self-update against a loopback site, on real files, with a real small program as the launcher.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/app.h"
#include "launcher/config/location.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/path.h"
#include "launcher/core/process.h"
#include "launcher/page/assets.h"
#include "launcher/update/update.h"
#include "tests/support/http_server.h"
#include "tests/support/pipe.h"
#include "tests/support/saved_env.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    auto r = core::readFile(path);
    return r ? *r : std::string("<missing>");
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string tempDir(const char* prefix) { return testsupport::makeTempDir(prefix); }

#ifdef _WIN32
const std::string kSep = "\\";
const std::string kExeName = "MC.Ferrowyn.exe";
const std::string kFakeName = "update_fake_launcher.exe";
const std::string kNoFile = "файл или папка не найдены";
#else
const std::string kSep = "/";
const std::string kExeName = "MC.Ferrowyn";
const std::string kFakeName = "update_fake_launcher";
const std::string kNoFile = "файл или папка не найдены";
#endif

// What this system's launcher adds to the site's paths.
const std::string kQuery(update::nativePlatform.siteQuery);

// The stand-in launcher built beside this test, with a tail of its own so that each copy has a
// digest of its own (the system ignores data after the program's image).
std::string fakeLauncher(std::string_view tail) {
    auto self = core::executablePath();
    if (!self) return {};
    auto body = core::readFile(core::join(core::dirName(*self), kFakeName));
    return body ? *body + std::string(tail) : std::string();
}

// The headers by which a system knows its programs, each followed by a little filler. A PE image:
// "MZ", the offset of the PE header at 0x3c, there "PE\0\0" and the machine.
std::string peImage(uint16_t machine, size_t headerAt = 0x80) {
    std::string pe(headerAt + 24, '\0');
    pe[0] = 'M', pe[1] = 'Z';
    for (int i = 0; i < 4; ++i) pe[0x3c + i] = static_cast<char>((headerAt >> (8 * i)) & 0xff);
    pe.replace(headerAt, 4, std::string("PE\0\0", 4));
    pe[headerAt + 4] = static_cast<char>(machine & 0xff), pe[headerAt + 5] = static_cast<char>(machine >> 8);
    return pe + "program";
}

// An ELF image: "\x7fELF", the class (2: 64-bit), the byte order (1: little-endian), and the
// machine at 18 in that byte order.
std::string elfImage(char elfClass, char byteOrder, uint16_t machine) {
    std::string elf(64, '\0');
    elf.replace(0, 4, "\x7f" "ELF");
    elf[4] = elfClass, elf[5] = byteOrder, elf[6] = 1;
    elf[16] = 2;  // an executable
    const bool little = byteOrder != 2;
    elf[little ? 18 : 19] = static_cast<char>(machine & 0xff), elf[little ? 19 : 18] = static_cast<char>(machine >> 8);
    elf[20] = 1;
    return elf + "program";
}

// A program of the other system: what a site that ignores the query serves.
std::string otherSystemProgram() {
#ifdef _WIN32
    return elfImage(2, 1, 62);
#else
    return peImage(0x8664);
#endif
}

// A file that passes for a program of this system by its header, but that the system refuses to
// run: the header promises program headers of a size that does not exist.
std::string unstartable() {
#ifdef _WIN32
    std::string pe(0x80 + 24, '\0');
    pe[0] = 'M', pe[1] = 'Z', pe[0x3c] = '\x80';
    pe.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
    return pe;
#else
    std::string elf(64, '\0');
    elf.replace(0, 7, "\x7f" "ELF\x02\x01\x01");
    elf[16] = 2;     // an executable
    elf[18] = 62;    // x86-64
    elf[20] = 1;     // version
    elf[54] = 1;     // program header size: none is 1 byte long
    elf[56] = 1;     // one program header
    return elf;
#endif
}

// Waits for a file that another process writes; false when it does not come within 5 seconds.
bool waitForFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string infoJSON(const std::string& digest, int64_t size = 0) {
    return fmt::format(R"({{"name":"MC.Ferrowyn","size":{},"sha256":"{}"}})", size, digest);
}

// An answer of a project that signs its releases; the signature is the release key's over the
// digest and the serial unless one is given.
std::string signedJSON(const std::string& digest, int64_t serial, std::optional<std::string> signature = std::nullopt,
                       int64_t size = 0) {
    const std::string sig = signature ? *signature : testsupport::releaseSignature(digest + "\n" + std::to_string(serial));
    return fmt::format(R"({{"name":"MC.Ferrowyn","size":{},"sha256":"{}","serial":{},"signature":"{}"}})", size, digest,
                       serial, sig);
}

// ---- sha256File ----

TEST(Sha256File, DigestsTheContentOrNamesTheFailure) {
    std::string dir = tempDir("ferrowyn-sha");
    ASSERT_FALSE(dir.empty());
    std::string big(300 * 1024, '\0');  // several read pieces
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_TRUE(core::writeFile(dir + kSep + "abc", "abc").has_value());
    ASSERT_TRUE(core::writeFile(dir + kSep + "empty", "").has_value());
    ASSERT_TRUE(core::writeFile(dir + kSep + "big", big).has_value());

    EXPECT_EQ(update::sha256File(dir + kSep + "abc").value_or("?"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(update::sha256File(dir + kSep + "empty").value_or("?"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(update::sha256File(dir + kSep + "big").value_or("?"), core::sha256Hex(big));

    auto missing = update::sha256File(dir + kSep + "none");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "открытие " + dir + kSep + "none: " + kNoFile);
    auto folder = update::sha256File(dir);
    ASSERT_FALSE(folder.has_value());
#ifdef _WIN32
    EXPECT_EQ(folder.error().text(), "открытие " + dir + ": нет доступа");
#else
    EXPECT_EQ(folder.error().text(), "чтение " + dir + ": Is a directory");
#endif
    fs::remove_all(dir);
}

// ---- the offer ----

TEST(UpdateOffered, OnlyAnotherPublishedDigestIsAnOffer) {
    std::string dir = tempDir("ferrowyn-offer");
    ASSERT_FALSE(dir.empty());
    const std::string exe = dir + kSep + "MC.Ferrowyn";
    ASSERT_TRUE(core::writeFile(exe, "the running launcher", 0755).has_value());
    const std::string mine = core::sha256Hex("the running launcher");
    testsupport::HttpServer site;

    struct Case {
        const char* name;
        std::function<void()> serve;
        bool offered;
    };
    const Case cases[] = {
        {"same digest", [&] { site.serve("/api/launcher", infoJSON(mine, 20)); }, false},
        {"same digest, size disagrees", [&] { site.serve("/api/launcher", infoJSON(mine, 999)); }, false},
        {"empty digest", [&] { site.serve("/api/launcher", infoJSON("")); }, false},
        {"no digest at all", [&] { site.serve("/api/launcher", "{}"); }, false},
        {"other digest", [&] { site.serve("/api/launcher", infoJSON(core::sha256Hex("newer"))); }, true},
        // Compared byte for byte: the same digest in capitals counts as another one.
        {"same digest in capitals", [&] { site.serve("/api/launcher", infoJSON(upper(mine))); }, true},
        {"keys in other letter case", [&] { site.serve("/api/launcher", R"({"SHA256":"00"})"); }, true},
        {"site answers 500", [&] { site.status("/api/launcher", 500, infoJSON("00")); }, false},
        {"not JSON", [&] { site.serve("/api/launcher", "<html>"); }, false},
        {"digest of the wrong type", [&] { site.serve("/api/launcher", R"({"sha256":5})"); }, false},
    };
    for (const auto& c : cases) {
        c.serve();
        EXPECT_EQ(update::updateOffered(exe, site.url()), c.offered) << c.name;
    }
    // Nothing to compare with: no offer, and the site is not even asked.
    site.clearRequests();
    EXPECT_FALSE(update::updateOffered(dir + kSep + "missing", site.url()));
    EXPECT_EQ(site.count(), 0u);
    fs::remove_all(dir);
}

// With an update key only a signed answer with a greater serial is an offer; each refusal says why.
// The running launcher here is release 3.
TEST(UpdateOffered, SignedProjectOffersOnlyASignedNewerRelease) {
    std::string dir = tempDir("ferrowyn-signed offer");
    ASSERT_FALSE(dir.empty());
    const std::string exe = dir + kSep + "MC.Ferrowyn";
    ASSERT_TRUE(core::writeFile(exe, "the running launcher", 0755).has_value());
    const std::string mine = core::sha256Hex("the running launcher");
    const std::string newer = core::sha256Hex("newer");
    const std::string pem(testsupport::kReleaseKeyPem), der(testsupport::kReleaseKeyBase64);
    const std::string notNewer3 = "номер версии 3 не больше номера этой версии (3)";
    testsupport::HttpServer site;

    struct Case {
        const char* name;
        std::string key;
        std::string answer;
        bool offered;
        std::string refused;
    };
    const Case cases[] = {
        {"signed, newer", pem, signedJSON(newer, 4), true, ""},
        {"signed, newer, key as Base64", der, signedJSON(newer, 1000000), true, ""},
        {"no key: the digest alone, as before", "", infoJSON(newer), true, ""},
        {"same digest: nothing to say", pem, signedJSON(mine, 9), false, ""},
        {"no signature", pem, infoJSON(newer), false, "ответ сайта не подписан"},
        {"empty signature", pem, signedJSON(newer, 4, ""), false, "ответ сайта не подписан"},
        {"signature is no Base64", pem, signedJSON(newer, 4, "not*base64"), false, "подпись ответа сайта не читается"},
        // A signed old answer whose serial was raised by whoever serves it.
        {"serial raised after signing", pem,
         signedJSON(newer, 9, testsupport::releaseSignature(newer + "\n4")), false, "подпись ответа сайта не сходится"},
        {"digest swapped after signing", pem,
         signedJSON(newer, 4, testsupport::releaseSignature(core::sha256Hex("other") + "\n4")), false,
         "подпись ответа сайта не сходится"},
        {"signed by another key", std::string(testsupport::kStrangerKeyBase64), signedJSON(newer, 4), false,
         "подпись ответа сайта не сходится"},
        {"equal serial", pem, signedJSON(newer, 3), false, notNewer3},
        {"lower serial", pem, signedJSON(newer, 2), false, "номер версии 2 не больше номера этой версии (3)"},
        {"no serial", pem,
         fmt::format(R"({{"sha256":"{}","signature":"{}"}})", newer, testsupport::releaseSignature(newer + "\n0")), false,
         "номер версии 0 не больше номера этой версии (3)"},
        {"key that cannot be read", "-----BEGIN PUBLIC KEY-----\nnonsense", signedJSON(newer, 4), false,
         "ключ обновлений в настройках проекта не читается"},
    };
    for (const auto& c : cases) {
        site.serve("/api/launcher", c.answer);
        std::string refused = "stale";
        EXPECT_EQ(update::updateOffered(exe, site.url(), update::Trust{.key = c.key, .serial = 3}, refused), c.offered)
            << c.name;
        EXPECT_EQ(refused, c.refused) << c.name;
    }
    EXPECT_EQ(site.count("/download"), 0u);
    fs::remove_all(dir);
}

// ---- what counts as a program of the system ----

TEST(RunsOn, EachSystemTakesOnlyItsOwnPrograms) {
    std::string farHeader = peImage(0x8664, 0x400);
    std::string pastTheEnd = peImage(0x8664);
    pastTheEnd[0x3d] = '\x10';  // the PE header would be at 0x1080
    std::string dosOnly(0x40, '\0');
    dosOnly[0] = 'M', dosOnly[1] = 'Z';
    struct Case {
        const char* name;
        std::string head;
        bool windows, linux;
    };
    const Case cases[] = {
        {"PE for x64", peImage(0x8664), true, false},
        {"PE for x64, its header further in", farHeader, true, false},
        {"ELF for x86-64", elfImage(2, 1, 62), false, true},
        {"PE for 32-bit x86", peImage(0x14c), false, false},
        {"PE for ARM64", peImage(0xaa64), false, false},
        {"PE cut before its machine", peImage(0x8664).substr(0, 0x85), false, false},
        {"PE header past the end", pastTheEnd, false, false},
        {"DOS program without a PE header", dosOnly, false, false},
        {"ELF for 32-bit x86", elfImage(1, 1, 3), false, false},
        {"ELF 32-bit for x86-64", elfImage(1, 1, 62), false, false},
        {"ELF for ARM64", elfImage(2, 1, 183), false, false},
        {"ELF big-endian for x86-64", elfImage(2, 2, 62), false, false},
        // Its machine bytes would read 62 in the wrong byte order.
        {"ELF big-endian, machine 0x3e00", elfImage(2, 2, 0x3e00), false, false},
        {"ELF cut before its machine", elfImage(2, 1, 62).substr(0, 19), false, false},
        {"shell script", "#!/bin/sh\nexec true\n", false, false},
        {"web page", "<!DOCTYPE html><title>503</title>", false, false},
        {"empty file", "", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update::runsOn(c.head, update::kWindowsPlatform), c.windows) << c.name;
        EXPECT_EQ(update::runsOn(c.head, update::kLinuxPlatform), c.linux) << c.name;
    }
    // A real program built for this system.
    std::string real = fakeLauncher("");
    ASSERT_FALSE(real.empty());
    EXPECT_TRUE(update::runsOn(real, update::nativePlatform));
    EXPECT_FALSE(update::runsOn(real, &update::nativePlatform == &update::kLinuxPlatform ? update::kWindowsPlatform : update::kLinuxPlatform));
}

// ---- the swap ----

class Swap : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tempDir("ferrowyn-swap");
        ASSERT_FALSE(dir.empty());
        exe = dir + kSep + kExeName;
        marker = dir + kSep + "started";
        // The new launcher tells how it was started: its argument count and working folder.
        oldProgram = fakeLauncher("old launcher");
        ASSERT_FALSE(oldProgram.empty());
        newProgram = fakeLauncher("new launcher");
        testenv::set("FERROWYN_TEST_MARKER", marker);
        ASSERT_TRUE(core::writeFile(exe, oldProgram, 0755).has_value());
        publish(newProgram, core::sha256Hex(newProgram));
        hooks.status = [this](std::string_view s) { statuses.emplace_back(s); };
        hooks.start = [this](std::span<const std::string> argv) {
            started.assign(argv.begin(), argv.end());
            auto r = core::startDetached(argv);
            launched = launched || r.has_value();
            return r;
        };
    }
    void TearDown() override {
        // A launcher the swap started writes its marker into the folder: the folder must not be
        // removed while it does.
        if (launched) (void)waitForFile(marker);
        // Windows keeps the file of a running program: the launcher that wrote the marker may not
        // have ended yet, and the folder goes once it has (5 seconds at most).
        std::error_code ec;
        for (int i = 0; i < 500; ++i) {
            fs::remove_all(dir, ec);
            if (!ec) return;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the folder " << dir << " cannot be removed: " << ec.message();
    }

    void publish(const std::string& body, const std::string& digest) {
        site.serve("/api/launcher", infoJSON(digest, static_cast<int64_t>(body.size())), "application/json");
        site.serve("/download", body);
    }
    core::Result<void> run() { return update::replaceExecutable(exe, siteURL.empty() ? site.url() : siteURL, hooks); }
    // The permission bits; Windows has none to keep, every file is as runnable as the launcher.
    unsigned mode([[maybe_unused]] const std::string& path) {
#ifdef _WIN32
        return 0755;
#else
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
#endif
    }

    testenv::Saved savedMarker{"FERROWYN_TEST_MARKER"};
    std::string oldProgram, newProgram;
    testsupport::HttpServer site;
    std::string dir, exe, marker;
    std::string siteURL;  // the loopback site when empty
    update::SwapHooks hooks;
    std::vector<std::string> statuses;
    // The statuses without the download's byte counts: how many of those come depends on how fast
    // the machine is (a loaded one, or Wine, shows one or two even for a small file).
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& s : statuses)
            if (!s.starts_with("Скачиваю новую версию… ")) out.push_back(s);
        return out;
    }
    std::vector<std::string> started;
    bool launched = false;  // hooks.start started a launcher
};

TEST_F(Swap, NewLauncherTakesThePlaceAndStarts) {
    // Left-overs of earlier runs: an attempt that broke off, and a previous launcher still there.
    ASSERT_TRUE(core::writeFile(exe + ".new", "stale download").has_value());
    ASSERT_TRUE(core::writeFile(exe + ".old", "older launcher").has_value());

    auto r = run();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(stages(), (std::vector<std::string>{"Скачиваю новую версию…", "Перезапускаюсь…"}));
    EXPECT_EQ(site.count("/download"), 1u);  // the stale file was not taken as the download
    std::vector<std::string> asked;
    for (const auto& req : site.requests()) asked.push_back(req.target);
    EXPECT_EQ(asked, (std::vector<std::string>{"/api/launcher" + kQuery, "/download" + kQuery}));
    EXPECT_EQ(slurp(exe), newProgram);
    EXPECT_EQ(mode(exe), 0755u);
    EXPECT_EQ(slurp(exe + ".old"), oldProgram);
    EXPECT_FALSE(fs::exists(exe + ".new"));
    EXPECT_FALSE(fs::exists(exe + ".new.part"));

    // Started by its path, with no arguments, in the launcher's working folder.
    EXPECT_EQ(started, std::vector<std::string>{exe});
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(slurp(marker), "0|" + fs::current_path().string());
}

// A signed release with a greater serial is installed; any answer the check refuses touches
// nothing and downloads nothing, and a download that is not the signed file is not swapped in.
TEST_F(Swap, SignedProjectInstallsOnlyASignedNewerRelease) {
    hooks.trust = update::Trust{.key = std::string(testsupport::kReleaseKeyPem), .serial = 7};
    const std::string digest = core::sha256Hex(newProgram);
    const std::string missing = "<missing>";
    struct Case {
        const char* name;
        std::string answer;
        std::string error;
    };
    const Case refused[] = {
        {"no signature", infoJSON(digest), "новая версия отклонена: ответ сайта не подписан"},
        {"bad signature", signedJSON(digest, 8, testsupport::releaseSignature(digest + "\n7")),
         "новая версия отклонена: подпись ответа сайта не сходится"},
        {"equal serial", signedJSON(digest, 7), "новая версия отклонена: номер версии 7 не больше номера этой версии (7)"},
        {"lower serial", signedJSON(digest, 6), "новая версия отклонена: номер версии 6 не больше номера этой версии (7)"},
        // Signed, but the file served is another one.
        {"digest the file does not match", signedJSON(core::sha256Hex("another build"), 8), "скачанный файл повреждён"},
    };
    for (const auto& c : refused) {
        site.serve("/api/launcher", c.answer);
        site.clearRequests();
        auto r = run();
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
        EXPECT_EQ(slurp(exe), oldProgram) << c.name;
        EXPECT_EQ(slurp(exe + ".new"), missing) << c.name;
        EXPECT_EQ(slurp(exe + ".old"), missing) << c.name;
        EXPECT_EQ(site.count("/download"), c.error == "скачанный файл повреждён" ? 1u : 0u) << c.name;
    }
    EXPECT_TRUE(started.empty());

    site.serve("/api/launcher", signedJSON(digest, 8, std::nullopt, static_cast<int64_t>(newProgram.size())));
    auto r = run();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(slurp(exe), newProgram);
    EXPECT_EQ(slurp(exe + ".old"), oldProgram);
    EXPECT_EQ(started, std::vector<std::string>{exe});
    ASSERT_TRUE(waitForFile(marker));
}

TEST_F(Swap, FailuresLeaveTheFilesAsTheySay) {
    struct Files {
        std::string exe, fresh, old;  // content, or "<missing>"
    };
    const std::string missing = "<missing>";
    const std::string bad = "#!/bin/sh\necho tampered\n";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;  // the whole text, or its start when it ends in "…"
        bool downloadStatus;  // "Скачиваю новую версию…" was shown
        Files after;
    };
    const std::vector<Case> cases = {
        {"site down",
         [&] {
             testsupport::HttpServer gone;
             siteURL = gone.url();
         },
         "не удалось спросить о новой версии: …", false, {oldProgram, missing, missing}},
        {"site answers an error",
         [&] { site.status("/api/launcher", 503, "down"); },
         fmt::format("не удалось спросить о новой версии: {}/api/launcher{}: ответ 503", site.url(), kQuery), false,
         {oldProgram, missing, missing}},
        {"answer is not JSON",
         [&] { site.serve("/api/launcher", "<html>maintenance</html>", "text/html"); },
         "не удалось спросить о новой версии: …", false, {oldProgram, missing, missing}},
        {"download missing",
         [&] { site.status("/download", 404); },
         fmt::format("не удалось скачать: {}/download{}: ответ 404", site.url(), kQuery), true, {oldProgram, missing, missing}},
        {"download broken off",
         [&] { site.on("/download", testsupport::Reply{.body = newProgram, .cutAfter = 5}); },
         "не удалось скачать: …", true, {oldProgram, missing, missing}},
        {"wrong digest",
         [&] { publish(bad, core::sha256Hex(newProgram)); },
         "скачанный файл повреждён", true, {oldProgram, missing, missing}},
        {"digest published in capitals",
         [&] { publish(newProgram, upper(core::sha256Hex(newProgram))); },
         "скачанный файл повреждён", true, {oldProgram, missing, missing}},
        {"empty digest",
         [&] { publish(newProgram, ""); },
         "скачанный файл повреждён", true, {oldProgram, missing, missing}},
        // Not taken for the download for being there: the download is made and cannot take its name.
        {"a stale download that cannot be removed",
         [&] { fs::create_directories(exe + ".new/x"); },
         "не удалось скачать: переименование …", true, {oldProgram, "<folder>", missing}},
        {"launcher cannot be moved aside",
         [&] { fs::create_directories(exe + ".old/keep"); },  // a folder where the previous file goes
#ifdef _WIN32
         fmt::format("не удалось заменить лаунчер: переименование {0} {0}.old: …", exe), true,
#else
         // Neither a link nor a copy can take that name.
         fmt::format("не удалось заменить лаунчер: открытие {0}.old: Is a directory", exe), true,
#endif
         {oldProgram, missing, "<folder>"}},
        // The check comes before anything is renamed or removed: even the left-over stays.
        {"a program of the other system",
         [&] {
             publish(otherSystemProgram(), core::sha256Hex(otherSystemProgram()));
             ASSERT_TRUE(core::writeFile(exe + ".old", "older launcher").has_value());
         },
         "не удалось заменить лаунчер: файл не для этой системы", true, {oldProgram, missing, "older launcher"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(core::writeFile(exe, oldProgram, 0755).has_value());
        publish(newProgram, core::sha256Hex(newProgram));
        statuses.clear();
        started.clear();
        siteURL.clear();
        c.arrange();

        auto r = run();
        ASSERT_FALSE(r.has_value());
        if (c.error.ends_with("…")) {
            std::string head = c.error.substr(0, c.error.size() - std::string("…").size());
            EXPECT_TRUE(r.error().text().starts_with(head)) << r.error().text();
            EXPECT_GT(r.error().text().size(), head.size());
        } else {
            EXPECT_EQ(r.error().text(), c.error);
        }
        EXPECT_EQ(stages(), c.downloadStatus ? std::vector<std::string>{"Скачиваю новую версию…"} : std::vector<std::string>{});
        // Programs are named rather than shown when they differ.
        auto label = [&](const std::string& content) {
            return content == oldProgram ? "<old launcher>" : content == newProgram ? "<new launcher>" : content;
        };
        auto state = [&](const std::string& p) { return fs::is_directory(p) ? std::string("<folder>") : label(slurp(p)); };
        EXPECT_EQ(state(exe), label(c.after.exe));
        EXPECT_EQ(mode(exe), 0755u);
        EXPECT_EQ(state(exe + ".new"), label(c.after.fresh));
        EXPECT_EQ(state(exe + ".old"), label(c.after.old));
        EXPECT_FALSE(fs::exists(exe + ".new.part"));
        EXPECT_TRUE(started.empty());
    }
}

TEST_F(Swap, NewFileThatCannotTakeThePlaceBringsThePreviousBack) {
    hooks.rename = [this](const std::string& from, const std::string& to) -> core::Result<void> {
        if (from == exe + ".new") return core::fail("rename {} {}: Text file busy", from, to);
        return core::renameFile(from, to);
    };
    auto r = run();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), fmt::format("не удалось заменить лаунчер: rename {0}.new {0}: Text file busy", exe));
    EXPECT_EQ(slurp(exe), oldProgram);
    EXPECT_EQ(slurp(exe + ".new"), newProgram);  // kept for the next attempt, which downloads afresh
    EXPECT_FALSE(fs::exists(exe + ".old"));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(stages(), std::vector<std::string>{"Скачиваю новую версию…"});
}

TEST_F(Swap, SlowDownloadShowsItsBytesAndHidesTheBarAfterwards) {
    // A large new launcher, sent slowly: about a second in all, while reports come at most every
    // 200 ms. What it contains does not matter here, so it is not started for real.
    // It begins as an executable of this system does, since nothing else may take the launcher's place.
    std::string big = newProgram.substr(0, 4096);
    big.resize(600000, '#');
    for (size_t i = 4096; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
    site.serve("/api/launcher", infoJSON(core::sha256Hex(big), static_cast<int64_t>(big.size())), "application/json");
    site.on("/download", testsupport::Reply{.body = big, .pause = std::chrono::milliseconds(40), .pieceSize = 32 * 1024});
    hooks.start = [](std::span<const std::string>) -> core::Result<void> { return {}; };
    std::vector<int64_t> percents;
    hooks.progress = [&](int64_t done, int64_t total) { percents.push_back(done * 100 / total); };

    auto r = run();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(slurp(exe), big);
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses.front(), "Скачиваю новую версию…");
    EXPECT_EQ(statuses.back(), "Перезапускаюсь…");
    for (size_t i = 1; i + 1 < statuses.size(); ++i)
        EXPECT_TRUE(std::regex_match(statuses[i], std::regex("Скачиваю новую версию… \\d+(,\\d)? из 0,6 МБ · \\d+(,\\d)? (МБ|КБ)/с")))
            << statuses[i];
    // Rising percentages, then 0 once the download is over: the bar goes away.
    ASSERT_GE(percents.size(), 3u);
    EXPECT_EQ(percents.back(), 0);
    percents.pop_back();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GT(percents.front(), 0);
    EXPECT_LT(percents.front(), percents.back());
    EXPECT_LE(percents.back(), 100);
}

TEST_F(Swap, NewLauncherThatDoesNotStartStaysSwapped) {
    const std::string broken = unstartable();
    publish(broken, core::sha256Hex(broken));
    auto r = run();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("новая версия не запустилась: ")) << r.error().text();
    EXPECT_EQ(stages(), (std::vector<std::string>{"Скачиваю новую версию…", "Перезапускаюсь…"}));
    EXPECT_EQ(slurp(exe), broken);
    EXPECT_EQ(slurp(exe + ".old"), oldProgram);
    EXPECT_FALSE(fs::exists(exe + ".new"));
}

// The site serves each system its own file, told apart by the query after its paths: Windows asks
// the plain paths, Linux adds "?os=linux" (a site that ignores it serves the Windows file).
TEST_F(Swap, EachSystemAsksForItsOwnFile) {
    struct Case {
        const update::Platform& system;
        const char* name;
        std::string program;  // a file that system runs
        std::string query;
    };
    const Case cases[] = {
        {update::kWindowsPlatform, "windows", peImage(0x8664), ""},
        {update::kLinuxPlatform, "linux", elfImage(2, 1, 62), "?os=linux"},
    };
    hooks.start = [](std::span<const std::string>) -> core::Result<void> { return {}; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(core::writeFile(exe, oldProgram, 0755).has_value());
        publish(c.program, core::sha256Hex(c.program));
        site.clearRequests();
        EXPECT_TRUE(update::updateOffered(exe, site.url(), c.system));
        auto r = update::replaceExecutable(exe, site.url(), hooks, c.system);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_TRUE(slurp(exe) == c.program);
        EXPECT_TRUE(slurp(exe + ".old") == oldProgram);
        EXPECT_FALSE(fs::exists(exe + ".new"));
        std::vector<std::string> asked;
        for (const auto& req : site.requests()) asked.push_back(req.target);
        EXPECT_EQ(asked, (std::vector<std::string>{"/api/launcher" + c.query, "/api/launcher" + c.query,
                                                   "/download" + c.query}));
    }
}

#ifdef _WIN32
// The real situation on Windows: the launcher being replaced is running, so its file can be moved
// to another name but neither overwritten nor deleted. The swap goes through, the previous file
// stays until its process has ended, and the clean-up then removes it.
TEST_F(Swap, RunningLauncherIsMovedAsideAndRemovedAfterItEnds) {
    const std::array<std::string, 2> argv{exe, "hold"};
    auto running = core::Process::start(argv, {.out = core::Output::Null, .err = core::Output::Null});
    ASSERT_TRUE(running.has_value()) << running.error().text();

    auto r = run();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(slurp(exe), newProgram);
    EXPECT_EQ(slurp(exe + ".old"), oldProgram);
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(slurp(marker), "0|" + fs::current_path().string());
    EXPECT_FALSE(update::removeWithRetries(exe + ".old", 1, 0ms));  // still in use
    EXPECT_TRUE(fs::exists(exe + ".old"));

    ASSERT_TRUE(running->kill().has_value());
    (void)running->wait();
    auto task = update::dropPreviousVersion(exe, 20, 100ms);
    ASSERT_TRUE(task.joinable());
    task.join();
    EXPECT_FALSE(fs::exists(exe + ".old"));
    EXPECT_EQ(slurp(exe), newProgram);
}
#endif

#ifndef _WIN32
// ---- the launcher in a process of its own ----

struct HelperRun {
    core::Result<void> exit;  // how the process ended
    std::string out;          // its standard output and error
};

HelperRun runHelper(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    auto p = core::Process::start(args, {.out = core::Output::Pipe, .err = core::Output::ToStdout});
    if (!p) return {std::unexpected(p.error()), ""};
    auto pipe = p->stdoutPipe();
    std::string out = testsupport::readAll(pipe).value_or("");
    return {p->wait(), out};
}

// A new launcher that does not start leaves the session running; pressing the button again works on
// the launcher's own path E, not on the name the running file has been moved to.
TEST_F(Swap, RetryAfterAFailedStartReplacesTheSameFile) {
    const std::string broken = unstartable();
    auto helper = core::readFile(UPDATE_HELPER);
    ASSERT_TRUE(helper.has_value());
    ASSERT_TRUE(core::writeFile(exe, *helper, 0755).has_value());
    // The first request of each path gets the launcher that does not start, later ones the good one.
    auto answer = [this, broken](const testsupport::Request&, bool info) {
        bool first = site.count(info ? "/api/launcher" : "/download") == 1;
        const std::string& body = first ? broken : newProgram;
        return testsupport::Reply{.body = info ? infoJSON(core::sha256Hex(body)) : body};
    };
    site.on("/api/launcher", [answer](const testsupport::Request& r) { return answer(r, true); });
    site.on("/download", [answer](const testsupport::Request& r) { return answer(r, false); });
    testenv::Saved configHome{"XDG_CONFIG_HOME"};
    testenv::set("XDG_CONFIG_HOME", dir + "/cfg");

    auto run = runHelper(exe, {"retry", dir, site.url()});
    ASSERT_TRUE(run.exit.has_value()) << run.exit.error().text() << "\n" << run.out;
    EXPECT_EQ(run.out, fmt::format("1: новая версия не запустилась: запуск {0}: Exec format error\n2: ok\n", exe));
    auto what = [&](const std::string& path) {
        std::string content = slurp(path);
        return content == newProgram ? "new launcher" : content == broken ? "unstartable" : content == *helper ? "first launcher" : content;
    };
    EXPECT_EQ(what(exe), "new launcher");
    EXPECT_EQ(what(exe + ".old"), "unstartable");  // the previous file of the second swap
    for (const char* stray : {".new", ".old.old", ".old.new"}) EXPECT_FALSE(fs::exists(exe + stray)) << stray;
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(slurp(marker), "0|" + fs::current_path().string());
}

// Where the file system has no hard links (a FAT or exFAT stick), the previous launcher is kept as
// a copy, just as runnable.
TEST_F(Swap, WithoutHardLinksThePreviousLauncherIsACopy) {
    hooks.link = [](const std::string& from, const std::string& to) -> core::Result<void> {
        return core::fail("link {} {}: Operation not permitted", from, to);
    };
    auto r = run();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(slurp(exe) == newProgram);
    EXPECT_TRUE(slurp(exe + ".old") == oldProgram);
    EXPECT_EQ(mode(exe + ".old"), 0755u);
    EXPECT_FALSE(fs::exists(exe + ".new"));
}

// The launcher killed right after any step of the swap (a link or a rename) leaves a whole launcher
// at E that starts: the previous one or the new one, never nothing.
TEST_F(Swap, AKillBetweenTheStepsLeavesALauncherAtE) {
    auto label = [&](const std::string& content) {
        return content == oldProgram ? "<old launcher>" : content == newProgram ? "<new launcher>" : content;
    };
    bool finished = false;
    for (int step = 1; !finished && step <= 4; ++step) {
        SCOPED_TRACE(step);
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(core::writeFile(exe, oldProgram, 0755).has_value());

        auto run = runHelper(UPDATE_HELPER, {"swap", exe, site.url(), std::to_string(step)});
        finished = run.exit.has_value();
        if (finished) {
            EXPECT_EQ(run.out, "done\n");
            EXPECT_EQ(label(slurp(exe + ".old")), "<old launcher>");
        } else {
            EXPECT_EQ(run.exit.error().text(), "завершён сигналом 9") << run.out;
        }
        const std::string at = label(slurp(exe));
        EXPECT_TRUE(at == "<old launcher>" || at == "<new launcher>") << at;
        if (finished) {
            EXPECT_EQ(at, "<new launcher>");
        }
        EXPECT_EQ(mode(exe), 0755u);
        fs::remove(marker);
        const std::array<std::string, 1> argv{exe};
        auto started = core::Process::start(argv, {.out = core::Output::Null, .err = core::Output::Null});
        ASSERT_TRUE(started.has_value()) << started.error().text();
        EXPECT_TRUE(started->wait().has_value());
        EXPECT_TRUE(fs::exists(marker));
    }
    EXPECT_TRUE(finished);
}
#endif

// ---- the clean-up at the next start ----

TEST(DropPreviousVersion, RemovesTheOldFileOnly) {
    std::string dir = tempDir("ferrowyn-drop");
    ASSERT_FALSE(dir.empty());
    const std::string exe = dir + kSep + kExeName;
    ASSERT_TRUE(core::writeFile(exe, "new", 0755).has_value());

    // Nothing left over: no task at all.
    EXPECT_FALSE(update::dropPreviousVersion(exe, 20, 500ms).joinable());

    ASSERT_TRUE(core::writeFile(exe + ".old", "previous", 0755).has_value());
    auto task = update::dropPreviousVersion(exe, 20, 500ms);
    ASSERT_TRUE(task.joinable());
    task.join();
    EXPECT_FALSE(fs::exists(exe + ".old"));
    EXPECT_EQ(slurp(exe), "new");
    fs::remove_all(dir);
}

TEST(DropPreviousVersion, GivesUpOnAFileThatStays) {
    std::string dir = tempDir("ferrowyn-drop");
    ASSERT_FALSE(dir.empty());
    const std::string old = dir + kSep + kExeName + ".old";
    fs::create_directories(old + "/inside");  // cannot be removed as a file
    EXPECT_FALSE(update::removeWithRetries(old, 3, 1ms));
    EXPECT_TRUE(fs::is_directory(old + "/inside"));

    // A stop cuts the pauses short; the task then ends without waiting out its attempts.
    auto task = update::dropPreviousVersion(dir + kSep + kExeName, 1000000, 1h);
    ASSERT_TRUE(task.joinable());
    task.request_stop();
    task.join();
    EXPECT_TRUE(fs::is_directory(old));
    fs::remove_all(dir);
}

// ---- through the application object ----

class AppUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tempDir("ferrowyn-appupdate");
        ASSERT_FALSE(dir_.empty());
        auto p = *config::decodeProject(page::projectJson());
        p.siteURL = site_.url();
        config::publishProject(p);
        testenv::set("XDG_CONFIG_HOME", dir_ + kSep + "cfg");
        app_ = std::make_unique<app::App>(config::decideLocation(dir_ + kSep + "user/MC.Ferrowyn", dir_ + kSep + "bin/MC.Ferrowyn"),
                                          std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
        auto headless = webview::NewHeadless();
        view_ = headless.get();
        app_->setView(std::move(headless));
        view_->SetHtml("<!DOCTYPE html>");
        view_->pageReady();
        auto exe = core::executablePath();
        ASSERT_TRUE(exe.has_value());
        exe_ = *exe;
        auto digest = update::sha256File(exe_);
        ASSERT_TRUE(digest.has_value());
        digest_ = *digest;
    }
    void TearDown() override { fs::remove_all(dir_); }

    testenv::Saved savedConfigHome_{"XDG_CONFIG_HOME"};

    std::vector<std::string> scripts() {
        view_->drain();
        auto all = view_->evals();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    testsupport::HttpServer site_;
    std::string dir_, exe_, digest_;
    std::unique_ptr<app::App> app_;
    webview::HeadlessView* view_ = nullptr;
    size_t seen_ = 0;
};

TEST_F(AppUpdate, CheckOffersOnlyAnotherDigest) {
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::string> page;
    };
    const std::vector<Case> cases = {
        {"same digest", infoJSON(digest_), {}},
        {"empty digest", infoJSON(""), {}},
        {"broken answer", "{", {}},
        {"other digest", infoJSON(core::sha256Hex("newer")),
         {R"(window.appendLog("Есть новая версия лаунчера"))", "window.setUpdate(true)"}},
    };
    for (const auto& c : cases) {
        site_.serve("/api/launcher", c.answer);
        scripts();
        app_->checkUpdate();
        EXPECT_EQ(scripts(), c.page) << c.name;
    }
    EXPECT_EQ(site_.count("/download"), 0u);
}

// With "updateKey" in the project configuration the check logs why it offers nothing.
TEST_F(AppUpdate, SignedProjectLogsWhyAnAnswerIsRefused) {
    auto p = *config::decodeProject(page::projectJson());
    p.siteURL = site_.url();
    p.updateKey = std::string(testsupport::kReleaseKeyBase64);
    config::publishProject(p);
    const std::string newer = core::sha256Hex("newer");
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::string> page;
    };
    const std::vector<Case> cases = {
        {"unsigned", infoJSON(newer),
         {R"(window.appendLog("Новая версия лаунчера отклонена: ответ сайта не подписан"))"}},
        {"the running release again", signedJSON(newer, update::kSerial),
         {fmt::format(R"js(window.appendLog("Новая версия лаунчера отклонена: номер версии {0} не больше номера этой версии ({0})"))js",
                      update::kSerial)}},
        {"same digest", signedJSON(digest_, update::kSerial + 1), {}},
        {"signed, newer", signedJSON(newer, update::kSerial + 1),
         {R"(window.appendLog("Есть новая версия лаунчера"))", "window.setUpdate(true)"}},
    };
    for (const auto& c : cases) {
        site_.serve("/api/launcher", c.answer);
        scripts();
        app_->checkUpdate();
        EXPECT_EQ(scripts(), c.page) << c.name;
    }
    // The update itself checks the answer again: the site may have changed it meanwhile.
    site_.serve("/api/launcher", infoJSON(newer));
    auto r = app_->jsUpdate();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "новая версия отклонена: ответ сайта не подписан");
    EXPECT_EQ(site_.count("/download"), 0u);
    EXPECT_EQ(update::sha256File(exe_).value_or(""), digest_);
}

TEST_F(AppUpdate, FailedUpdateShowsItsStatusAtOnceAndClearsIt) {
    site_.serve("/api/launcher", infoJSON(core::sha256Hex("newer")));
    scripts();
    auto r = app_->jsUpdate();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), fmt::format("не удалось скачать: {}/download{}: ответ 404", site_.url(), kQuery));
    // Queued before the download starts: the page shows the status while the call waits.
    EXPECT_EQ(scripts(), (std::vector<std::string>{R"(window.setStatus("Скачиваю новую версию…"))",
                                                   R"(window.setStatus(""))"}));
    EXPECT_FALSE(fs::exists(exe_ + ".new"));
    EXPECT_EQ(update::sha256File(exe_).value_or(""), digest_);

    // Before anything is shown, a failure adds nothing to the page.
    site_.status("/api/launcher", 500);
    r = app_->jsUpdate();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("не удалось спросить о новой версии: ")) << r.error().text();
    EXPECT_TRUE(scripts().empty());
}

}  // namespace
