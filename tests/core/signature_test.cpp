// The ECDSA P-256 check against signatures made by the openssl command, on both systems.
#include <gtest/gtest.h>

#include <string>

#include "launcher/core/hash.h"
#include "launcher/core/signature.h"

namespace {

constexpr const char* kKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEz2RyOxV8qdzs+AMDyDvk2jUA1Jq5\n"
    "Y1iLXh1mqMaiieYzQzC/xcpyupVYPJ4hppor9aEckUx7G1q8dUZdICnxxg==\n"
    "-----END PUBLIC KEY-----\n";
constexpr const char* kOtherKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAERLqKQfxYhs2p91t3PN/vNJ/Ka9ij9fqdPEQDrPoVkVP2arDceMFVoDem0+udQGYurxwxFAXlkXvilSqrmhXBWg==";
// An Ed25519 key: a public key, but not of the curve.
constexpr const char* kEd25519 = "MCowBQYDK2VwAyEAFgp0ddLXOGGytmP3CA8dZmVVGLXXf0uhLLg69lX81Sc=";
// `openssl dgst -sha256 -sign` of "ferrowyn\n7": one whose r and s need no leading zero, one where
// both carry it.
constexpr const char* kShort =
    "MEMCH39JDEuy8k4BsleojP5A6LvGjf6syAdwK3v7tiPiT8ICIBnKp5urK0zWL6SFfq5Sk7MPpyblQ8SjcufNNaSDVH3h";
constexpr const char* kPadded =
    "MEUCIQDZqsPOVPLIgV+YMP09UFqDm0ZIXHFg4bQu1mWD7QIPYwIgM92Cwok68A02dUsLMXY2pIiy2Zv0+PIK9ppQ8bHTw50=";

std::string b64(const char* s) { return core::base64Decode(s).value_or("?"); }

TEST(Signature, ChecksOpensslSignaturesExactly) {
    auto key = core::publicKeyDer(kKeyPem);
    ASSERT_TRUE(key.has_value());
    // The same key written as the Base64 of its DER form, across lines.
    EXPECT_EQ(core::publicKeyDer(
                  "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEz2RyOxV8qdzs+AMDyDvk2jUA1Jq5\r\n"
                  " Y1iLXh1mqMaiieYzQzC/xcpyupVYPJ4hppor9aEckUx7G1q8dUZdICnxxg=="),
              key);
    const std::string other = *core::publicKeyDer(kOtherKey);
    std::string flipped = b64(kPadded);
    flipped[flipped.size() - 1] ^= 1;
    std::string trailing = b64(kShort) + std::string(1, '\0');

    struct Case {
        const char* what;
        std::string key, message, signature;
        bool good;
    };
    const Case cases[] = {
        {"short form", *key, "ferrowyn\n7", b64(kShort), true},
        {"leading zeros", *key, "ferrowyn\n7", b64(kPadded), true},
        {"another serial", *key, "ferrowyn\n8", b64(kShort), false},
        {"a line end added", *key, "ferrowyn\n7\n", b64(kPadded), false},
        {"another key", other, "ferrowyn\n7", b64(kShort), false},
        {"one bit of s changed", *key, "ferrowyn\n7", flipped, false},
        {"a byte after the signature", *key, "ferrowyn\n7", trailing, false},
        {"cut short", *key, "ferrowyn\n7", b64(kPadded).substr(0, 40), false},
        {"empty", *key, "ferrowyn\n7", "", false},
        {"not DER", *key, "ferrowyn\n7", std::string(64, '\x11'), false},
    };
    for (const auto& c : cases) {
        auto r = core::verifyP256(c.key, c.message, c.signature);
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().text();
        EXPECT_EQ(*r, c.good) << c.what;
    }
}

// The same point written compressed: 0x02 or 0x03 (y's parity), then x alone.
std::string compressed(const std::string& der) {
    const std::string x = der.substr(der.size() - 64, 32);
    const bool odd = static_cast<unsigned char>(der.back()) & 1;
    return std::string("\x30\x39", 2) + der.substr(2, 21) + std::string("\x03\x22\x00", 3) + (odd ? '\x03' : '\x02') + x;
}

TEST(Signature, KeyThatIsNoP256PublicKeyIsAnError) {
    const std::string key = *core::publicKeyDer(kKeyPem);
    // A compressed point and a byte after the key: read differently by OpenSSL and by Windows'
    // CryptoAPI, so refused on both.
    const std::string notKeys[] = {*core::publicKeyDer(kEd25519), "garbage", b64(kShort), compressed(key),
                                   key + std::string(1, '\0'), key.substr(0, key.size() - 1)};
    for (const auto& k : notKeys) {
        auto r = core::verifyP256(k, "ferrowyn\n7", b64(kShort));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "ключ обновлений не является открытым ключом ECDSA P-256");
    }
    for (const char* text : {"", "-----BEGIN PUBLIC KEY-----\nMFkw", "not base64!", "-----BEGIN PUBLIC KEY----------END PUBLIC KEY-----"})
        EXPECT_FALSE(core::publicKeyDer(text).has_value()) << text;
}

}  // namespace
