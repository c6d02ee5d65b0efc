// The parts of hashing and Base64 that need nothing from the system.
#include "launcher/core/hash.h"

#include <array>

namespace core {

std::string hashFile(const std::string& path, HashKind kind) { return digestFile(path, kind).value_or(""); }

std::string sha1Hex(std::string_view data) {
    Hasher h(HashKind::Sha1);
    h.update(data);
    return h.hexDigest();
}

std::string sha256Hex(std::string_view data) {
    Hasher h(HashKind::Sha256);
    h.update(data);
    return h.hexDigest();
}

std::string toHex(const void* data, size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 0xF];
    }
    return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of each alphabet character; -1 for everything else.
constexpr std::array<signed char, 256> kValues = [] {
    std::array<signed char, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return v;
}();

}  // namespace

std::string base64Encode(std::string_view data) {
    std::string out;
    out.reserve(4 * ((data.size() + 2) / 3));
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        unsigned n = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (size_t left = data.size() - i; left > 0) {
        unsigned n = p[i] << 16;
        if (left == 2) n |= p[i + 1] << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Groups of four alphabet characters; only the last group may end in one or two "=".
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    if (text.ends_with("==")) pad = 2;
    else if (text.ends_with('=')) pad = 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    const size_t body = text.size() - pad;
    unsigned acc = 0;
    int bits = 0;
    for (size_t i = 0; i < body; ++i) {
        int v = kValues[static_cast<unsigned char>(text[i])];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace core
