// The status exchange against a server that answers with arbitrary bytes: the length prefix, the
// packet id, the JSON text's length and the text itself all come from the input, delivered in reads
// of a size the input chooses. Also checks that the stream reader and the buffer decoder of VarInts
// agree on the same bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>

#include <nlohmann/json.hpp>

#include "mcping/mcping.h"

namespace {

// A server that has sent `data`, in pieces of at most `chunk` bytes, and then closed.
class ScriptedConnection final : public mcping::Connection {
public:
    ScriptedConnection(std::span<const std::uint8_t> data, std::size_t chunk) : data_(data), chunk_(chunk) {}

    mcping::Result<std::size_t> write(std::span<const std::uint8_t> d) override { return d.size(); }
    mcping::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
        std::size_t n = std::min({buf.size(), data_.size(), chunk_});
        std::copy_n(data_.begin(), n, buf.begin());
        data_ = data_.subspan(n);
        return n;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t chunk_;
};

class SpanReader final : public mcping::ByteReader {
public:
    explicit SpanReader(std::span<const std::uint8_t> data) : data_(data) {}
    mcping::Result<std::uint8_t> readByte() override {
        if (pos_ == data_.size()) return std::unexpected(mcping::Error{"end"});
        return data_[pos_++];
    }
    std::size_t pos() const { return pos_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::span<const std::uint8_t> input(data, size);
    std::size_t chunk = std::size_t{input[0]} + 1;
    std::span<const std::uint8_t> stream = input.subspan(1);

    ScriptedConnection conn(stream, chunk);
    mcping::Status s = mcping::exchange(conn, "play.example.org", 25565);
    if (s.Online != s.Names.has_value()) std::abort();  // online always carries a list, offline never
    if (!s.Online && s != mcping::Status{}) std::abort();
    if (!nlohmann::json::accept(mcping::toJson(s))) std::abort();

    // Both VarInt readers take the same bytes for the same number.
    auto decoded = mcping::decodeVarInt(stream);
    SpanReader reader(stream);
    auto read = mcping::readVarInt(reader);
    if (decoded) {
        if (!read || *read != decoded->value || reader.pos() != decoded->size) std::abort();
        mcping::Bytes again;
        mcping::appendVarInt(again, static_cast<std::uint32_t>(decoded->value));
        auto back = mcping::decodeVarInt(again);
        if (!back || back->value != decoded->value || back->size != again.size()) std::abort();
    } else if (read) {
        std::abort();  // the stream reader took a number that the decoder refused
    }
    return 0;
}
