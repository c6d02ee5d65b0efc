#include <gtest/gtest.h>

#include "launcher/core/path.h"

namespace {

TEST(Path, CleanAndJoin) {
    struct Case {
        std::string in, want;
    };
    const Case clean[] = {
        {"", "."}, {"/", "/"}, {"a//b", "a/b"}, {"a/./b/", "a/b"}, {"a/../b", "b"}, {"/../a", "/a"},
        {"../a", "../a"}, {"a/b/../../..", ".."}, {"//x//y//", "/x/y"},
    };
    for (const auto& c : clean) EXPECT_EQ(core::cleanPath(c.in, '/'), c.want) << c.in;
    EXPECT_EQ(core::joinPath({"/a", "/b"}, '/'), "/a/b");
    EXPECT_EQ(core::joinPath({"/a/", "", "b//c"}, '/'), "/a/b/c");
    EXPECT_EQ(core::joinPath({"C:\\x\\", "y"}, '\\'), "C:\\x\\y");
    // Windows network and long paths keep their two leading separators; POSIX folds them.
    const Case windows[] = {
        {"\\\\server\\share\\MC.Ferrowyn\\", "\\\\server\\share\\MC.Ferrowyn"},
        {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b"},
        {"\\a\\\\b", "\\a\\b"},
        {"C:\\a\\..\\b", "C:\\b"},
    };
    for (const auto& c : windows) EXPECT_EQ(core::cleanPath(c.in, '\\'), c.want) << c.in;
    EXPECT_EQ(core::joinPath({"\\\\server\\share", "data", "settings.json"}, '\\'), "\\\\server\\share\\data\\settings.json");
    EXPECT_EQ(core::baseName("/a/b/c.jar", '/'), "c.jar");
    EXPECT_EQ(core::dirName("/a/b/c.jar", '/'), "/a/b");
}

TEST(Path, ContainedJoinRefusesEscapes) {
    struct Case {
        const char* rel;
        const char* want;  // nullptr: refused
    };
    const Case posix[] = {
        {"mods/a.jar", "/base/mods/a.jar"},
        {"a/../b", "/base/b"},
        {"a\\b", "/base/a/b"},
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"a/..", nullptr},
    };
    for (const auto& c : posix) {
        auto r = core::containedJoin("/base", c.rel, '/');
        if (c.want == nullptr) {
            EXPECT_FALSE(r.has_value()) << c.rel;
        } else {
            ASSERT_TRUE(r.has_value()) << c.rel;
            EXPECT_EQ(*r, c.want);
        }
    }
    EXPECT_FALSE(core::containedJoin("C:\\base", "D:\\x", '\\').has_value());
    EXPECT_FALSE(core::containedJoin("C:\\base", "..\\x", '\\').has_value());
    EXPECT_EQ(core::containedJoin("C:\\base", "mods/a.jar", '\\').value(), "C:\\base\\mods\\a.jar");
}

}  // namespace
