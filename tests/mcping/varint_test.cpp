// VarInts and strings of the wire format, in memory and read from a stream.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fake_server.h"
#include "mcping/mcping.h"

namespace mcping_test {
namespace {

// Hands out bytes one at a time, then fails with "обрыв".
class MemoryReader final : public mcping::ByteReader {
public:
    explicit MemoryReader(Bytes bytes) : bytes_(std::move(bytes)) {}
    mcping::Result<std::uint8_t> readByte() override {
        if (pos_ == bytes_.size()) return std::unexpected(mcping::Error{"обрыв"});
        return bytes_[pos_++];
    }
    std::size_t consumed() const { return pos_; }

private:
    Bytes bytes_;
    std::size_t pos_ = 0;
};

struct VarIntCase {
    std::uint32_t written;
    std::int32_t read;
    Bytes wire;
};

const std::vector<VarIntCase> kVarInts = {
    {0, 0, {0x00}},
    {1, 1, {0x01}},
    {127, 127, {0x7F}},
    {128, 128, {0x80, 0x01}},
    {255, 255, {0xFF, 0x01}},
    {25565, 25565, {0xDD, 0xC7, 0x01}},
    {2097151, 2097151, {0xFF, 0xFF, 0x7F}},
    {2097152, 2097152, {0x80, 0x80, 0x80, 0x01}},
    {2147483647, std::numeric_limits<std::int32_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
    {0x80000000u, std::numeric_limits<std::int32_t>::min(), {0x80, 0x80, 0x80, 0x80, 0x08}},
    {0xFFFFFFFFu, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
};

TEST(VarInt, EncodesDecodesAndReadsTheTable) {
    for (const auto& c : kVarInts) {
        SCOPED_TRACE(c.written);
        Bytes out{0xAA};
        mcping::appendVarInt(out, c.written);
        EXPECT_EQ(out, Bytes{0xAA} + c.wire);

        // A following byte is not part of the number.
        Bytes in = c.wire + Bytes{0x7E};
        auto decoded = mcping::decodeVarInt(in);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->value, c.read);
        EXPECT_EQ(decoded->size, c.wire.size());

        MemoryReader reader(in);
        auto read = mcping::readVarInt(reader);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.read);
        EXPECT_EQ(reader.consumed(), c.wire.size());
    }
}

TEST(VarInt, DecodeFailsWhenTheNumberDoesNotEnd) {
    const std::vector<Bytes> cases = {
        {},
        {0x80},
        {0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x80, 0x80, 0x80, 0x80, 0x80, 0x00},  // would end at the sixth byte
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(mcping::decodeVarInt(c)) << testing::PrintToString(c);
    }
}

TEST(VarInt, ReadStopsAfterFiveBytesAndPassesReadErrorsOn) {
    MemoryReader tooLong({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    auto r = mcping::readVarInt(tooLong);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "слишком длинное число");
    EXPECT_EQ(tooLong.consumed(), 5u);

    MemoryReader cut({0x80, 0x80});
    r = mcping::readVarInt(cut);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "обрыв");
}

TEST(AppendString, LengthIsCountedInBytes) {
    struct Case {
        std::string text;
        Bytes prefix;
    };
    const std::vector<Case> cases = {
        {"", {0x00}},
        {"abc", {0x03}},
        {"привет", {0x0C}},  // six letters, twelve bytes
        {std::string(200, 'a'), {0xC8, 0x01}},
    };
    for (const auto& c : cases) {
        Bytes out{0xAA};
        mcping::appendString(out, c.text);
        EXPECT_EQ(out, Bytes{0xAA} + c.prefix + bytesOf(c.text)) << c.text;
    }
}

}  // namespace
}  // namespace mcping_test
