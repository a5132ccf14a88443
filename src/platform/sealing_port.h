// Sealing a secret to a public key on this machine: only the holder of the
// matching private key can open what comes out, so the sealed bytes may be
// kept where any agent account can read them. Which key is acceptable (its
// size, its public exponent) is decided in portable code
// (storage_db/custody.h); a backend delivers the key's facts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quilmor {

// An RSA public key ready to seal with.
class SealingKey {
 public:
  virtual ~SealingKey() = default;
  // Bits of the modulus.
  virtual unsigned bits() const = 0;
  // The public exponent as the key holds it: big-endian bytes without
  // leading zero bytes (65537 is "\x01\x00\x01"); empty for zero.
  virtual std::string public_exponent() const = 0;
  // RSA-OAEP with SHA-256 as the hash and as the MGF1 hash, empty label: the
  // raw ciphertext, as many bytes as the modulus. Padding is random, so two
  // sealings of one secret differ. Fails when the secret is too long for
  // the key or the system refuses the operation.
  virtual Result<std::string> seal(std::string_view secret) const = 0;
};

class Sealing {
 public:
  virtual ~Sealing() = default;
  // The RSA key of a PEM "PUBLIC KEY" block (SubjectPublicKeyInfo, as
  // `openssl pkey -pubout` writes it). kInvalid when the text holds no such
  // block or the key is not RSA.
  virtual Result<std::unique_ptr<SealingKey>> public_key(
      std::string_view pem) = 0;
};

// A Sealing that refuses every key: the stand-in of platforms assembled for
// a job that never seals.
Sealing& no_sealing();

}  // namespace quilmor
