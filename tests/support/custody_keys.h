// RSA key pairs made at test time with the openssl command, and sealed
// bytes opened by it the way an administrator opens them: nothing of the
// code under test takes part in making or opening.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "storage_db/custody.h"

namespace quilmor::testing {

struct KeyPair {
  std::filesystem::path private_pem;
  std::filesystem::path public_pem;  // SubjectPublicKeyInfo
};

// A new RSA pair of `bits` in `folder`, files named after `name`. Throws
// when openssl fails.
KeyPair make_rsa_key_pair(const std::filesystem::path& folder,
                          const std::string& name, unsigned bits = 2048);

// A new EC (P-256) public key, a key the custody must refuse.
std::filesystem::path make_ec_public_key(const std::filesystem::path& folder,
                                         const std::string& name);

// `openssl pkeyutl -decrypt` with RSA-OAEP, SHA-256 and MGF1 SHA-256 of
// the raw bytes; absent when openssl refuses them.
std::optional<std::string> openssl_open(
    const std::filesystem::path& private_pem, const std::string& sealed);

// openssl_open of the base64 text the custody column holds.
std::optional<std::string> openssl_open_base64(
    const std::filesystem::path& private_pem, const std::string& text);

// Sealed custody to the public key of the file, sealing as the simulated
// machine does; a file that is no usable key gives sealed custody without
// a key, as a run whose public key is broken has.
Custody sealed_custody(const std::filesystem::path& public_pem);

}  // namespace quilmor::testing
