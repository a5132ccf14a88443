// Which public keys may hold recovery keys: the rule on the facts the
// sealing backend reads from the key, and a private key in the text.
#include <gtest/gtest.h>

#include <string>

#include "storage_db/custody.h"
#include "support/custody_key_cases.h"

namespace quilmor {
namespace {

// A key with chosen facts, for the rule alone.
class FactsKey : public SealingKey {
 public:
  FactsKey(unsigned bits, std::string exponent)
      : bits_(bits), exponent_(std::move(exponent)) {}
  unsigned bits() const override { return bits_; }
  std::string public_exponent() const override { return exponent_; }
  Result<std::string> seal(std::string_view) const override {
    return Error{ErrorKind::kInvalid, "not for sealing"};
  }

 private:
  unsigned bits_;
  std::string exponent_;
};

TEST(CustodyKeyRule, SizeAndExponent) {
  using namespace std::string_literals;
  const struct {
    unsigned bits;
    std::string exponent;  // big-endian
    const char* refusal;   // nullptr: accepted
  } cases[] = {
      {2048, "\x01\x00\x01"s, nullptr},
      {4096, "\x01\x00\x01"s, nullptr},
      {2048, "\x01\x00\x03"s, nullptr},
      {2048, "\x01\x00\x00\x00\x01"s, nullptr},
      {2047, "\x01\x00\x01"s, "tiene 2047 bits, menos de los 2048 necesarios"},
      {1024, "\x01\x00\x01"s, "tiene 1024 bits, menos de los 2048 necesarios"},
      {2048, "\x01"s,
       "tiene exponente público 1; se necesita uno impar de 65537 o más"},
      {2048, "\x03"s, "tiene exponente público 3; se necesita"},
      {2048, "\xff\xff"s, "tiene exponente público 65535; se necesita"},
      {2048, "\x01\x00\x02"s, "tiene exponente público 65538; se necesita"},
      {2048, "\x01\x00\x00\x00\x00\x00\x00\x00\x00"s,
       "tiene exponente público de 9 bytes; se necesita"},
      {2048, ""s, "tiene exponente público 0; se necesita"},
  };
  for (const auto& c : cases) {
    const FactsKey key(c.bits, c.exponent);
    const auto refusal = custody_key_refusal(key);
    SCOPED_TRACE(std::to_string(c.bits) + " bits, exponent of " +
                 std::to_string(c.exponent.size()) + " bytes");
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_TRUE(refusal->starts_with(c.refusal)) << *refusal;
    }
  }
}

TEST(CustodyKeyRule, KeysAsTheSealingReadsThem) {
  Sealing& sealing = testing::host_sealing();
  const std::string good = testing::kCustodyKeyExponent65537;
  const std::string private_block =
      "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"
      "-----END PRIVATE KEY-----\n";
  const struct {
    const char* what;
    std::string pem;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"2048 bits, 65537", good, nullptr},
      {"exponent 1", testing::kCustodyKeyExponent1,
       "tiene exponente público 1;"},
      {"exponent 3", testing::kCustodyKeyExponent3,
       "tiene exponente público 3;"},
      {"exponent 65538", testing::kCustodyKeyExponent65538,
       "tiene exponente público 65538;"},
      {"a private key before the public one", private_block + good,
       "contiene una clave privada"},
      {"a private key after it", good + private_block,
       "contiene una clave privada"},
      {"an RSA private key",
       "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
       "contiene una clave privada"},
      {"no key", "custody\n", "no es una clave pública RSA en PEM: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto key = custody_public_key(sealing, c.pem);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(key.ok()) << key.error().message;
      EXPECT_EQ(key.value()->bits(), 2048u);
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error().kind, ErrorKind::kInvalid);
      EXPECT_TRUE(key.error().message.starts_with(c.refusal))
          << key.error().message;
    }
  }
}

}  // namespace
}  // namespace quilmor
