// Sealing on the simulated machine, opened by the openssl command as the
// administrator opens it (which texts are keys: the sealing contract).
#include "platform/sim/openssl_sealing.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/custody_keys.h"
#include "support/key_pair_suite.h"

namespace quilmor::sim {
namespace {

using testing::KeyPair;

// Fixed text sealed and opened in the tests.
constexpr const char* kRecoveryKey =
    "402127-319231-605473-126544-694419-581350-245487-111540";

// Builds on KeyPairSuite's key_dir() and administrator pair; read turns an absolute path under
// key_dir into the relative form key_dir().read takes.
class OpensslSealingTest : public testing::KeyPairSuite {
 protected:
  static std::string read(const std::filesystem::path& file) {
    return key_dir().read(file.lexically_relative(key_dir().path()).string());
  }
  // Parses the administrator's public PEM; a parse failure is reported and yields null, which the
  // callers' ASSERT_NE stops at.
  std::unique_ptr<SealingKey> admin_key() {
    auto key = sealing_.public_key(read(admin_pair().public_pem));
    EXPECT_TRUE(key.ok()) << key.error().message;
    return key.ok() ? std::move(key).value() : nullptr;
  }

  OpensslSealing sealing_;
};

// A 2048-bit RSA key seals into one 256-byte modulus-length block. Both seals open to the original
// text with the openssl command, and a freshly made second private key opens neither.
TEST_F(OpensslSealingTest, TheAdministratorsPrivateKeyOpensWhatIsSealed) {
  const auto key = admin_key();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->bits(), 2048u);
  const auto first = key->seal(kRecoveryKey);
  const auto second = key->seal(kRecoveryKey);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(first->size(), 256u);
  EXPECT_EQ(testing::openssl_open(admin_pair().private_pem, *first),
            kRecoveryKey);
  EXPECT_EQ(testing::openssl_open(admin_pair().private_pem, *second),
            kRecoveryKey);
  // OAEP padding is random: equal keys do not show as equal ciphertexts.
  EXPECT_NE(*first, *second);
  // Another private key opens nothing.
  const KeyPair other = testing::make_rsa_key_pair(key_dir().path(), "other");
  EXPECT_EQ(testing::openssl_open(other.private_pem, *first), std::nullopt);
}

// public_key must pass over a comment line and an empty certificate block to find the public key
// block after them.
TEST_F(OpensslSealingTest, ThePublicKeyBlockIsFoundAmongOthers) {
  const std::string pem = read(admin_pair().public_pem);
  auto key = sealing_.public_key("# custody key of the IT department\n" +
                                 std::string("-----BEGIN CERTIFICATE-----\n") +
                                 "-----END CERTIFICATE-----\n" + pem);
  ASSERT_TRUE(key.ok()) << key.error().message;
  const auto sealed = key.value()->seal("k");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(testing::openssl_open(admin_pair().private_pem, *sealed), "k");
}

}  // namespace
}  // namespace quilmor::sim
