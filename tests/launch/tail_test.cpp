#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/core/process.h"
#include "launcher/launch/tail.h"
#ifdef _WIN32
#include "tests/core/test_child.h"
#endif

namespace {

TEST(TailBuffer, KeepsExactlyTheLastLinesInOrder) {
    launch::tailBuffer tail(60);
    for (int i = 0; i < 500; ++i) tail.add("line " + std::to_string(i));
    auto lines = tail.lines();
    ASSERT_EQ(lines.size(), 60u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(440 + i));

    launch::tailBuffer few(60);
    few.add("only");
    EXPECT_EQ(few.lines(), std::vector<std::string>{"only"});
}

std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t limit) {
    std::vector<std::string> out;
    launch::LineSplitter s([&](std::string line) { out.push_back(std::move(line)); }, limit);
    for (const auto& c : chunks) s.feed(c);
    s.finish();
    return out;
}

TEST(LineSplitter, Lines) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::size_t limit;
        std::vector<std::string> want;
    } cases[] = {
        {"crlf", {"a\r\nb\n"}, 100, {"a", "b"}},
        {"crlf split between pieces", {"a\r", "\nb", "c\r\n"}, 100, {"a", "bc"}},
        {"lone cr inside a line stays", {"a\rb\n"}, 100, {"a\rb"}},
        {"last line without line feed", {"a\nb"}, 100, {"a", "b"}},
        {"empty lines count", {"\n\r\n"}, 100, {"", ""}},
        {"nothing", {}, 100, {}},
        {"long line cut, the next one whole", {"abcdefgh\nij\n"}, 4, {"abcd", "ij"}},
        {"long line cut across pieces", {"ab", "cdef", "gh", "\nij"}, 4, {"abcd", "ij"}},
        {"line of exactly the limit", {"abcd\n", "e\n"}, 4, {"abcd", "e"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.chunks, c.limit), c.want) << c.name;
}

TEST(ReadLines, HugeLineDoesNotStopTheWriter) {
    // 3 MiB without a line feed, then more output: the writer must be able to finish.
#ifdef _WIN32
    std::vector<std::string> writer = {ferrowyn_test::testChild(L"..\\core\\ferrowyn_test_child.exe"),
                                       "fill", "3145728", "x", "out", "\r\nafter\r\n"};
#else
    std::vector<std::string> writer = {"/bin/sh", "-c", "head -c 3145728 /dev/zero | tr '\\0' x; printf '\\r\\nafter\\r\\n'"};
#endif
    auto p = core::Process::start(writer, {.dir = "", .out = core::Output::Pipe, .err = core::Output::Inherit});
    ASSERT_TRUE(p) << p.error().text();
    auto out = p->stdoutPipe();
    std::vector<std::string> lines;
    ASSERT_TRUE(launch::readLines(out, [&](std::string l) { lines.push_back(std::move(l)); }));
    EXPECT_TRUE(p->wait());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(launch::kLineLimit, 'x'));
    EXPECT_EQ(lines[1], "after");
}

}  // namespace
