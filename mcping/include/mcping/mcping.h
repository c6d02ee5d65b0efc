// Server status ping: asks a Minecraft server whether it is up, with the game's own status
// exchange (handshake into the status state, status request, status response carrying a JSON text).
//
// The library stands on its own: it depends on nothing else of the launcher. It never throws and
// never reports an error from Ping: a server that cannot be reached or answers nonsense is offline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mcping {

// What the page learns about the server.
struct Status {
    bool Online = false;        // a complete, well-formed status response arrived
    std::int64_t Players = 0;   // players → online
    std::int64_t Max = 0;       // players → max
    std::string Version;        // version → name
    // players → sample → each name, in the order given. Empty when the server sends no sample;
    // absent (JSON null) only when the server is offline.
    std::optional<std::vector<std::string>> Names;

    friend bool operator==(const Status&, const Status&) = default;
};

// Asks host:port for its status. Blocks for the whole exchange: at most 3 seconds to connect
// (the name lookup included) and then at most 5 seconds for everything else. Any failure gives
// the empty record Status{}. Safe to call from any thread, several at once.
Status Ping(std::string_view host, int port);

// The record as the page receives it:
// {"online":…,"players":…,"max":…,"version":"…","names":[…] or null}.
// Strings are escaped for a web page: "<", ">", "&", U+2028 and U+2029 as \u escapes, control
// characters escaped, invalid UTF-8 written as \ufffd.
std::string toJson(const Status& status);

// ---- building blocks of the exchange ----

using Bytes = std::vector<std::uint8_t>;

struct Error {
    std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

// A byte stream to the server.
class Connection {
public:
    virtual ~Connection() = default;
    // Writes all of data, or fails; returns the number of bytes written.
    virtual Result<std::size_t> write(std::span<const std::uint8_t> data) = 0;
    // Reads at least one byte into buf (buf is not empty); 0 means the peer closed the stream.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

// A source of single bytes; an error ends the stream.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    virtual Result<std::uint8_t> readByte() = 0;
};

// Sends one packet: the VarInt of the payload's length, then the payload, in one write.
Result<void> writePacket(Connection& conn, std::span<const std::uint8_t> payload);

// Reads one VarInt (at most 5 bytes, a signed 32-bit value). A read error is returned as it is;
// a fifth byte that still announces another one fails with "слишком длинное число".
Result<std::int32_t> readVarInt(ByteReader& reader);

// Appends value, taken as an unsigned 32-bit number, as a VarInt of 1 to 5 bytes.
Bytes& appendVarInt(Bytes& out, std::uint32_t value);

// Appends the VarInt of text's length in bytes, then text's bytes unchanged.
Bytes& appendString(Bytes& out, std::string_view text);

struct DecodedVarInt {
    std::int32_t value = 0;
    std::size_t size = 0;  // bytes taken
};

// Decodes the VarInt at the start of bytes; nothing when it does not end within 5 bytes or
// before the end of bytes.
std::optional<DecodedVarInt> decodeVarInt(std::span<const std::uint8_t> bytes);

// The status exchange over a connection that is already open: handshake for host and port
// (port sent as an unsigned 16-bit number), status request, status response. Ping is this after
// connecting and setting the deadline.
Status exchange(Connection& conn, std::string_view host, int port);

}  // namespace mcping
