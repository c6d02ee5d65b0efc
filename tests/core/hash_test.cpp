#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/core/fs.h"
#include "launcher/core/hash.h"

namespace {

TEST(Hash, KnownDigestsAndFiles) {
    EXPECT_EQ(core::sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(core::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(core::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    auto dir = std::filesystem::path(testing::TempDir()) / "hash_test";
    std::filesystem::create_directories(dir);
    std::string file = (dir / "f").string();
    std::string big(3 << 20, 'x');
    ASSERT_TRUE(core::writeFile(file, big).has_value());
    EXPECT_EQ(core::sha1File(file), core::sha1Hex(big));
    EXPECT_EQ(core::sha256Sum(file), core::sha256Hex(big));
    // Missing files and folders give the empty text, not an error.
    EXPECT_EQ(core::sha1File((dir / "missing").string()), "");
    EXPECT_EQ(core::sha1File(dir.string()), "");
}

TEST(Hash, Base64) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff", 2), "AP8="}};
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(core::base64Encode(plain), text);
        EXPECT_EQ(core::base64Decode(text), plain);
    }
    // Strict: whole groups of the standard alphabet, "=" only as the last one or two characters.
    for (const char* bad : {"Zg=", "Z!==", "Zm9v\n", "Zm-v", "Z=g=", "AB=C", "A===", "====", "Zg==Zg==", "Zm9v Zm9v"})
        EXPECT_FALSE(core::base64Decode(bad).has_value()) << bad;
}

}  // namespace
