#include <gtest/gtest.h>

#include <regex>

#include "launcher/core/error.h"
#include "launcher/core/log.h"

namespace {

TEST(Error, WrapKeepsCause) {
    core::Error inner("connection refused");
    auto outer = core::Error::wrap("клиент Minecraft", core::Error::wrap("https://x/y", inner));
    EXPECT_EQ(outer.text(), "клиент Minecraft: https://x/y: connection refused");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->text(), "https://x/y: connection refused");
    EXPECT_EQ(outer.root().text(), "connection refused");
    EXPECT_EQ(fmt::format("{}", outer), outer.text());
}

TEST(Log, LinePrefixedWithLocalTime) {
    testing::internal::CaptureStderr();
    core::log("project.json: {}", "ошибка");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d project\.json: ошибка\n)"))) << out;
}

}  // namespace
