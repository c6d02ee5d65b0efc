// The record of a running game: only the very process it names counts, never a later process that
// got the same id.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "launcher/core/fs.h"
#include "launcher/core/path.h"
#include "launcher/core/process.h"
#include "launcher/launch/running.h"
#include "tests/support/env.h"

namespace {

namespace fs = std::filesystem;

TEST(RunningGame, OnlyTheRecordedProcessCounts) {
    const fs::path dir = fs::path(testing::TempDir()) / ("running_" + std::to_string(testsupport::processId()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Данные игрока");
    const std::string root = (dir / "Данные игрока").string();
    const std::string record = core::join(root, launch::kRunningGameFile);
    const std::int64_t self = testsupport::processId();
    const auto started = core::processStartTime(self);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(core::processStartTime(self), started) << "the same process, the same start";

    // This test program stands for the game: its folder for the runtime's.
    const auto exe = core::executablePath();
    ASSERT_TRUE(exe.has_value());
    const std::string runtime = core::dirName(*exe);
    EXPECT_EQ(launch::recordedGame(root, runtime), std::nullopt);  // no record

    ASSERT_TRUE(launch::recordGame(root, self).has_value());
    EXPECT_EQ(core::readFile(record).value_or(""), fmt::format("{} {}\n", self, *started));
    EXPECT_EQ(launch::recordedGame(root, runtime), self);
    launch::forgetGame(root, self + 1);  // another game's end leaves it
    EXPECT_EQ(launch::recordedGame(root, runtime), self);
    EXPECT_EQ(launch::recordedGame(root, core::join(core::join(runtime, ".."), core::baseName(runtime))), self)
        << "the same folder, another spelling";

    // The very process, but not one of the runtime's: not the launcher's game, and the record goes.
    for (const std::string& other : {root, runtime.substr(0, runtime.size() - 2), core::join(runtime, "bin"),
                                     std::string()}) {
        SCOPED_TRACE(other);
        ASSERT_TRUE(launch::recordGame(root, self).has_value());
        EXPECT_FALSE(launch::runsFrom(self, other));
        EXPECT_EQ(launch::recordedGame(root, other), std::nullopt);
        EXPECT_FALSE(core::exists(record));
        ASSERT_TRUE(launch::recordGame(root, self).has_value());
        EXPECT_TRUE(launch::endRecordedGame(root, other, self).has_value()) << "left alone, no error";
    }
    ASSERT_TRUE(launch::recordGame(root, self).has_value());
    launch::forgetGame(root, self);
    EXPECT_FALSE(core::exists(record));

    // Records that name no running game go when read.
    for (const std::string& text : {fmt::format("{} {}\n", self, *started + 1),  // the id, another start
                                    std::string("garbage\n"), fmt::format("{} {}", self, *started),
                                    fmt::format("-{} {}\n", self, *started), std::string()}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(core::writeFile(record, text).has_value());
        EXPECT_EQ(launch::recordedGame(root, runtime), std::nullopt);
        EXPECT_FALSE(core::exists(record));
    }
    EXPECT_EQ(core::processStartTime(0), std::nullopt);
    EXPECT_EQ(core::processStartTime(-1), std::nullopt);
    fs::remove_all(dir);
}

}  // namespace
