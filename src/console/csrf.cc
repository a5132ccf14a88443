/*
 * Checks form tokens. A session's token is compared in constant time. A login token is the
 * monotonic time it was issued, in decimal, joined by a dot to the HMAC-SHA256 of that text in
 * lowercase hex, keyed by a random secret made when LoginTokens is built. valid() splits the token
 * at its first dot, recomputes the hash of the part before it and checks the age, so no issued
 * token has to be stored.
 */
#include "console/csrf.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/decimal.h"
#include "console/random_token.h"

namespace quilmor::console {
namespace {

// One hour in milliseconds: 3600000.
constexpr std::uint64_t kLoginTokenLifeMs = 60 * 60 * 1000;

}  // namespace

bool csrf_token_matches(std::string_view sent, std::string_view expected) {
  return !expected.empty() && tokens_equal(sent, expected);
}

LoginTokens::LoginTokens(Clock& clock)
    : clock_(clock), secret_(random_hex_token(32)) {}

std::string LoginTokens::mac(std::string_view issued) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(issued.data()), issued.size(),
       digest, &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xf];
  }
  return text;
}

std::string LoginTokens::issue() {
  // The issue time as plain decimal text, e.g. "5000", so valid() can parse it back with
  // parse_unsigned_decimal.
  const std::string issued = std::to_string(clock_.monotonic_ms());
  return issued + "." + mac(issued);
}

bool LoginTokens::valid(std::string_view token) {
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view issued = token.substr(0, dot);
  const auto at = parse_unsigned_decimal(issued, UINT64_MAX);
  if (!at || !tokens_equal(token.substr(dot + 1), mac(issued))) return false;
  const std::uint64_t now = clock_.monotonic_ms();
  // An issue time later than now fails, and so does one more than an hour old. For example, issued
  // 1000 and checked at 3601001 is 3600001 ms old, so it fails.
  return *at <= now && now - *at <= kLoginTokenLifeMs;
}

}  // namespace quilmor::console
