// The parts of the signature check that are the same on every system: reading the key's text.
#include "launcher/core/signature.h"

#include "launcher/core/hash.h"

namespace core {

namespace {

std::string withoutSpace(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out.push_back(c);
    return out;
}

}  // namespace

bool plainKeyForm(std::string_view der) {
    // The outer SEQUENCE's length, in the short form or the long one of one or two bytes.
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) return false;
    size_t header = 2;
    size_t length = static_cast<unsigned char>(der[1]);
    if (length == 0x81 || length == 0x82) {
        const size_t bytes = length - 0x80;
        if (der.size() < 2 + bytes) return false;
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(der[2 + i]);
        header += bytes;
    } else if (length > 0x7f) {
        return false;
    }
    if (header + length != der.size()) return false;
    // The key's BIT STRING ends the value: tag, length 66, no unused bits, 0x04, x and y.
    constexpr size_t kPoint = 1 + 2 * 32;
    if (der.size() < header + 3 + kPoint) return false;
    const size_t at = der.size() - kPoint - 3;
    return static_cast<unsigned char>(der[at]) == 0x03 && static_cast<unsigned char>(der[at + 1]) == kPoint + 1 &&
           der[at + 2] == 0 && static_cast<unsigned char>(der[at + 3]) == 0x04;
}

std::optional<std::string> publicKeyDer(std::string_view text) {
    constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
    constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
    if (const size_t begin = text.find(kBegin); begin != std::string_view::npos) {
        const size_t from = begin + kBegin.size();
        const size_t end = text.find(kEnd, from);
        if (end == std::string_view::npos) return std::nullopt;
        text = text.substr(from, end - from);
    }
    auto der = base64Decode(withoutSpace(text));
    if (!der || der->empty()) return std::nullopt;
    return der;
}

}  // namespace core
