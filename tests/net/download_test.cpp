// The download engine against the loopback server and real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#include <windows.h>

#include "launcher/core/win32.h"
#endif
#ifndef _WIN32
#include "tests/support/small_disk.h"
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "launcher/core/cause.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/path.h"
#include "launcher/net/download.h"
#include "tests/net/gzip.h"
#include "tests/support/http_server.h"
#include "tests/support/immutable.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bytes that do not repeat in any short pattern.
std::string noise(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    // The generator below is a xorshift, which never leaves zero once there. The + 1 keeps seed 0
    // usable, as it then starts from 1; the multiplication wraps, which is well defined for
    // unsigned numbers.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the detour through unsigned char.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string slurp(const std::string& path) {
    auto r = core::readFile(path);
    return r ? *r : std::string("<missing>");
}

// Each test gets a fresh server and an empty folder, so request counts and leftover files belong
// to that test alone.
class Download : public ::testing::Test {
protected:
    void SetUp() override { dir = testsupport::makeTempDir("ferrowyn-net"); }
    void TearDown() override { fs::remove_all(dir); }

    // A path under the test's folder; `rel` is written with "/" and gets the system's separator.
    std::string path(std::string_view rel) const {
        // Expected error texts are built from these paths, so the separators must be the ones the
        // system itself would show.
        std::string native(rel);
        std::replace(native.begin(), native.end(), '/', core::kPathSep);
        return core::join(dir, native);
    }

    // A port on which nobody listens.
    static std::string deadURL() {
        // A server is started only to be given a free port. It is destroyed at the closing brace,
        // before the URL is used, so a connection to that port is then refused.
        int port;
        {
            testsupport::HttpServer gone;
            port = gone.port();
        }
        return "http://127.0.0.1:" + std::to_string(port) + "/file";
    }

    testsupport::HttpServer server;
    std::string dir;
};

// Records what downloadAll reports, with the time of each report.
class RecordingNotifier final : public core::Notifier {
public:
    // Status reports and log lines leave done and total at -1; progress reports leave the status
    // empty. That is how a test tells them apart in the one list.
    struct Event {
        std::chrono::steady_clock::time_point at;
        std::string status;  // empty for a progress report
        int64_t done = -1;
        int64_t total = -1;
    };

    // The time is taken before the lock, so waiting for another report does not make this one look
    // later than it was.
    void status(std::string_view text) override { add({std::chrono::steady_clock::now(), std::string(text)}); }
    void logLine(std::string_view line) override { add({std::chrono::steady_clock::now(), "log: " + std::string(line)}); }
    void progress(int64_t done, int64_t total) override { add({std::chrono::steady_clock::now(), "", done, total}); }

    // Returns a copy made under the lock, so a test can walk through it without holding anything.
    std::vector<Event> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }

private:
    // Reports may come from a thread other than the test's, so the list is changed only under the
    // mutex.
    void add(Event e) {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

// ---- fetchBytes and fetchJSON ----

TEST_F(Download, FetchBytesGivesTheBodyOfA200Only) {
    server.serve("/doc", "the document");
    auto ok = net::fetchBytes(server.url("/doc"));
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(*ok, "the document");

    // 201, 204 and 206 are successes in HTTP but are refused here all the same. 204 and 304 are
    // sent with an empty body because HTTP allows them none.
    for (int status : {201, 204, 206, 304, 404, 500}) {
        const std::string p = "/status" + std::to_string(status);
        server.status(p, status, status == 204 || status == 304 ? "" : "body");
        auto r = net::fetchBytes(server.url(p));
        ASSERT_FALSE(r) << status;
        EXPECT_EQ(r.error().text(), server.url(p) + ": ответ " + std::to_string(status));
    }

    // No answer: the transport's error as it is, without the URL in front.
    const std::string dead = deadURL();
    // downloadFile does put the URL in front of the same failure; NoAnswerNamesTheURL below checks
    // that side.
    auto r = net::fetchBytes(dead);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text().starts_with(dead)) << r.error().text();
}

struct Manifest {
    std::string Name;
    int64_t Size = 0;
    // Ties each JSON name to its member; the decoder gets its list of fields from here. A new
    // member stays at its default until it is listed.
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("name", &Manifest::Name), core::json::field("size", &Manifest::Size)};
    }
};

TEST_F(Download, FetchJSONDecodesWithTheLaunchersRules) {
    // "NAME" still fills the field declared as "name", so letter case is ignored, and the unknown
    // "extra" is passed over without an error.
    server.serve("/m.json", R"({"NAME":"pack","size":42,"extra":[1,2]})", "application/json");
    Manifest m;
    auto r = net::fetchJSON(server.url("/m.json"), m);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(m.Name, "pack");
    EXPECT_EQ(m.Size, 42);

    // A string where a number is expected is an error; it is neither converted nor skipped.
    server.serve("/bad.json", R"({"size":"big"})", "application/json");
    EXPECT_FALSE(net::fetchJSON(server.url("/bad.json"), m));

    // Nothing was registered under this path, so the server answers 404, and the failure reads the
    // same as from fetchBytes.
    auto missing = net::fetchJSON(server.url("/none.json"), m);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), server.url("/none.json") + ": ответ 404");
}

// ---- downloadFile ----

TEST_F(Download, DownloadsIntoPlaceThroughAPartFile) {
    const std::string content = noise(3 << 20);  // several write buffers' worth
    // 3,145,728 bytes in pieces of 100,000 make 32 pieces with pauses between them, so the body
    // cannot arrive in a single read.
    server.on("/big.bin", {.body = content, .pause = 1ms, .pieceSize = 100000});
    const std::string dest = path("a/b/big.bin");  // folders made on the way

    auto r = net::downloadFile(server.url("/big.bin"), dest, core::sha1Hex(content));
    ASSERT_TRUE(r) << r.error().text();
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary data on a
    // mismatch.
    EXPECT_TRUE(slurp(dest) == content);
    EXPECT_FALSE(core::exists(dest + ".part"));
}

// A folder under the temporary file's name (left by anything) is moved aside, not failed on at
// every run; what is in it stays.
TEST_F(Download, AFolderWhereThePartFileGoesIsMovedAside) {
    server.serve("/a.bin", "content");
    const std::string dest = path("Папка загрузки/a.bin");
    ASSERT_TRUE(core::makeDirs(core::join(dest + ".part", "inside")).has_value());
    ASSERT_TRUE(core::writeFile(core::join(dest + ".part", "inside", "x"), "x").has_value());
    auto r = net::downloadFile(server.url("/a.bin"), dest, core::sha1Hex("content"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(slurp(dest), "content");
    EXPECT_FALSE(core::exists(dest + ".part"));
    EXPECT_EQ(core::readFile(core::join(dest + ".part.old", "inside", "x")).value_or(""), "x");
}

// A folder where the file itself goes is moved aside the same way, also for a download that asks
// for no checksum (where anything at the name would otherwise pass for the file).
TEST_F(Download, AFolderWhereTheFileGoesIsMovedAside) {
    server.serve("/a.bin", "content");
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked);
        const std::string dest = path(checked ? "checked/a.bin" : "unchecked/a.bin");
        ASSERT_TRUE(core::makeDirs(core::join(dest, "inside")).has_value());
        ASSERT_TRUE(core::writeFile(core::join(dest, "inside", "x"), "x").has_value());
        auto r = net::downloadFile(server.url("/a.bin"), dest, checked ? core::sha1Hex("content") : "");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(slurp(dest), "content");
        EXPECT_FALSE(core::exists(dest + ".part"));
        EXPECT_EQ(core::readFile(core::join(dest + ".old", "inside", "x")).value_or(""), "x");
    }
}

TEST_F(Download, TellsTheBytesAsTheyArriveAndNothingWithoutARequest) {
    const std::string content = noise(600000);
    server.on("/big.bin", {.body = content, .pause = 1ms, .pieceSize = 50000});
    const std::string dest = path("big.bin");
    std::vector<int64_t> told;
    // The empty string stands for no known hash, so the content is not checked and the callback is
    // the only thing of interest.
    auto r = net::downloadFile(server.url("/big.bin"), dest, "", [&](int64_t n) { told.push_back(n); });
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_GT(told.front(), 0);
    // The callback is told running totals, not the size of each piece: the values never fall, and
    // the last equals the full 600,000 bytes.
    EXPECT_EQ(told.back(), static_cast<int64_t>(content.size()));

    // The file is there: no request, nothing told.
    told.clear();
    ASSERT_TRUE(net::downloadFile(server.url("/big.bin"), dest, "", [&](int64_t n) { told.push_back(n); }));
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(server.count("/big.bin"), 1u);
}

TEST(ReceivedText, AmountOfTheSizeAndSpeedInRussianNotation) {
    constexpr int64_t MiB = 1024 * 1024;
    struct Case {
        int64_t received, expected;
        double speed;
        const char* text;
    };
    const Case cases[] = {
        // A non-breaking space between a number and its unit.
        {13002342, 45 * MiB, 2.1 * MiB, "12,4 из 45\u00a0МБ · 2,1\u00a0МБ/с"},
        {0, 47534899, 0, "0 из 45,3\u00a0МБ · 0\u00a0КБ/с"},
        {MiB / 2, 2 * MiB, 640 * 1024 + 100, "0,5 из 2\u00a0МБ · 640\u00a0КБ/с"},
        {45 * MiB, 45 * MiB, 12 * MiB, "45 из 45\u00a0МБ · 12\u00a0МБ/с"},
        // A size given too small is raised to what has arrived; an unknown one is left out.
        {3 * MiB, 1, MiB, "3 из 3\u00a0МБ · 1\u00a0МБ/с"},
        {3 * MiB, 0, MiB, "3\u00a0МБ · 1\u00a0МБ/с"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::receivedText(c.received, c.expected, c.speed), c.text) << c.text;
}

TEST(TimeLeft, SecondsThenWholeMinutesRoundedUp) {
    constexpr int64_t MiB = 1024 * 1024;
    struct Case {
        int64_t left;
        double speed;
        const char* text;
    };
    const Case cases[] = {
        {12 * MiB, MiB, " · осталось 12\u00a0с"},
        {MiB + 1, MiB, " · осталось 2\u00a0с"},
        {59 * MiB, MiB, " · осталось 59\u00a0с"},
        {60 * MiB, MiB, " · осталось 1\u00a0мин"},
        {61 * MiB, MiB, " · осталось 2\u00a0мин"},
        // No speed yet, nothing left: nothing to tell.
        {MiB, 0, ""},
        {0, MiB, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::timeLeft(c.left, c.speed), c.text) << c.text;
}

TEST_F(Download, DecidesFromTheDiskWhetherToDownload) {
    const std::string served = "fresh content";
    const std::string good = core::sha1Hex(served);
    server.serve("/f.bin", served);

    struct Case {
        std::string name;
        std::function<void(const std::string& dest)> prepare;
        std::string sha1;
        size_t requests;
        std::string error;  // empty: success
        std::string after;  // content of the destination afterwards; "<dir>" for a folder
    };
    auto write = [](std::string text) {
        return [text](const std::string& dest) { ASSERT_TRUE(core::writeFile(dest, text)); };
    };
    const std::vector<Case> cases = {
        {"no hash, file there", write("old"), "", 0, "", "old"},
        // What a power cut leaves of a file renamed before its content was on the disk.
        {"no hash, empty file there", write(""), "", 1, "", served},
        {"no hash, folder there (moved aside)", [](const std::string& d) { ASSERT_TRUE(core::makeDirs(d)); }, "", 1, "", served},
        {"no hash, nothing there", [](const std::string&) {}, "", 1, "", served},
        {"hash matches", write(served), good, 0, "", served},
        {"hash differs", write("old"), good, 1, "", served},
        {"hash in capitals", write("old"), upper(good), 1, "f.bin: контрольная сумма не совпала", "old"},
        {"other content served", write("old"), core::sha1Hex("something else"), 1, "f.bin: контрольная сумма не совпала", "old"},
        {"leftover part file", [](const std::string& d) { ASSERT_TRUE(core::writeFile(d + ".part", std::string(1000, 'z'))); },
         good, 1, "", served},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string folder = path("case" + std::to_string(i));
        ASSERT_TRUE(core::makeDirs(folder));
        const std::string dest = core::join(folder, "f.bin");
        c.prepare(dest);
        server.clearRequests();

        auto r = net::downloadFile(server.url("/f.bin"), dest, c.sha1);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().text();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        }
        EXPECT_EQ(server.count(), c.requests);
        if (c.after == "<dir>") EXPECT_TRUE(core::isDir(dest));
        else EXPECT_EQ(slurp(dest), c.after);
        EXPECT_FALSE(core::exists(dest + ".part"));
    }
}

TEST_F(Download, OnlyA200IsAccepted) {
    struct Case {
        int status;
        testsupport::Reply reply;
    };
    // The 301 carries no Location, so there is nothing to follow and it becomes the final answer.
    // The 206 has a body that looks usable but is only part of a file.
    const std::vector<Case> cases = {
        {206, {.status = 206, .body = "part", .headers = {{"Content-Range", "bytes 0-3/10"}}}},
        {301, {.status = 301, .body = "moved, but where?"}},
        {304, {.status = 304}},
        {404, {.status = 404, .body = "<html>not here</html>", .contentType = "text/html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string p = "/s" + std::to_string(c.status);
        server.on(p, c.reply);
        const std::string dest = path("s/" + std::to_string(c.status) + ".bin");
        auto r = net::downloadFile(server.url(p), dest, "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), server.url(p) + ": ответ " + std::to_string(c.status));
        // The reply's body, such as the 404's HTML page, must not end up on the disk under either
        // name.
        EXPECT_FALSE(core::exists(dest));
        EXPECT_FALSE(core::exists(dest + ".part"));
    }
}

TEST_F(Download, RedirectsEndingInA200Succeed) {
    const std::string content = "after the hops";
    server.serve("/final.bin", content);
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        const std::string p = "/r" + std::to_string(status);
        server.redirect(p, status, "/final.bin");  // relative
        const std::string dest = path("r/" + std::to_string(status) + ".bin");
        // The hash is that of the final document, so saving the body of a redirect reply would
        // fail here too.
        auto r = net::downloadFile(server.url(p), dest, core::sha1Hex(content));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(slurp(dest), content);
    }
    // A chain, with an absolute target at the end.
    server.redirect("/hop1", 302, "/hop2");
    server.redirect("/hop2", 301, server.url("/final.bin"));
    // Two hops, /hop1 to /hop2 to /final.bin, mix the statuses 302 and 301 as well as a relative
    // and an absolute target.
    auto r = net::downloadFile(server.url("/hop1"), path("chain.bin"), "");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(slurp(path("chain.bin")), content);
}

TEST_F(Download, BrokenTransferLeavesNoFileBehind) {
    const std::string content = noise(1 << 20, 7);
    // One transfer breaks before the first byte of the body, the other after 300,000 of 1,048,576.
    for (size_t cut : {size_t{0}, size_t{300000}}) {
        SCOPED_TRACE(cut);
        const std::string p = "/cut" + std::to_string(cut);
        server.on(p, {.body = content, .cutAfter = cut});
        const std::string folder = path("cut" + std::to_string(cut));
        const std::string fresh = core::join(folder, "fresh.bin");
        const std::string replaced = core::join(folder, "replaced.bin");
        ASSERT_TRUE(core::makeDirs(folder));
        ASSERT_TRUE(core::writeFile(replaced, "old"));

        // There is no hash to catch the short content, so the broken transfer itself has to be
        // reported as the failure.
        auto r = net::downloadFile(server.url(p), fresh, "");
        ASSERT_FALSE(r);
        // The read error as the transfer gave it, without the URL in front.
        EXPECT_FALSE(r.error().text().starts_with(server.url(p))) << r.error().text();
        EXPECT_FALSE(core::exists(fresh));
        EXPECT_FALSE(core::exists(fresh + ".part"));

        // The hash makes the old file count as wrong, so a request is really made. The old content
        // must survive, since it is replaced only after a complete download.
        r = net::downloadFile(server.url(p), replaced, core::sha1Hex(content));
        ASSERT_FALSE(r);
        EXPECT_EQ(slurp(replaced), "old");
        EXPECT_FALSE(core::exists(replaced + ".part"));
    }
}

TEST_F(Download, NoAnswerNamesTheURL) {
    const std::string url = deadURL();
    const std::string dest = path("dead/file.bin");
    auto r = net::downloadFile(url, dest, "");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(url + ": ")) << r.error().text();
    // The transport's error is kept as the cause, and the outer text is exactly the URL, a colon
    // and the cause's text. The kind stays Network despite the wrapping.
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().text(), url + ": " + r.error().cause()->text());
    EXPECT_EQ(r.error().kind(), core::ErrorKind::Network);
    EXPECT_FALSE(core::exists(dest));
    EXPECT_FALSE(core::exists(dest + ".part"));
}

TEST_F(Download, StalledRequestNamesTheAddressOnce) {
    // The limit holds for the whole process. One second replaces the default so that the test does
    // not wait long; the replies below stay silent for 60 s, far beyond it.
    net::setDownloadStallLimit({.bytes = 1024, .window = 1s});
    // Puts the default limit back on any way out, including the early return of a failing ASSERT.
    struct Restore {
        ~Restore() { net::setDownloadStallLimit({}); }
    } restore;
    server.on("/mute", {.body = "x", .delay = 60s});                      // no headers
    server.on("/halt", {.body = "xy", .pause = 60s, .pieceSize = 1});  // headers, a byte, then nothing
    for (const char* p : {"/mute", "/halt"}) {
        SCOPED_TRACE(p);
        const std::string url = server.url(p);
        // Both calls must give the same text. The stall error already names the address, so
        // downloadFile must not put it in front again, as it does when there is no answer.
        const std::string stalled = url + ": нет данных от сервера 1 с";
        auto bytes = net::fetchBytes(url);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().text(), stalled);

        // p brings its own slash, which gives "stalled/mute" and "stalled/halt".
        const std::string dest = path(std::string("stalled") + p);
        auto file = net::downloadFile(url, dest, "");
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().text(), stalled);
        EXPECT_EQ(file.error().kind(), core::ErrorKind::Network);
        EXPECT_FALSE(core::exists(dest));
        EXPECT_FALSE(core::exists(dest + ".part"));
    }
}

// Documents are read into memory up to kMaxInMemory bytes after decompression; files are not capped.
TEST_F(Download, DocumentsAreCappedAfterDecodingFilesAreNot) {
    // Exactly at the limit, to show that a document of kMaxInMemory bytes is still accepted whole.
    const std::string full(net::kMaxInMemory, '{');
    // Four times the limit, but equal bytes compress to very little, so only a count of the
    // decoded bytes can notice it.
    const std::string bomb(4 * net::kMaxInMemory, '\0');
    server.on("/full.gz", {.body = testnet::gzip(full), .headers = {{"Content-Encoding", "gzip"}}});
    server.on("/bomb.gz", {.body = testnet::gzip(bomb), .headers = {{"Content-Encoding", "gzip"}}});

    auto whole = net::fetchBytes(server.url("/full.gz"));
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_TRUE(*whole == full) << whole->size() << " bytes";

    // The limit is written out as a number here, so this text has to follow if kMaxInMemory is
    // changed.
    const std::string tooLong = server.url("/bomb.gz") + ": ответ сервера длиннее 16777216 байт";
    auto bytes = net::fetchBytes(server.url("/bomb.gz"));
    ASSERT_FALSE(bytes) << bytes->size() << " bytes";
    EXPECT_EQ(bytes.error().text(), tooLong);
    Manifest m;
    auto json = net::fetchJSON(server.url("/bomb.gz"), m);
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().text(), tooLong);

    const std::string dest = path("bomb.bin");
    // The digest is taken over the decoded bytes, so this also shows that downloadFile undoes the
    // gzip encoding before it hashes and writes.
    auto file = net::downloadFile(server.url("/bomb.gz"), dest, core::sha1Hex(bomb));
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_EQ(fs::file_size(dest), bomb.size());
}

// A body that grows beyond the size the list promised (a gzip bomb: a small answer that decodes to
// far more) fails as soon as it holds more, counted after decoding, and leaves no ".part" behind;
// what was written never went beyond the promise. A file checked by a hash is asked for without a
// content encoding.
TEST_F(Download, ABodyLargerThanPromisedFailsAtOnceAndLeavesNothing) {
    const std::string promised = noise(64 * 1024);
    const std::string bomb = promised + std::string(64 << 20, '\0');  // 64 MiB more, about 64 KiB sent
    server.on("/bomb", {.body = testnet::gzip(bomb), .headers = {{"Content-Encoding", "gzip"}}});
    server.serve("/plain", promised + noise(1 << 20, 2));
    for (const char* name : {"/bomb", "/plain"}) {
        SCOPED_TRACE(name);
        const std::string dest = path(std::string("out") + name);
        int64_t most = 0;
        auto r = net::downloadFile(server.url(name), dest, core::sha1Hex(promised),
                                   [&](int64_t received) { most = std::max(most, received); },
                                   static_cast<int64_t>(promised.size()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), fmt::format("{}: файл больше, чем обещано (65536 байт)", server.url(name)));
        EXPECT_LE(most, static_cast<int64_t>(promised.size()));
        std::cout << name << ": the most the .part held was " << most << " bytes of " << promised.size() << " promised\n";
        EXPECT_FALSE(core::exists(dest));
        EXPECT_FALSE(core::exists(dest + ".part"));
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests().back().header("Accept-Encoding").value_or(""), "identity");
    }

    // The same through a list, where the size comes with each task.
    RecordingNotifier notifier;
    const std::vector<net::downloadTask> tasks{{server.url("/bomb"), path("list/bomb"), core::sha1Hex(promised),
                                                static_cast<int64_t>(promised.size())}};
    auto all = net::downloadAll(tasks, "Файлы", notifier);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().text(), fmt::format("{}: файл больше, чем обещано (65536 байт)", server.url("/bomb")));
    EXPECT_FALSE(core::exists(path("list/bomb.part")));
}

#ifndef _WIN32
// A server whose answer never ends (no length, zeros until the connection goes): the download
// stops at the promised size instead of the overall time limit.
TEST_F(Download, AnEndlessBodyStopsAtThePromisedSize) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::atomic<int64_t> sent{0};
    std::jthread endless([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        char request[4096];
        (void)::recv(c, request, sizeof request, 0);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string zeros(64 * 1024, '\0');
        while (sent < (int64_t{4} << 30)) {
            const ssize_t n = ::send(c, zeros.data(), zeros.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
        ::close(c);
    });
    const std::string url = fmt::format("http://127.0.0.1:{}/endless", ntohs(addr.sin_port));
    const std::string dest = path("endless.bin");
    auto r = net::downloadFile(url, dest, "", {}, 1 << 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), url + ": файл больше, чем обещано (1048576 байт)");
    EXPECT_FALSE(core::exists(dest + ".part"));
    endless.join();
    ::close(listener);
    EXPECT_LT(sent.load(), int64_t{64} << 20) << "the connection was dropped at once";
}
#endif

TEST_F(Download, FileSystemErrorsComeBackUnchanged) {
    server.serve("/f.bin", "content");

    // The temporary file cannot be made (a folder under its name is moved aside instead, see
    // above): on Windows a read-only file holds its name, elsewhere its name is one too long.
#ifdef _WIN32
    // Held open by another program that shares it with nobody.
    const std::string blocked = path("blocked.bin");
    ASSERT_TRUE(core::writeFile(blocked + ".part", "old"));
    HANDLE held = ::CreateFileW(core::fsPath(blocked + ".part").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto r = net::downloadFile(server.url("/f.bin"), blocked, "");
    ::CloseHandle(held);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("открытие " + blocked + ".part")) << r.error().text();
#else
    const std::string blocked = path(std::string(251, 'b'));  // the longest name a folder takes is 255 bytes
    auto r = net::downloadFile(server.url("/f.bin"), blocked, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "открытие " + blocked + ".part: File name too long");
#endif
    EXPECT_FALSE(core::exists(blocked));

    // The rename fails: the final name is held (on Windows open in another program that shares it
    // with nobody, elsewhere an immutable file). The ".part" goes with the failure. (A folder there
    // is moved aside instead, see above.)
    const std::string taken = path("taken.bin");
    ASSERT_TRUE(core::writeFile(taken, "old"));
#ifdef _WIN32
    HANDLE holder = ::CreateFileW(core::fsPath(taken).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    r = net::downloadFile(server.url("/f.bin"), taken, core::sha1Hex("content"));
    ::CloseHandle(holder);
#else
    if (!testsupport::setImmutable(taken, true)) GTEST_SKIP() << "no immutable files here";
    r = net::downloadFile(server.url("/f.bin"), taken, core::sha1Hex("content"));
    testsupport::setImmutable(taken, false);
#endif
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("переименование ")) << r.error().text();
    EXPECT_FALSE(core::exists(taken + ".part"));
    EXPECT_EQ(slurp(taken), "old");
}

// ---- downloadAll ----

TEST_F(Download, EmptyListReportsNothing) {
    RecordingNotifier notifier;
    auto r = net::downloadAll({}, "Библиотеки", notifier);
    EXPECT_TRUE(r);
    EXPECT_TRUE(notifier.events().empty());
}

#ifndef _WIN32
// The disk fills up halfway through a list whose sizes are known: the failure tells how much of the
// list was still to come.
TEST_F(Download, FullDiskTellsHowMuchOfTheListWasStillToCome) {
    testsupport::SmallDisk disk(fs::path(dir) / "small", 256 * 1024);
    if (!disk.problem.empty()) GTEST_SKIP() << disk.problem;
    std::vector<net::downloadTask> tasks;
    constexpr int64_t kEach = 200 * 1024;
    for (int i = 0; i < 5; ++i) {
        std::string content(kEach, static_cast<char>('a' + i));
        const std::string p = "/big" + std::to_string(i);
        server.serve(p, content);
        tasks.push_back({server.url(p), (disk.path / (std::to_string(i) + ".bin")).string(), core::sha1Hex(content), kEach});
    }
    RecordingNotifier notifier;
    auto r = net::downloadAll(tasks, "Ресурсы игры", notifier);
    ASSERT_FALSE(r);
    EXPECT_TRUE(core::noRoom(r.error())) << r.error().text();
    // At most one file fits: at least four of five were still to come.
    EXPECT_GE(r.error().roomNeeded(), 4 * kEach) << r.error().roomNeeded();
    EXPECT_LE(r.error().roomNeeded(), 5 * kEach) << r.error().roomNeeded();
    EXPECT_EQ(core::playerCause(r.error()),
              "На диске не хватает места (нужно ещё около 1\u00a0МБ). Освободите место или выберите другую папку в "
              "настройках.");
}
#endif

TEST_F(Download, ListReportsProgressThenDone) {
    std::vector<net::downloadTask> tasks;
    for (int i = 0; i < 10; ++i) {
        const std::string p = "/lib" + std::to_string(i);
        const std::string content = "library " + std::to_string(i);
        // The delay keeps the downloads going beyond the first report, which the test expects no
        // sooner than 190 ms after the start.
        server.on(p, {.body = content, .delay = 250ms});
        tasks.push_back({server.url(p), path("libs/" + std::to_string(i) + ".jar"), core::sha1Hex(content)});
    }
    // One file is in place already; it counts like a downloaded one.
    ASSERT_TRUE(core::makeDirs(path("libs")));
    // The content matches the hash of task 3, so that file is never requested, yet the total
    // remains 10.
    ASSERT_TRUE(core::writeFile(tasks[3].Dest, "library 3"));

    RecordingNotifier notifier;
    const auto start = std::chrono::steady_clock::now();
    auto r = net::downloadAll(tasks, "Библиотеки", notifier);
    ASSERT_TRUE(r) << r.error().text();
    for (const auto& t : tasks) EXPECT_EQ(core::sha1File(t.Dest), t.SHA1);
    EXPECT_EQ(server.count("/lib3"), 0u);

    auto ev = notifier.events();
    ASSERT_GE(ev.size(), 4u);  // at least one tick, then the end
    // The end is a pair as well: first the closing status, then a progress of 10 of 10.
    EXPECT_EQ(ev[ev.size() - 2].status, "Библиотеки: готово");
    EXPECT_EQ(ev.back().done, 10);
    EXPECT_EQ(ev.back().total, 10);
    EXPECT_GE(ev.front().at - start, 190ms);

    // Every tick: a status and the matching progress, the counter never going back.
    const std::regex tick("Библиотеки: (\\d+) из 10");
    int64_t last = 0;
    // Events come in twos, so the loop steps by 2 and stops before the closing pair. With four
    // events only i = 0 is visited.
    for (size_t i = 0; i + 2 < ev.size(); i += 2) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(ev[i].status, m, tick)) << ev[i].status;
        const int64_t c = std::stoll(m[1]);
        EXPECT_EQ(ev[i + 1].done, c);
        EXPECT_EQ(ev[i + 1].total, 10);
        EXPECT_GE(c, last);
        last = c;
    }
}

// Where the list tells the sizes, the ticks tell the bytes of the whole list, the speed and the
// time left, and the progress goes by bytes; a file in place already counts whole.
TEST_F(Download, ListWithSizesReportsBytesSpeedAndTimeLeft) {
    std::vector<net::downloadTask> tasks;
    int64_t whole = 0;
    for (int i = 0; i < 6; ++i) {
        const std::string p = "/asset" + std::to_string(i);
        const std::string content(200000 + i, static_cast<char>('a' + i));
        server.on(p, {.body = content, .pause = 40ms, .pieceSize = 20000});
        tasks.push_back({server.url(p), path("объекты и ресурсы/" + std::to_string(i)), core::sha1Hex(content),
                         static_cast<int64_t>(content.size())});
        whole += static_cast<int64_t>(content.size());
    }
    ASSERT_TRUE(core::makeDirs(path("объекты и ресурсы")));
    ASSERT_TRUE(core::writeFile(tasks[2].Dest, std::string(200002, 'c')));

    RecordingNotifier notifier;
    auto r = net::downloadAll(tasks, "Ресурсы игры", notifier);
    ASSERT_TRUE(r) << r.error().text();
    auto ev = notifier.events();
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[ev.size() - 2].status, "Ресурсы игры: готово");
    EXPECT_EQ(ev.back().done, whole);
    EXPECT_EQ(ev.back().total, whole);
    const std::regex tick("Ресурсы игры: (\\d+) из 6 · [\\d,]+ из 1,1\u00a0МБ · \\d+(,\\d)?\u00a0(КБ|МБ)/с( · осталось \\d+\u00a0с)?");
    int64_t last = 0;
    bool timeTold = false;
    for (size_t i = 0; i + 2 < ev.size(); i += 2) {
        ASSERT_TRUE(std::regex_match(ev[i].status, tick)) << ev[i].status;
        timeTold = timeTold || ev[i].status.find("осталось") != std::string::npos;
        EXPECT_EQ(ev[i + 1].total, whole);
        EXPECT_GE(ev[i + 1].done, last);
        EXPECT_LE(ev[i + 1].done, whole);
        last = ev[i + 1].done;
    }
    EXPECT_TRUE(timeTold) << "the time left is told while the files come";
}

TEST_F(Download, EightDownloadsRunAtOnce) {
    // The first requests wait until eight have come in (or a while has passed), then linger a little
    // so that a ninth worker, if there were one, would show up as well.
    std::mutex mu;
    std::condition_variable arrived;
    int running = 0, peak = 0;
    // Counts the requests being answered at the same moment and remembers the highest number,
    // which equals the number of workers as long as there are enough tasks.
    server.on("/w", testsupport::Handler([&](const testsupport::Request&) {
        std::unique_lock lock(mu);
        peak = std::max(peak, ++running);
        arrived.notify_all();
        // Waiting releases the lock, so other requests can come in and be counted. The condition
        // looks at peak, which never falls, so the last four requests pass at once after eight
        // have met. The 3 s limit turns too few workers into a failed check, not a hang.
        arrived.wait_for(lock, 3s, [&] { return peak >= 8; });
        // Unlocked during the sleep, or a further request could not be counted while this one
        // lingers.
        lock.unlock();
        std::this_thread::sleep_for(100ms);
        lock.lock();
        --running;
        return testsupport::Reply{.body = "w"};
    }));
    std::vector<net::downloadTask> tasks;
    // Twelve tasks leave four over for a ninth worker to take. The destinations differ, because
    // equal ones would be merged into one download.
    for (int i = 0; i < 12; ++i) tasks.push_back({server.url("/w"), path("w/" + std::to_string(i)), ""});
    core::NullNotifier quiet;
    auto r = net::downloadAll(tasks, "Ресурсы игры", quiet);
    ASSERT_TRUE(r) << r.error().text();
    // The handlers run on the server's threads, so peak is read under the same mutex they write it
    // with.
    std::lock_guard lock(mu);
    EXPECT_EQ(peak, 8);
}

TEST_F(Download, FirstFailureStopsTheHandOutAndRunningDownloadsFinish) {
    // Six slow downloads keep the other workers busy well past both failures, which come only
    // once all six are running: first a 404, then, a second later, a 500.
    auto slowRunning = [&] {
        // The wait has an end, so that an engine starting fewer downloads fails the checks below
        // and does not block the server forever.
        const auto until = std::chrono::steady_clock::now() + 3s;
        auto running = [&] {
            size_t n = 0;
            for (int i = 0; i < 6; ++i) n += server.count("/slow" + std::to_string(i));
            return n;
        };
        while (running() < 6 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    };
    server.on("/failA", testsupport::Handler([&](const testsupport::Request&) {
        slowRunning();
        return testsupport::Reply{.status = 404};
    }));
    server.on("/failB", testsupport::Handler([&](const testsupport::Request&) {
        slowRunning();
        std::this_thread::sleep_for(1s);
        return testsupport::Reply{.status = 500};
    }));
    // The order matters: the two failures and the six slow files fill the eight workers, so the
    // ten later files can only be taken by a worker that becomes free.
    std::vector<net::downloadTask> tasks = {
        {server.url("/failA"), path("x/a"), ""},
        {server.url("/failB"), path("x/b"), ""},
    };
    for (int i = 0; i < 6; ++i) {
        const std::string p = "/slow" + std::to_string(i);
        // Sixteen bytes sent one at a time with 50 ms pauses take roughly 800 ms, so these are
        // still under way when the 404 arrives.
        server.on(p, {.body = std::string(16, 's'), .pause = 50ms, .pieceSize = 1});
        tasks.push_back({server.url(p), path("x/slow" + std::to_string(i)), ""});
    }
    for (int i = 0; i < 10; ++i) {
        const std::string p = "/later" + std::to_string(i);
        server.serve(p, "later");
        tasks.push_back({server.url(p), path("x/later" + std::to_string(i)), ""});
    }

    RecordingNotifier notifier;
    auto r = net::downloadAll(tasks, "Файлы сборки", notifier);
    ASSERT_FALSE(r);
    // The error that came first is returned; the 500 from /failB must not replace it.
    EXPECT_EQ(r.error().text(), server.url("/failA") + ": ответ 404");
    // downloadAll returned only after the running downloads had finished.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(slurp(path("x/slow" + std::to_string(i))), std::string(16, 's')) << i;
    // Nothing after them was handed out.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(server.count("/later" + std::to_string(i)), 0u) << i;
    // The closing status means that the whole list is in place, so it must not appear after a
    // failure.
    for (const auto& e : notifier.events()) EXPECT_NE(e.status, "Файлы сборки: готово");
}

TEST_F(Download, SharedDestinationsAreDownloadedOnce) {
    const std::string content = noise(200000, 3);
    // About 25 pieces with 2 ms pauses keep the download open long enough for other workers to
    // reach tasks with the same destination, which would otherwise write to the same ".part" file.
    server.on("/obj", {.body = content, .pause = 2ms, .pieceSize = 8192});
    server.on("/copy", {.body = content, .pause = 2ms, .pieceSize = 8192});
    std::vector<net::downloadTask> tasks;
    for (int i = 0; i < 16; ++i) tasks.push_back({server.url("/obj"), path("objects/ab/abcdef"), core::sha1Hex(content)});
    // The second group has no hash, so the merging has to depend on the destination alone and not
    // on a digest.
    for (int i = 0; i < 16; ++i) tasks.push_back({server.url("/copy"), path("objects/cd/plain"), ""});
    // The same place spelled differently is the same destination.
    tasks.push_back({server.url("/copy"), dir + "/objects//cd/./plain", ""});

    core::NullNotifier quiet;
    auto r = net::downloadAll(tasks, "Ресурсы игры", quiet);
    ASSERT_TRUE(r) << r.error().text();
    // Sixteen tasks led to one request here, and seventeen to one for /copy, including the one
    // with the odd spelling.
    EXPECT_EQ(server.count("/obj"), 1u);
    EXPECT_EQ(server.count("/copy"), 1u);
    EXPECT_TRUE(slurp(path("objects/ab/abcdef")) == content);
    EXPECT_TRUE(slurp(path("objects/cd/plain")) == content);
}

}  // namespace

namespace {

// The files and ".part" files under a folder.
std::vector<std::string> filesUnder(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The player's stop in the middle of slow downloads: the running ones end at their next piece,
// nothing more is handed out, no ".part" stays, and once allowed again the same list downloads
// whole and verified.
TEST_F(Download, AStopEndsTheRunningDownloadsAndLeavesNoPartFile) {
    const std::string body = noise(2 << 20, 7);
    const std::string sha1 = core::sha1Hex(body);
    std::atomic<bool> slow{true};
    // Throttled: 16 KiB every 20 ms, about 2.5 s for the whole file.
    server.on("/big", testsupport::Handler([&](const testsupport::Request&) {
        if (!slow) return testsupport::Reply{.body = body};
        return testsupport::Reply{.body = body, .pause = 20ms, .pieceSize = 16 * 1024};
    }));
    std::vector<net::downloadTask> tasks;
    for (int i = 0; i < 12; ++i)
        tasks.push_back({server.url("/big"), path("game/" + std::to_string(i) + ".bin"), sha1, int64_t(body.size())});

    core::NullNotifier quiet;
    core::Result<void> r;
    std::thread run([&] { r = net::downloadAll(tasks, "Ресурсы игры", quiet); });
    // Stopped once eight downloads have written a part of their file.
    auto parts = [&] {
        int n = 0;
        for (const auto& f : fs::exists(path("game")) ? filesUnder(path("game")) : std::vector<std::string>{})
            n += f.ends_with(".part");
        return n;
    };
    for (int i = 0; i < 2000 && parts() < 8; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(parts(), 8);
    net::stopDownloads();
    run.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::ErrorKind::Cancelled);
    EXPECT_EQ(r.error().text(), "загрузка остановлена");
    EXPECT_EQ(filesUnder(path("game")), std::vector<std::string>{});
    EXPECT_EQ(server.count("/big"), 8u);  // the four waiting were never asked for

    // While stopped, nothing starts: neither a file nor a document.
    auto one = net::downloadFile(server.url("/big"), path("one.bin"), sha1);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().kind(), core::ErrorKind::Cancelled);
    EXPECT_EQ(net::fetchBytes(server.url("/big")).error().kind(), core::ErrorKind::Cancelled);
    EXPECT_EQ(server.count("/big"), 8u);
    EXPECT_FALSE(fs::exists(path("one.bin.part")));

    net::allowDownloads();
    slow = false;
    auto again = net::downloadAll(tasks, "Ресурсы игры", quiet);
    ASSERT_TRUE(again) << again.error().text();
    for (const auto& t : tasks) EXPECT_EQ(core::sha1File(t.Dest), sha1) << t.Dest;
    EXPECT_EQ(filesUnder(path("game")).size(), tasks.size());
}
