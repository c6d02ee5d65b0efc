// The ECDSA P-256 check through OpenSSL.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "launcher/core/signature.h"

namespace core {

Result<bool> verifyP256(std::string_view keyDer, std::string_view message, std::string_view signature) {
    // Read alike on both systems: one whole value, an uncompressed point.
    if (!plainKeyForm(keyDer)) return fail("ключ обновлений не является открытым ключом ECDSA P-256");
    const auto* p = reinterpret_cast<const unsigned char*>(keyDer.data());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(keyDer.size())),
                                                            &EVP_PKEY_free);
    char group[64] = {};
    size_t groupLen = 0;
    if (!key || p != reinterpret_cast<const unsigned char*>(keyDer.data() + keyDer.size()) ||
        !EVP_PKEY_is_a(key.get(), "EC") ||
        !EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &groupLen) ||
        std::strcmp(group, "prime256v1") != 0)
        return fail("ключ обновлений не является открытым ключом ECDSA P-256");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return fail("не удалось проверить подпись (OpenSSL)");
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace core
