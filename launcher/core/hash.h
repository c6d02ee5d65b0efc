// SHA-1 and SHA-256 as lowercase hexadecimal text, and Base64.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/core/error.h"

namespace core {

enum class HashKind { Sha1, Sha256 };

// An incremental hash; one per stream.
class Hasher {
public:
    explicit Hasher(HashKind kind);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;

    void update(const void* data, size_t size);
    void update(std::string_view s) { update(s.data(), s.size()); }
    // The digest as lowercase hexadecimal; the hasher is spent afterwards.
    std::string hexDigest();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads the whole file through the hash; the empty text when it cannot be opened or read to its end.
std::string hashFile(const std::string& path, HashKind kind);
// The same, with the reason when the file cannot be read ("open /x: …", "read /x: …").
Result<std::string> digestFile(const std::string& path, HashKind kind);
inline std::string sha1File(const std::string& path) { return hashFile(path, HashKind::Sha1); }
inline std::string sha256Sum(const std::string& path) { return hashFile(path, HashKind::Sha256); }

std::string sha1Hex(std::string_view data);
std::string sha256Hex(std::string_view data);

std::string toHex(const void* data, size_t size);

// Standard Base64 with "=" padding and no line breaks.
std::string base64Encode(std::string_view data);
// Strict standard Base64; nullopt on anything else.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace core
