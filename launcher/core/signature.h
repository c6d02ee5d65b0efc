// ECDSA P-256 signatures with SHA-256: the check of a signed update (the site's answer carries a
// signature that only the holder of the project's private key can make).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "launcher/core/error.h"

namespace core {

// The DER form (SubjectPublicKeyInfo) of a public key written as PEM ("-----BEGIN PUBLIC KEY-----"
// … "-----END PUBLIC KEY-----") or as the Base64 of that DER form, white space anywhere ignored;
// nullopt when the text is neither.
std::optional<std::string> publicKeyDer(std::string_view text);

// True when `keyDer` is one whole DER value (nothing after it) whose last element, the public
// point, is in the uncompressed form (0x04, then x and y): the one form both systems' libraries
// read alike. A compressed point, or a byte after the key, is no key of ours on either system.
bool plainKeyForm(std::string_view keyDer);

// Whether `signature`, a DER ECDSA signature (a SEQUENCE of the two INTEGERs r and s), signs the
// SHA-256 of `message` under `keyDer`, the DER form of an ECDSA P-256 public key. A signature that
// is not well-formed is false; a key that is no P-256 public key, or not in plainKeyForm, is an
// error.
Result<bool> verifyP256(std::string_view keyDer, std::string_view message, std::string_view signature);

}  // namespace core
