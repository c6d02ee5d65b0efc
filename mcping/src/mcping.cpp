// The status exchange: framing, VarInts, the handshake and reading the response.
#include "mcping/mcping.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "socket.h"
#include "status_json.h"

namespace mcping {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxVarIntBytes = 5;
constexpr std::int32_t kMaxPacket = 1 << 20;  // 1 MiB, checked before the packet is allocated
constexpr std::size_t kReadBuffer = 4096;
constexpr auto kConnectTimeout = 3s;
constexpr auto kExchangeTimeout = 5s;

// Reads the connection through a buffer of kReadBuffer bytes.
class BufferedReader final : public ByteReader {
public:
    explicit BufferedReader(Connection& conn) : conn_(conn) {}

    Result<std::uint8_t> readByte() override {
        if (pos_ == end_) {
            if (auto r = fill(); !r) return std::unexpected(r.error());
        }
        return buf_[pos_++];
    }

    // Fills out completely, or fails.
    Result<void> readFull(std::span<std::uint8_t> out) {
        while (!out.empty()) {
            if (pos_ == end_) {
                if (auto r = fill(); !r) return r;
            }
            std::size_t n = std::min(out.size(), end_ - pos_);
            std::memcpy(out.data(), buf_ + pos_, n);
            pos_ += n;
            out = out.subspan(n);
        }
        return {};
    }

private:
    Result<void> fill() {
        auto n = conn_.read(buf_);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(Error{"соединение закрыто"});
        pos_ = 0;
        end_ = *n;
        return {};
    }

    Connection& conn_;
    std::uint8_t buf_[kReadBuffer];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// The host part of "host:port" as the address is split for connecting: a bracketed host loses its
// brackets; a host that would make the split ambiguous is refused.
std::optional<std::string> dialHost(std::string_view host) {
    if (host.find('\0') != std::string_view::npos) return std::nullopt;
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return std::nullopt;
        host = host.substr(1, host.size() - 2);
        if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        return std::string(host);
    }
    if (host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
    return std::string(host);
}

Status exchangeOrThrow(Connection& conn, std::string_view host, int port);

}  // namespace

Bytes& appendVarInt(Bytes& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

Bytes& appendString(Bytes& out, std::string_view text) {
    appendVarInt(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::optional<DecodedVarInt> decodeVarInt(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    std::size_t limit = std::min(bytes.size(), kMaxVarIntBytes);
    for (std::size_t i = 0; i < limit; ++i) {
        value |= static_cast<std::uint32_t>(bytes[i] & 0x7F) << (7 * i);
        if ((bytes[i] & 0x80) == 0) return DecodedVarInt{static_cast<std::int32_t>(value), i + 1};
    }
    return std::nullopt;
}

Result<std::int32_t> readVarInt(ByteReader& reader) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kMaxVarIntBytes; ++i) {
        auto b = reader.readByte();
        if (!b) return std::unexpected(b.error());
        value |= static_cast<std::uint32_t>(*b & 0x7F) << (7 * i);
        if ((*b & 0x80) == 0) return static_cast<std::int32_t>(value);
    }
    return std::unexpected(Error{"слишком длинное число"});
}

Result<void> writePacket(Connection& conn, std::span<const std::uint8_t> payload) {
    Bytes frame;
    frame.reserve(kMaxVarIntBytes + payload.size());
    appendVarInt(frame, static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    if (auto n = conn.write(frame); !n) return std::unexpected(n.error());
    return {};
}

Status exchange(Connection& conn, std::string_view host, int port) {
    try {
        return exchangeOrThrow(conn, host, port);
    } catch (...) {
        return {};  // out of memory, or a connection of the caller's that throws
    }
}

Status Ping(std::string_view host, int port) {
    try {
        auto start = detail::Clock::now();
        if (port < 0 || port > 0xFFFF) return {};
        auto dial = dialHost(host);
        if (!dial) return {};
        auto conn = detail::dialTcp(*dial, static_cast<std::uint16_t>(port), start + kConnectTimeout);
        if (!conn) return {};
        (*conn)->setDeadline(detail::Clock::now() + kExchangeTimeout);
        return exchange(**conn, host, port);
    } catch (...) {
        return {};  // out of memory or out of threads: as good as unreachable
    }
}

namespace {

Status exchangeOrThrow(Connection& conn, std::string_view host, int port) {
    Bytes handshake{0x00};  // packet id
    appendVarInt(handshake, 0);  // protocol version: any, for a status request
    appendString(handshake, host);
    auto port16 = static_cast<std::uint16_t>(port);
    handshake.push_back(static_cast<std::uint8_t>(port16 >> 8));
    handshake.push_back(static_cast<std::uint8_t>(port16 & 0xFF));
    appendVarInt(handshake, 1);  // next state: status
    if (!writePacket(conn, handshake)) return {};

    static constexpr std::uint8_t request[] = {0x00};
    if (!writePacket(conn, request)) return {};

    BufferedReader reader(conn);
    auto length = readVarInt(reader);
    if (!length || *length < 1 || *length > kMaxPacket) return {};
    Bytes packet(static_cast<std::size_t>(*length));
    if (!reader.readFull(packet)) return {};

    std::span<const std::uint8_t> rest(packet);
    auto id = decodeVarInt(rest);  // the packet id; any id will do
    if (!id) return {};
    rest = rest.subspan(id->size);
    auto jsonLength = decodeVarInt(rest);
    if (!jsonLength || jsonLength->value < 0) return {};
    rest = rest.subspan(jsonLength->size);
    if (static_cast<std::size_t>(jsonLength->value) > rest.size()) return {};
    // Whatever follows the JSON text in the packet is ignored.
    std::string_view text(reinterpret_cast<const char*>(rest.data()), static_cast<std::size_t>(jsonLength->value));
    auto status = detail::parseStatus(text);
    if (!status) return {};
    return std::move(*status);
}

}  // namespace

}  // namespace mcping
