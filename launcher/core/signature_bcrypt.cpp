// The ECDSA P-256 check through CNG (BCrypt); the key's DER form is read by CryptoAPI.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "launcher/core/signature.h"

namespace core {

namespace {

constexpr size_t kCoordinate = 32;  // bytes of one P-256 coordinate, and of r and s

// One INTEGER of the signature's SEQUENCE at `at`, as the 32 big-endian bytes BCrypt wants; false
// for anything but the strict DER form of a number that fits.
bool readInteger(std::string_view der, size_t& at, unsigned char* out) {
    if (at + 2 > der.size() || der[at] != 0x02) return false;
    size_t len = static_cast<unsigned char>(der[at + 1]);
    at += 2;
    if (len == 0 || len > 0x7f || at + len > der.size()) return false;
    std::string_view n = der.substr(at, len);
    at += len;
    if (static_cast<unsigned char>(n[0]) & 0x80) return false;  // negative
    if (n.size() > 1 && n[0] == 0 && !(static_cast<unsigned char>(n[1]) & 0x80)) return false;  // padded
    if (n[0] == 0) n.remove_prefix(1);
    if (n.size() > kCoordinate) return false;
    std::memset(out, 0, kCoordinate);
    std::memcpy(out + kCoordinate - n.size(), n.data(), n.size());
    return true;
}

// r and s of a DER ECDSA signature, side by side.
bool rawSignature(std::string_view der, std::array<unsigned char, 2 * kCoordinate>& out) {
    if (der.size() < 2 || der[0] != 0x30 || static_cast<unsigned char>(der[1]) > 0x7f ||
        static_cast<size_t>(static_cast<unsigned char>(der[1])) != der.size() - 2)
        return false;
    size_t at = 2;
    return readInteger(der, at, out.data()) && readInteger(der, at, out.data() + kCoordinate) && at == der.size();
}

struct KeyInfoFree {
    void operator()(CERT_PUBLIC_KEY_INFO* p) const noexcept { LocalFree(p); }
};
struct AlgClose {
    void operator()(void* h) const noexcept { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashDestroy {
    void operator()(void* h) const noexcept { BCryptDestroyHash(h); }
};
struct KeyDestroy {
    void operator()(void* h) const noexcept { BCryptDestroyKey(h); }
};

}  // namespace

Result<bool> verifyP256(std::string_view keyDer, std::string_view message, std::string_view signature) {
    // Read alike on both systems: one whole value, an uncompressed point.
    if (!plainKeyForm(keyDer)) return fail("ключ обновлений не является открытым ключом ECDSA P-256");
    CERT_PUBLIC_KEY_INFO* decoded = nullptr;
    DWORD size = 0;
    const bool read = CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                                          reinterpret_cast<const BYTE*>(keyDer.data()), static_cast<DWORD>(keyDer.size()),
                                          CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size);
    std::unique_ptr<CERT_PUBLIC_KEY_INFO, KeyInfoFree> info(read ? decoded : nullptr);
    // The named curve's OID, 1.2.840.10045.3.1.7, as the algorithm's DER parameters.
    static constexpr unsigned char kP256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
    const auto& alg = info ? info->Algorithm : CRYPT_ALGORITHM_IDENTIFIER{};
    const auto& point = info ? info->PublicKey : CRYPT_BIT_BLOB{};
    if (!info || !alg.pszObjId || std::strcmp(alg.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
        alg.Parameters.cbData != sizeof kP256 || std::memcmp(alg.Parameters.pbData, kP256, sizeof kP256) != 0 ||
        point.cbData != 1 + 2 * kCoordinate || point.pbData[0] != 0x04 /* uncompressed */)
        return fail("ключ обновлений не является открытым ключом ECDSA P-256");

    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kCoordinate);
    auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
    header->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header->cbKey = kCoordinate;
    std::memcpy(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), point.pbData + 1, 2 * kCoordinate);

    BCRYPT_ALG_HANDLE rawAlg = nullptr;
    if (BCryptOpenAlgorithmProvider(&rawAlg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0)
        return fail("не удалось проверить подпись (BCrypt)");
    std::unique_ptr<void, AlgClose> ecdsa(rawAlg);
    BCRYPT_KEY_HANDLE rawKey = nullptr;
    if (BCryptImportKeyPair(rawAlg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &rawKey, blob.data(), static_cast<ULONG>(blob.size()),
                            0) < 0)
        return fail("ключ обновлений не является открытым ключом ECDSA P-256");
    std::unique_ptr<void, KeyDestroy> key(rawKey);

    std::array<unsigned char, 2 * kCoordinate> rs{};
    if (!rawSignature(signature, rs)) return false;

    BCRYPT_ALG_HANDLE rawSha = nullptr;
    if (BCryptOpenAlgorithmProvider(&rawSha, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
        return fail("не удалось проверить подпись (BCrypt)");
    std::unique_ptr<void, AlgClose> sha(rawSha);
    std::array<unsigned char, 32> digest{};
    BCRYPT_HASH_HANDLE rawHash = nullptr;
    if (BCryptCreateHash(rawSha, &rawHash, nullptr, 0, nullptr, 0, 0) < 0)
        return fail("не удалось проверить подпись (BCrypt)");
    std::unique_ptr<void, HashDestroy> hash(rawHash);
    if (BCryptHashData(rawHash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                       static_cast<ULONG>(message.size()), 0) < 0 ||
        BCryptFinishHash(rawHash, digest.data(), static_cast<ULONG>(digest.size()), 0) < 0)
        return fail("не удалось проверить подпись (BCrypt)");
    return BCryptVerifySignature(rawKey, nullptr, digest.data(), static_cast<ULONG>(digest.size()), rs.data(),
                                 static_cast<ULONG>(rs.size()), 0) >= 0;
}

}  // namespace core
