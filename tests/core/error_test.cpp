#include <gtest/gtest.h>

#include <cctype>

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
    // "2006/01/02 15:04:05 " and then the line. (No std::regex here: with mingw's GCC 12 in C++23
    // its type_info comparison clashes with the static runtime's at link time.)
    const std::string_view shape = "dddd/dd/dd dd:dd:dd ";
    bool ok = out.size() > shape.size() && out.substr(shape.size()) == "project.json: ошибка\n";
    for (size_t i = 0; ok && i < shape.size(); ++i)
        ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(out[i])) != 0 : out[i] == shape[i];
    EXPECT_TRUE(ok) << out;
}

}  // namespace
