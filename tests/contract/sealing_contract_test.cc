// The sealing port on every backend: which texts are RSA public keys, the
// size each reports, and what sealing gives. Whether the administrator's
// private key opens the result is proven where openssl runs (the simulated
// machine's own test, and the Wine proof of the Windows exe).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "contract/backend.h"
#include "support/custody_key_pems.h"

namespace quilmor::contract {
namespace {

// Public halves of throw-away pairs whose private halves were discarded.
constexpr const char* kRsa2048 = testing::kCustodyKeyExponent65537;
constexpr const char* kRsa1024 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDB2VgiLxCOO1ZsdDgSa0oEg5bG\n"
    "NP41Dz5nQMAYpmeAqcJMXI2uNILERLQHbYrsyedLUwqYDLlDtTGaqDudsOm5fyz6\n"
    "YjbVKZECZtEeh6I9s2zOaSuIWwd2sLI/MHeBcdoWv17KPf7oDLKb8hqhuzE/NmQ4\n"
    "Ei4asmsUJiL/eBupNwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
// kRsa2048 in the PKCS #1 form, which is not a SubjectPublicKeyInfo.
constexpr const char* kRsa2048Pkcs1 =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIIBCgKCAQEAoDjEXOJgweJqT+Q2XOGeHFvT8DsXGx8CCTX7knQ+s2XvG7uuML62\n"
    "sVZwR2EO3SQIstpAMJ2VP8Blf4Qo0nMP7R4Xp6kKw4bYUfnklkeE1KxNGJkDV8cB\n"
    "g+dT+JU8zSIXLgEfvCTn7arQgYE27g1/16fCLK4H8y/5awUxgPz4mufKkByvYo+V\n"
    "Kfcb6ITFs9TM9yBjPd3UYbTrPDwO+zy0+VYQhcJquM29OGwYMRk3STXH5/jdSD34\n"
    "tGNp2LZ/cXbrR8QjQnWVOTHbjdfn0jpKXd/zuqpVmizGOJeVefRSEWdneZSBDHN9\n"
    "iDd31KERhGE0v5SyZNV9kfmSQK4JwpgSJQIDAQAB\n"
    "-----END RSA PUBLIC KEY-----\n";
constexpr const char* kEcP256 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEWzOHZy9GG3Q32M7qqPRskBQwkeUC\n"
    "jTW0dBBEquJzlM7eeKo3r4e+idcxlwrQ2FMHfKzfB5Oz9Jcb7F+lVfM5Ew==\n"
    "-----END PUBLIC KEY-----\n";

// kRsa2048's modulus with public exponents the custody refuses.
constexpr const char* kRsa2048Exponent3 = testing::kCustodyKeyExponent3;
constexpr const char* kRsa2048Exponent1 = testing::kCustodyKeyExponent1;

class SealingContract : public ::testing::Test {
 protected:
  Sealing& sealing() { return backend_->platform().sealing; }
  std::unique_ptr<SealingKey> key(const std::string& pem) {
    auto read = sealing().public_key(pem);
    EXPECT_TRUE(read.ok()) << backend_->name() << ": " << read.error().message;
    return read.ok() ? std::move(read).value() : nullptr;
  }

  std::unique_ptr<Backend> backend_ = make_backend({});
};

TEST_F(SealingContract, RsaPublicKeysAreReadWithTheirSize) {
  const auto big = key(kRsa2048);
  const auto small = key(kRsa1024);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(big->bits(), 2048u);
  // Too small for custody, but that rule is not the backend's.
  EXPECT_EQ(small->bits(), 1024u);
  // Text around the block, and other blocks before it, are passed over.
  const auto among =
      key(std::string("custody key\n") + kRsa2048Pkcs1 + kRsa2048);
  ASSERT_NE(among, nullptr);
  EXPECT_EQ(among->bits(), 2048u);
}

// The exponent is a fact of the key for portable code to judge: big-endian
// without leading zeros. A backend may refuse exponent 1 itself; if it
// takes the key, it must report it as it is.
TEST_F(SealingContract, PublicExponentsAreReportedAsTheKeyHoldsThem) {
  const auto usual = key(kRsa2048);
  const auto three = key(kRsa2048Exponent3);
  ASSERT_NE(usual, nullptr);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(usual->public_exponent(), std::string("\x01\x00\x01", 3));
  EXPECT_EQ(three->public_exponent(), "\x03");
  EXPECT_EQ(three->bits(), 2048u);
  const auto one = sealing().public_key(kRsa2048Exponent1);
  if (one.ok()) {
    EXPECT_EQ(one.value()->public_exponent(), "\x01");
  }
}

TEST_F(SealingContract, TextsThatAreNoRsaPublicKeyAreRefused) {
  const std::string whole = kRsa2048;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not PEM", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ admin@host\n"},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"broken base64",
       "-----BEGIN PUBLIC KEY-----\nAAAA\n"
       "-----END PUBLIC KEY-----\n"},
      {"RSA key in the PKCS #1 form", kRsa2048Pkcs1},
      {"EC key", kEcP256},
  };
  for (const auto& c : cases) {
    const auto read = sealing().public_key(c.text);
    ASSERT_FALSE(read.ok()) << backend_->name() << ": " << c.what;
    EXPECT_EQ(read.error().kind, ErrorKind::kInvalid) << c.what;
  }
}

TEST_F(SealingContract, SealingGivesRandomisedModulusSizedTexts) {
  const auto sealer = key(kRsa2048);
  ASSERT_NE(sealer, nullptr);
  const std::string secret =
      "402127-319231-605473-126544-694419-581350-245487-111540";
  const auto first = sealer->seal(secret);
  const auto second = sealer->seal(secret);
  ASSERT_TRUE(first.ok()) << backend_->name() << ": " << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(first->size(), 256u);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->find(secret), std::string::npos);
  // OAEP with SHA-256 holds at most 256 - 2 * 32 - 2 bytes under 2048 bits.
  EXPECT_TRUE(sealer->seal(std::string(190, 'x')).ok());
  EXPECT_FALSE(sealer->seal(std::string(191, 'x')).ok());
}

}  // namespace
}  // namespace quilmor::contract
