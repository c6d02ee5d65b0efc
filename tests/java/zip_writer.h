// A small ZIP writer for test fixtures: stored and deflated entries, directory entries, Unix modes,
// ZIP64 records, and the knobs to damage what it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testzip {

struct Entry {
    std::string name;
    std::string data{};
    std::uint16_t method = 8;           // 0 stored, 8 deflated; anything else is written stored
    std::uint32_t unixMode = 0;         // type and permission bits; set, the entry is made "on Unix"
    std::uint16_t flags = 0;            // general purpose flags (bit 11, UTF-8 names, is added for non-ASCII)
    std::optional<std::uint32_t> crc{};  // the recorded CRC-32 instead of the real one
    std::optional<std::uint64_t> size{};  // the recorded size instead of the real one
};

struct Options {
    bool zip64 = false;       // every size and offset through ZIP64 extra fields and end records
    std::string comment{};    // the archive comment after the end record
    std::string prefix{};     // bytes before the first entry (offsets stay relative to the file)
};

// The whole archive.
std::string build(const std::vector<Entry>& entries, const Options& options = {});

// Raw deflate (no zlib header), as ZIP stores it.
std::string deflateRaw(const std::string& data);

}  // namespace testzip
