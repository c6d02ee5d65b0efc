#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/path.h"
#include "tests/core/links.h"
#include "tests/support/saved_env.h"

namespace {

namespace fs = std::filesystem;

// A path from UTF-8 text, as the launcher's own names are.
fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

unsigned long processId() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

class Files : public testing::Test {
protected:
    void SetUp() override {
        dir_ = (fs::path(testing::TempDir()) / ("fs_" + std::to_string(processId()))).string();
        fs::remove_all(u8(dir_));
        ASSERT_TRUE(core::makeDirs(dir_).has_value());
    }
    void TearDown() override { fs::remove_all(u8(dir_)); }
    std::string at(std::string_view name) const { return core::join(dir_, name); }
    std::vector<std::string> names() const { return core::listDir(dir_).value_or(std::vector<std::string>{"<error>"}); }

    std::string dir_;
};

// Names and contents pass through unchanged: UTF-8 names (also as the folder's own name), bytes
// that a text mode would change, and the listing in byte order rather than the system's.
TEST_F(Files, NamesAndContentsRoundTrip) {
    const std::string sub = at("Данные ß");
    ASSERT_TRUE(core::makeDirs(sub).has_value());
    const std::string data("a\r\nb\nc\0d\x1a\xff", 10);
    for (const char* name : {"z", "B", "a", "Жёлудь.txt", "É"})
        ASSERT_TRUE(core::writeFile(core::join(sub, name), data).has_value()) << name;
    ASSERT_TRUE(core::makeDirs(core::join(sub, "Папка")).has_value());
    EXPECT_EQ(core::listDir(sub).value(), (std::vector<std::string>{"B", "a", "z", "É", "Жёлудь.txt", "Папка"}));
    EXPECT_EQ(core::readFile(core::join(sub, "Жёлудь.txt")).value(), data);
    EXPECT_EQ(core::entryKind(core::join(sub, "Папка")), core::EntryKind::Folder);
    EXPECT_EQ(core::entryKind(core::join(sub, "É")), core::EntryKind::File);
    EXPECT_EQ(core::entryKind(core::join(sub, "нет")), core::EntryKind::Missing);
    EXPECT_TRUE(core::isDir(sub));
    EXPECT_FALSE(core::isDir(core::join(sub, "a")));
    EXPECT_TRUE(fs::exists(u8(core::join(sub, "Жёлудь.txt"))));  // the name the system sees

    // Writing again truncates.
    ASSERT_TRUE(core::writeFile(core::join(sub, "a"), "x").has_value());
    EXPECT_EQ(core::readFile(core::join(sub, "a")).value(), "x");
    EXPECT_EQ(core::listDir(at("пусто")).has_value(), false);
    ASSERT_TRUE(core::makeDirs(at("пусто")).has_value());
    EXPECT_EQ(core::listDir(at("пусто")).value(), std::vector<std::string>{});
}

TEST_F(Files, ErrorsNameTheOperationAndPath) {
    const std::string missing = at("нет");
    const std::string file = at("file");
    ASSERT_TRUE(core::writeFile(file, "x").has_value());
    struct Case {
        const char* what;
        core::Result<void> r;
        std::string prefix;
    };
    auto voidOf = [](auto r) { return r ? core::Result<void>() : core::Result<void>(std::unexpected(r.error())); };
    const Case cases[] = {
        {"read missing", voidOf(core::readFile(missing)), "открытие " + missing + ": "},
        {"list missing", voidOf(core::listDir(missing)), "открытие " + missing + ": "},
        {"list a file", voidOf(core::listDir(file)), "открытие " + file + ": "},
        {"write below a file", core::writeFile(core::join(file, "x"), "y"), "открытие " + core::join(file, "x") + ": "},
        {"folder below a file", core::makeDirs(core::join(file, "x")), "создание папки " + file + ": "},
        {"copy missing", core::copyFile(missing, at("copy")), "открытие " + missing + ": "},
        {"rename missing", core::renameFile(missing, at("to")), "переименование " + missing + " " + at("to") + ": "},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.r.has_value()) << c.what;
        const std::string& text = c.r.error().text();
        EXPECT_TRUE(text.starts_with(c.prefix) && text.size() > c.prefix.size()) << c.what << ": " << text;
    }
    EXPECT_TRUE(core::removeFile(missing).has_value());
    EXPECT_TRUE(core::removeFile(core::join(missing, "deeper")).has_value());
    EXPECT_EQ(names(), std::vector<std::string>{"file"});
}

// Reads at offsets give exactly the bytes there, cut short only by the end of the file; the stamp
// carries the size and the modification time in nanoseconds since 1970.
TEST_F(Files, InFileReadsAtOffsetsAndTheStampTellsSizeAndTime) {
    std::string data(200'000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
    const std::string file = at("данные.bin");
    ASSERT_TRUE(core::writeFile(file, data).has_value());

    auto in = core::InFile::open(file);
    ASSERT_TRUE(in.has_value()) << in.error().text();
    EXPECT_EQ(in->size(), data.size());
    struct Read {
        std::uint64_t offset;
        size_t n;
        size_t got;
    };
    for (const Read& r : {Read{0, 10, 10}, Read{65'530, 100'000, 100'000}, Read{199'990, 64, 10}, Read{200'000, 8, 0},
                          Read{300'000, 8, 0}}) {
        std::string buf(r.n, '?');
        auto got = in->readAt(r.offset, buf.data(), r.n);
        ASSERT_TRUE(got.has_value()) << r.offset;
        ASSERT_EQ(*got, r.got) << r.offset;
        EXPECT_EQ(buf.substr(0, r.got), data.substr(std::min<size_t>(r.offset, data.size()), r.got)) << r.offset;
    }
    auto missing = core::InFile::open(at("нет"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().text().starts_with("открытие " + at("нет") + ": ")) << missing.error().text();
    EXPECT_FALSE(core::InFile::open(dir_).has_value());

    // A whole second both systems keep exactly; Linux keeps the nanoseconds too.
    using namespace std::chrono;
    std::int64_t expected = 1'700'000'123LL * 1'000'000'000;
#ifndef _WIN32
    expected += 123'456'789;
#endif
    const sys_time<nanoseconds> when{nanoseconds(expected)};
    std::error_code ec;
    fs::last_write_time(u8(file), fs::file_time_type::clock::from_sys(when), ec);
    ASSERT_FALSE(ec) << ec.message();
    auto stamp = core::fileStamp(file);
    ASSERT_TRUE(stamp.has_value()) << stamp.error().text();
    EXPECT_EQ(stamp->size, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(stamp->modified, expected);
    EXPECT_FALSE(core::fileStamp(dir_).has_value());
    EXPECT_FALSE(core::fileStamp(at("нет")).has_value());
}

TEST_F(Files, RenameReplacesAndCopyTruncates) {
    ASSERT_TRUE(core::writeFile(at("a"), "new").has_value());
    ASSERT_TRUE(core::writeFile(at("b"), "old and longer").has_value());
    ASSERT_TRUE(core::renameFile(at("a"), at("b")).has_value());
    EXPECT_EQ(names(), std::vector<std::string>{"b"});
    EXPECT_EQ(core::readFile(at("b")).value(), "new");

    ASSERT_TRUE(core::writeFile(at("c"), std::string(200000, 'c')).has_value());
    ASSERT_TRUE(core::copyFile(at("b"), at("c")).has_value());
    EXPECT_EQ(core::readFile(at("c")).value(), "new");

    // A folder moves to a free name with its content.
    ASSERT_TRUE(core::makeDirs(core::join(dir_, "d1", "inner")).has_value());
    ASSERT_TRUE(core::renameFile(at("d1"), at("d2")).has_value());
    EXPECT_TRUE(core::isDir(core::join(dir_, "d2", "inner")));
    EXPECT_FALSE(core::exists(at("d1")));
}

TEST_F(Files, ReplaceFileIsAllOrNothing) {
    const std::string target = at("settings.json");
    ASSERT_TRUE(core::replaceFile(target, "first", 0600).has_value());
    ASSERT_TRUE(core::replaceFile(target, "second", 0600).has_value());
    EXPECT_EQ(core::readFile(target).value(), "second");
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});

    // Names beside the file that a temporary file could take, held by a folder and by a file of
    // someone else's: each write passes them over and leaves them alone.
    std::vector<std::string> others = {fmt::format("{}.{}.tmp", target, processId())};
    for (int i = 0; i < 60; ++i) others.push_back(fmt::format("{}.{}-{}.tmp", target, processId(), i));
    for (size_t i = 0; i < others.size(); ++i) {
        if (i % 2 == 0) ASSERT_TRUE(core::makeDirs(others[i]).has_value());
        else ASSERT_TRUE(core::writeFile(others[i], "not ours").has_value());
    }
    ASSERT_TRUE(core::replaceFile(target, "third", 0600).has_value());
    EXPECT_EQ(core::readFile(target).value(), "third");
    for (size_t i = 0; i < others.size(); ++i) {
        if (i % 2 == 0) EXPECT_TRUE(core::isDir(others[i])) << others[i];
        else EXPECT_EQ(core::readFile(others[i]).value_or(""), "not ours") << others[i];
        fs::remove(u8(others[i]));
    }

    // The temporary file cannot be made (no folder to hold it): nothing is written.
    auto r = core::replaceFile(core::join(dir_, "нет", "settings.json"), "data", 0600);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("открытие " + core::join(dir_, "нет", "settings.json") + ".")) << r.error().text();

    // The new content cannot take the name (a folder holds it): no temporary file stays behind.
    const std::string folder = at("folder");
    ASSERT_TRUE(core::makeDirs(core::join(folder, "inner")).has_value());
    r = core::replaceFile(folder, "data", 0600);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("переименование " + folder + ": ")) << r.error().text();
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "settings.json"}));
    EXPECT_TRUE(core::isDir(core::join(folder, "inner")));
}

TEST_F(Files, OutFileWritesUntilClosed) {
    auto f = core::OutFile::create(at("out"));
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(f->write("one ").has_value());
    core::OutFile moved = std::move(*f);
    EXPECT_FALSE(f->isOpen());
    ASSERT_TRUE(moved.write(std::string(100000, 'x')).has_value());
    ASSERT_TRUE(moved.close().has_value());
    EXPECT_FALSE(moved.isOpen());
    EXPECT_TRUE(moved.close().has_value());
    auto late = moved.write("late");
    ASSERT_FALSE(late.has_value());
    EXPECT_TRUE(late.error().text().starts_with("запись " + at("out") + ": "));
    EXPECT_EQ(core::readFile(at("out")).value(), "one " + std::string(100000, 'x'));

    EXPECT_FALSE(core::OutFile::create(core::join(dir_, "нет", "out")).has_value());
    {
        auto dropped = core::OutFile::create(at("dropped"));
        ASSERT_TRUE(dropped.has_value());
        ASSERT_TRUE(dropped->write("kept").has_value());
    }
    EXPECT_EQ(core::readFile(at("dropped")).value(), "kept");
}

TEST_F(Files, EnvironmentAndExecutable) {
    testenv::Saved saved{"FERROWYN_FS_TEST"};
    testenv::set("FERROWYN_FS_TEST", "значение");
    EXPECT_EQ(core::getEnv("FERROWYN_FS_TEST"), "значение");
    testenv::set("FERROWYN_FS_TEST", std::string(1000, 'v'));
    EXPECT_EQ(core::getEnv("FERROWYN_FS_TEST"), std::string(1000, 'v'));
    testenv::unset("FERROWYN_FS_TEST");
    EXPECT_EQ(core::getEnv("FERROWYN_FS_TEST"), "");

    auto exe = core::executablePath();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(core::baseName(*exe).starts_with("core_test")) << *exe;
    EXPECT_EQ(core::entryKind(*exe), core::EntryKind::File);
}

// Windows' description of a name decides what it is: every reparse point that stands for another
// name is a link (never entered), other reparse points are what they look like.
TEST(EntryKindFromWindows, ReparseTagsDecide) {
    constexpr std::uint32_t dir = 0x10, archive = 0x20, device = 0x40, normal = 0x80, reparse = 0x400;
    struct Case {
        const char* what;
        std::uint32_t attributes, tag;
        core::EntryKind kind;
    };
    const Case cases[] = {
        {"nothing there", 0xFFFFFFFFu, 0, core::EntryKind::Missing},
        {"folder", dir, 0, core::EntryKind::Folder},
        {"file", archive, 0, core::EntryKind::File},
        {"plain file", normal, 0, core::EntryKind::File},
        {"device", device, 0, core::EntryKind::Other},
        {"junction", dir | reparse, 0xA0000003u, core::EntryKind::Link},
        {"link to a folder", dir | reparse, 0xA000000Cu, core::EntryKind::Link},
        {"link to a file", archive | reparse, 0xA000000Cu, core::EntryKind::Link},
        {"another name surrogate (WSL link)", archive | reparse, 0xA000001Du, core::EntryKind::Link},
        {"tag unreadable", dir | reparse, 0, core::EntryKind::Link},
        {"cloud placeholder folder", dir | reparse, 0x9000601Au, core::EntryKind::Folder},
        {"deduplicated file", archive | reparse, 0x80000013u, core::EntryKind::File},
        {"app execution alias", archive | reparse, 0x8000001Bu, core::EntryKind::File},
        {"tag without the reparse mark", dir, 0xA0000003u, core::EntryKind::Folder},
    };
    for (const auto& c : cases) EXPECT_EQ(core::entryKindFromWindows(c.attributes, c.tag), c.kind) << c.what;
}

// A tree with links in it, to a folder and to a file of the player's outside it: the walk reports
// the links without entering them, the copy leaves them behind, and the removal takes the links
// themselves and never what they lead to.
TEST_F(Files, TreesNeverEnterLinks) {
    const std::string outside = at("игрок");
    ASSERT_TRUE(core::makeDirs(core::join(outside, "saves")).has_value());
    ASSERT_TRUE(core::writeFile(core::join(outside, "saves", "world.dat"), "мир").has_value());
    ASSERT_TRUE(core::writeFile(core::join(outside, "notes.txt"), "notes").has_value());
    const std::string tree = at("tree");
    ASSERT_TRUE(core::makeDirs(core::join(tree, "b", "c")).has_value());
    ASSERT_TRUE(core::writeFile(core::join(tree, "a.txt"), "a").has_value());
    ASSERT_TRUE(core::writeFile(core::join(tree, "b", "c", "d.txt"), "d").has_value());
    if (!testlinks::folderLink(outside, core::join(tree, "b", "saves")))
        GTEST_SKIP() << "this system makes no links to folders";
    const bool fileLink = testlinks::symlink(core::join(outside, "notes.txt"), core::join(tree, "notes.txt"), false);

    std::vector<std::string> visited, left;
    auto walked = core::walkTree(
        tree,
        [&](const core::TreeEntry& e) {
            const char* kind = e.kind == core::EntryKind::Folder ? "/" : e.kind == core::EntryKind::Link ? "@" : "";
            visited.push_back(e.relative + kind);
            EXPECT_EQ(e.path, core::join(tree, e.relative));
            return core::Result<void>();
        },
        [&](const core::TreeEntry& e) {
            left.push_back(e.relative);
            return core::Result<void>();
        });
    ASSERT_TRUE(walked.has_value()) << walked.error().text();
    const std::string sep(1, core::kPathSep);
    std::vector<std::string> expected = {"a.txt", "b/", "b" + sep + "c/", "b" + sep + "c" + sep + "d.txt", "b" + sep + "saves@"};
    if (fileLink) expected.push_back("notes.txt@");
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(left, (std::vector<std::string>{"b" + sep + "c", "b"}));

    // A callback's error ends the walk.
    int seen = 0;
    auto stopped = core::walkTree(tree, [&](const core::TreeEntry&) -> core::Result<void> {
        ++seen;
        return core::fail("stop");
    });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().text(), "stop");
    EXPECT_EQ(seen, 1);

    const std::string copy = at("copy");
    ASSERT_TRUE(core::copyTree(tree, copy).has_value());
    EXPECT_EQ(core::listDir(copy).value(), (std::vector<std::string>{"a.txt", "b"}));
    EXPECT_EQ(core::listDir(core::join(copy, "b")).value(), std::vector<std::string>{"c"});
    EXPECT_EQ(core::readFile(core::join(copy, "b", "c", "d.txt")).value(), "d");

    // A link given to the removal itself goes as a link.
    ASSERT_TRUE(core::removeTree(core::join(tree, "b", "saves")).has_value());
    EXPECT_EQ(core::entryKind(core::join(tree, "b", "saves")), core::EntryKind::Missing);
    ASSERT_TRUE(testlinks::folderLink(outside, core::join(tree, "b", "saves")));
    for (const auto& t : {tree, copy}) {
        auto r = core::removeTree(t);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_FALSE(core::exists(t));
    }
    EXPECT_EQ(core::readFile(core::join(outside, "saves", "world.dat")).value_or("<gone>"), "мир");
    EXPECT_EQ(core::readFile(core::join(outside, "notes.txt")).value_or("<gone>"), "notes");
    EXPECT_TRUE(core::removeTree(tree).has_value()) << "nothing there is no error";
}

// A pack file deep in a portable folder: past 300 characters through every file call of the
// launcher (beyond Windows' ordinary limit of 260).
TEST_F(Files, PathsPastThreeHundredCharacters) {
    std::string deep = at("OneDrive");
    while (deep.size() < 300) deep = core::join(deep, "Рабочий стол", "MC.Ferrowyn");
    ASSERT_TRUE(core::makeDirs(deep).has_value());
    EXPECT_TRUE(core::isDir(deep));
    const std::string file = core::join(deep, "мод с длинным именем.jar");
    ASSERT_GT(file.size(), 300u);
    ASSERT_TRUE(core::writeFile(file, "content").has_value());
    EXPECT_EQ(core::readFile(file).value_or(""), "content");
    EXPECT_EQ(core::sha1File(file), core::sha1Hex("content"));
    EXPECT_EQ(core::entryKind(file), core::EntryKind::File);
    EXPECT_TRUE(core::fileStamp(file).has_value());
    ASSERT_TRUE(core::replaceFile(file, "replaced", 0644).has_value());
    const std::string copy = file + ".copy";
    ASSERT_TRUE(core::copyFile(file, copy).has_value());
    const std::string moved = core::join(deep, "переименованный.jar");
    ASSERT_TRUE(core::renameFile(copy, moved).has_value());
    EXPECT_EQ(core::readFile(moved).value_or(""), "replaced");
    EXPECT_EQ(core::listDir(deep).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"мод с длинным именем.jar", "переименованный.jar"}));
    ASSERT_TRUE(core::removeFile(moved).has_value());
    EXPECT_FALSE(core::exists(moved));
    ASSERT_TRUE(core::removeTree(at("OneDrive")).has_value());
    EXPECT_FALSE(core::exists(at("OneDrive")));
}

#ifdef _WIN32
// Folders given with forward slashes are made all the same; a file's read-only mark does not stop
// its removal (as on POSIX systems, where a file's own bits do not).
TEST_F(Files, WindowsSpecifics) {
    std::string mixed = dir_ + "/a/b\\c";
    ASSERT_TRUE(core::makeDirs(mixed).has_value());
    EXPECT_TRUE(core::isDir(core::join(dir_, "a", "b", "c")));

    const std::string ro = at("read-only");
    ASSERT_TRUE(core::writeFile(ro, "x").has_value());
    ASSERT_TRUE(::SetFileAttributesW(u8(ro).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(core::removeFile(ro).has_value());
    EXPECT_FALSE(core::exists(ro));

    // A folder is not removed as a file.
    auto r = core::removeFile(core::join(dir_, "a"));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(core::isDir(core::join(dir_, "a")));

    auto exe = core::executablePath();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->ends_with(".exe")) << *exe;
    EXPECT_EQ((*exe)[1], ':') << *exe;
}
// A file another program holds open without delete sharing, as a virus scanner or Java does: every
// rename, replacement and removal waits for it about two seconds, then says who is in the way.
TEST_F(Files, HeldFilesAreWaitedForThenNamed) {
    using Clock = std::chrono::steady_clock;
    struct Op {
        const char* name;
        std::function<core::Result<void>(const std::string& held, const std::string& folder)> run;
    };
    const std::vector<Op> ops{
        {"rename onto it", [&](const std::string& held, const std::string& folder) {
             const std::string from = core::join(folder, "новый.part");
             EXPECT_TRUE(core::writeFile(from, "new").has_value());
             return core::renameFile(from, held);
         }},
        {"rename it away", [&](const std::string& held, const std::string& folder) {
             return core::renameFile(held, core::join(folder, "прочь.jar"));
         }},
        {"replace it", [](const std::string& held, const std::string&) { return core::replaceFile(held, "new", 0644); }},
        {"remove it", [](const std::string& held, const std::string&) { return core::removeFile(held); }},
        {"remove its folder", [](const std::string&, const std::string& folder) { return core::removeTree(folder); }},
    };
    for (const auto& op : ops) {
        for (const int holdMs : {400, 10000}) {
            SCOPED_TRACE(testing::Message() << op.name << ", held " << holdMs << " ms");
            const std::string folder = at("папка с модами");
            (void)core::removeTree(folder);
            ASSERT_TRUE(core::makeDirs(folder).has_value());
            const std::string held = core::join(folder, "мод с пробелом.jar");
            ASSERT_TRUE(core::writeFile(held, "old").has_value());

            std::mutex mu;
            std::condition_variable cv;
            bool release = false;  // guarded by mu
            HANDLE h = ::CreateFileW(u8(held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            std::jthread holder([&] {
                std::unique_lock lock(mu);
                cv.wait_for(lock, std::chrono::milliseconds(holdMs), [&] { return release; });
                ::CloseHandle(h);
            });
            const auto start = Clock::now();
            auto r = op.run(held, folder);
            const auto took = Clock::now() - start;
            {
                std::lock_guard lock(mu);
                release = true;
            }
            cv.notify_all();
            holder.join();
            if (holdMs < 2000) {
                EXPECT_TRUE(r.has_value()) << r.error().text();
                EXPECT_GE(took, std::chrono::milliseconds(300)) << "the file was not held";
            } else {
                ASSERT_FALSE(r.has_value());
                EXPECT_GE(took, std::chrono::milliseconds(1500));
                EXPECT_LT(took, std::chrono::milliseconds(4000));
                const std::string& text = r.error().text();
                EXPECT_TRUE(text.find("занят другой программой") != std::string::npos ||
                            text.find("держит другая программа") != std::string::npos)
                    << text;
                EXPECT_NE(text.find("«" + held + "»"), std::string::npos) << text;
                EXPECT_EQ(r.error().kind(), core::ErrorKind::System);
                EXPECT_TRUE(r.error().code() == ERROR_SHARING_VIOLATION || r.error().code() == ERROR_ACCESS_DENIED)
                    << r.error().code();
            }
        }
    }
}

// Many files held at once: within one deadline the waits of a removal are shared, so that it ends
// after about that deadline in all (not two seconds per file) with one failure that names a held
// file; a file let go before the deadline is still waited for and goes.
TEST_F(Files, HeldFilesShareOneDeadline) {
    using Clock = std::chrono::steady_clock;
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "let go after 500 ms" : "held for good");
        const std::string folder = at(released ? "отпущенные" : "занятые");
        ASSERT_TRUE(core::makeDirs(folder).has_value());
        std::vector<HANDLE> handles;
        for (int i = 0; i < 10; ++i) {
            const std::string file = core::join(folder, fmt::format("мод {}.jar", i));
            ASSERT_TRUE(core::writeFile(file, "x").has_value());
            HANDLE h = ::CreateFileW(u8(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            handles.push_back(h);
        }
        std::jthread holder([&] {
            ::Sleep(released ? 500 : 6000);
            for (HANDLE h : handles) ::CloseHandle(h);
        });
        const auto start = Clock::now();
        core::Result<void> r;
        {
            core::HeldFileDeadline deadline(std::chrono::milliseconds(1500));
            r = core::removeTree(folder);
        }
        const auto took = Clock::now() - start;
        if (released) {
            EXPECT_TRUE(r.has_value()) << r.error().text();
            EXPECT_FALSE(core::exists(folder));
            continue;
        }
        ASSERT_FALSE(r.has_value());
        // Ten files at two seconds each would be twenty.
        EXPECT_GE(took, std::chrono::milliseconds(1200));
        EXPECT_LT(took, std::chrono::milliseconds(4500));
        EXPECT_NE(r.error().text().find("«" + folder), std::string::npos) << r.error().text();
        EXPECT_FALSE(core::HeldFileDeadline::current().has_value());
    }
}
#endif

}  // namespace
