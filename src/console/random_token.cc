/*
 * Makes hex tokens from OpenSSL's random bytes, compares them without timing leaks and overwrites
 * secrets in place.
 */
#include "console/random_token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <iostream>
#include <vector>

namespace quilmor::console {

std::string random_hex_token(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    std::cerr << "[X] El generador aleatorio de OpenSSL falló.\n";
    std::abort();
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  for (const unsigned char byte : random) {
    // The high nibble is written first: byte 0x3c becomes "3" then "c".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  // Clears the raw bytes, leaving only the returned text.
  OPENSSL_cleanse(random.data(), random.size());
  return text;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  // Only the length can leak through timing; the contents are compared by CRYPTO_memcmp.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace quilmor::console
