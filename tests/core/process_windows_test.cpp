// The Windows child processes, with a real child program (test_child.cpp) beside this test.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/process.h"
#include "launcher/core/win32.h"
#include "test_child.h"

namespace {

namespace fs = std::filesystem;
using core::win32::narrow;
using core::win32::widen;

std::string readAll(core::ReadPipe& pipe) {
    std::string out;
    char buf[65536];
    for (;;) {
        auto n = pipe.read(buf, sizeof buf);
        if (!n || *n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

std::vector<std::string> child(std::vector<std::string> script) {
    script.insert(script.begin(), ferrowyn_test::testChild());
    return script;
}

// Runs the child with both streams piped, reading them side by side; returns stdout, stderr.
struct Captured {
    std::string out;
    std::string err;
    core::Result<void> outcome;
};

Captured run(const std::vector<std::string>& argv, const core::ProcessOptions& options = {}) {
    Captured r;
    auto p = core::Process::start(argv, options);
    if (!p) {
        r.outcome = core::fail(p.error());
        return r;
    }
    auto out = p->stdoutPipe();
    auto err = p->stderrPipe();
    std::thread errReader([&] { r.err = readAll(err); });
    r.out = readAll(out);
    errReader.join();
    r.outcome = p->wait();
    return r;
}

struct TempDir {
    fs::path path;
    explicit TempDir(const std::wstring& name = L"ferrowyn-proc") {
        static int counter = 0;
        path = fs::temp_directory_path() /
               (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string text() const { return narrow(path.wstring()); }
};

TEST(WindowsProcess, ArgumentsComeBackExactly) {
    // From a program path with a space and Cyrillic letters, so the program name is quoted too.
    TempDir dir(L"ferrowyn proc пробел");
    fs::path program = dir.path / L"дочерний процесс.exe";
    fs::copy_file(widen(ferrowyn_test::testChild()), program);

    const std::vector<std::string> args = {
        "plain",
        "",
        "two words",
        "tab\there",
        "line\nfeed",
        "say \"hi\"",
        "\"",
        "\"\"",
        "trailing\\",
        "trailing two\\\\",
        "C:\\Program Files\\",
        "back\\\"quote",
        "back\\\\\"quote",
        "\\\\server\\share\\",
        "a\\b c\\d",
        "   ",
        "привет, мир",
        "日本語 🎮",
        "%PATH%",
        "^&|<>",
    };
    std::vector<std::string> argv = {narrow(program.wstring()), "args"};
    argv.insert(argv.end(), args.begin(), args.end());
    Captured r = run(argv);
    ASSERT_TRUE(r.outcome) << r.outcome.error().text() << " " << r.err;

    std::vector<std::string> got;
    std::size_t start = 0;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        if (r.out[i] == '\0') {
            got.push_back(r.out.substr(start, i - start));
            start = i + 1;
        }
    }
    EXPECT_EQ(start, r.out.size()) << "every argument ends with a NUL";
    EXPECT_EQ(got, args);
}

TEST(WindowsProcess, ExitCodes) {
    struct Case {
        std::string code;
        std::string error;  // empty: success
        std::string shown;  // how the player reads the end
    } cases[] = {
        {"0", "", ""},
        {"3", "код выхода 3", "3"},
        {"259", "код выхода 259", "259"},
        {"65535", "код выхода 65535", "65535"},
        {"3221225477", "код выхода 3221225477", "0xC0000005"},  // an access violation's status, unsigned
    };
    for (const auto& c : cases) {
        auto p = core::Process::start(child({"exit", c.code}), {.dir = "", .out = core::Output::Null, .err = core::Output::Null});
        ASSERT_TRUE(p) << p.error().text();
        auto r = p->wait();
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.code << ": " << r.error().text();
            EXPECT_TRUE(p->wait());
        } else {
            ASSERT_FALSE(r) << c.code;
            EXPECT_EQ(r.error().text(), c.error);
            EXPECT_EQ(p->wait().error().text(), c.error) << "a second wait gives the same outcome";
        }
        EXPECT_EQ(p->exitCode(), c.shown) << c.code;
        EXPECT_TRUE(p->kill()) << "ending an ended process is no error";
    }
}

TEST(WindowsProcess, KillWhileAnotherThreadWaits) {
    auto p = core::Process::start(child({"sleep", "60000"}), {.dir = "", .out = core::Output::Null, .err = core::Output::Null});
    ASSERT_TRUE(p) << p.error().text();
    core::Result<void> outcome;
    std::thread waiter([&] { outcome = p->wait(); });
    ASSERT_TRUE(p->kill());
    waiter.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "код выхода 1");
    EXPECT_TRUE(p->kill()) << "ending an ended process is no error";
    EXPECT_EQ(p->wait().error().text(), "код выхода 1");
}

TEST(WindowsProcess, StreamsFolderEnvironmentAndNoInput) {
    TempDir dir(L"ferrowyn-папка");
    ASSERT_TRUE(SetEnvironmentVariableW(L"FERROWYN_PROCESS_TEST", L"значение"));
    constexpr std::size_t big = 4 << 20;  // far more than a pipe holds: both streams must drain
    auto p = core::Process::start(
        child({"cwd", "env", "FERROWYN_PROCESS_TEST", "stdin", "pid", "fill", std::to_string(big), "o", "fillerr",
               std::to_string(big), "e", "err", "\nend", "exit", "7"}),
        {.dir = dir.text()});
    SetEnvironmentVariableW(L"FERROWYN_PROCESS_TEST", nullptr);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_GT(p->pid(), 0);
    auto out = p->stdoutPipe();
    auto err = p->stderrPipe();
    EXPECT_FALSE(p->stdoutPipe().isOpen()) << "handed over once";
    std::string errText;
    std::thread errReader([&] { errText = readAll(err); });
    std::string outText = readAll(out);
    errReader.join();
    auto outcome = p->wait();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "код выхода 7");

    std::string head = dir.text() + "\nзначение\nstdin 0\n" + std::to_string(p->pid()) + "\n";
    ASSERT_EQ(outText.size(), head.size() + big);
    EXPECT_EQ(outText.substr(0, head.size()), head);
    EXPECT_EQ(outText.find_first_not_of('o', head.size()), std::string::npos);
    EXPECT_EQ(errText, std::string(big, 'e') + "\nend");
}

TEST(WindowsProcess, MergedStreamsKeepTheirOrder) {
    auto p = core::Process::start(child({"out", "a\n", "err", "b\n", "out", "c\n"}), {.dir = "", .err = core::Output::ToStdout});
    ASSERT_TRUE(p) << p.error().text();
    auto out = p->stdoutPipe();
    EXPECT_FALSE(p->stderrPipe().isOpen());
    EXPECT_EQ(readAll(out), "a\nb\nc\n");
    EXPECT_TRUE(p->wait());

    Captured discarded = run(child({"out", "gone", "err", "gone"}), {.dir = "", .out = core::Output::Null, .err = core::Output::Null});
    EXPECT_TRUE(discarded.outcome);
    EXPECT_EQ(discarded.out + discarded.err, "");
    EXPECT_FALSE(core::Process::start(child({}), {.dir = "", .out = core::Output::ToStdout}));
}

TEST(WindowsProcess, ChildInheritsOnlyItsStandardHandles) {
    // An inheritable handle that some other part of the launcher holds must not reach the child:
    // once we close our writing end, the pipe must read as broken although the child still runs.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
    auto p = core::Process::start(child({"sleep", "60000"}), {.dir = "", .out = core::Output::Null, .err = core::Output::Null});
    CloseHandle(w);
    ASSERT_TRUE(p) << p.error().text();
    DWORD avail = 0;
    BOOL peek = PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr);
    DWORD e = GetLastError();
    CloseHandle(r);
    EXPECT_TRUE(p->kill());
    EXPECT_EQ(p->wait().error().text(), "код выхода 1");
    EXPECT_FALSE(peek) << "the child holds a handle it was not given";
    EXPECT_EQ(e, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(WindowsProcess, StartFailures) {
    TempDir dir;
    // A bare name is not searched for on PATH, nor given an extension.
    auto notSearched = core::Process::start(std::vector<std::string>{"cmd.exe", "/c", "exit"}, {.dir = dir.text()});
    ASSERT_FALSE(notSearched);
    EXPECT_NE(notSearched.error().text().find("cmd.exe"), std::string::npos);

    std::string nothing = narrow((dir.path / L"nothing.exe").wstring());
    auto missing = core::Process::start(std::vector<std::string>{nothing});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("запуск " + nothing + ": ")) << missing.error().text();
    EXPECT_GT(missing.error().text().size(), ("запуск " + nothing + ": ").size());
    // The game's start tells these from a pipe the system cannot make by the kind.
    EXPECT_EQ(missing.error().kind(), core::ErrorKind::NotStarted);
    EXPECT_NE(missing.error().code(), 0);

    std::string absent = narrow((dir.path / L"absent").wstring());
    auto badDir = core::Process::start(child({"exit", "0"}), {.dir = absent});
    ASSERT_FALSE(badDir);
    EXPECT_TRUE(badDir.error().text().starts_with("рабочая папка " + absent + ": ")) << badDir.error().text();
    EXPECT_EQ(badDir.error().kind(), core::ErrorKind::NotStarted);

    auto quoted = core::Process::start(std::vector<std::string>{narrow((dir.path / L"a\"b.exe").wstring())});
    ASSERT_FALSE(quoted);
    EXPECT_EQ(quoted.error().kind(), core::ErrorKind::NotStarted) << quoted.error().text();
    EXPECT_FALSE(core::Process::start(std::vector<std::string>{}));
}

TEST(WindowsProcess, DetachedRunsOnItsOwn) {
    TempDir dir;
    fs::path marker = dir.path / L"метка.txt";
    ASSERT_TRUE(core::startDetached(child({"file", narrow(marker.wstring()), "готово"})));
    auto text = [&] {
        std::ifstream in(marker, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (int i = 0; i < 1000 && text() != "готово"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(text(), "готово");

    std::string nothing = narrow((dir.path / L"nothing.exe").wstring());
    auto missing = core::startDetached(std::vector<std::string>{nothing});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("запуск " + nothing + ": ")) << missing.error().text();
    EXPECT_FALSE(core::startDetached(std::vector<std::string>{}));
}

}  // namespace
