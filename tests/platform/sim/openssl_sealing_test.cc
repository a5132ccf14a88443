// Sealing on the simulated machine, opened by the openssl command as the
// administrator opens it (which texts are keys: the sealing contract).
#include "platform/sim/openssl_sealing.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/custody_keys.h"
#include "support/temp_dir.h"

namespace quilmor::sim {
namespace {

using testing::KeyPair;

constexpr const char* kRecoveryKey =
    "402127-319231-605473-126544-694419-581350-245487-111540";

class OpensslSealingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    pair_ = new KeyPair(testing::make_rsa_key_pair(dir_->path(), "admin"));
  }
  static void TearDownTestSuite() {
    delete pair_;
    delete dir_;
  }
  static std::string read(const std::filesystem::path& file) {
    return dir_->read(file.lexically_relative(dir_->path()).string());
  }
  std::unique_ptr<SealingKey> admin_key() {
    auto key = sealing_.public_key(read(pair_->public_pem));
    EXPECT_TRUE(key.ok()) << key.error().message;
    return key.ok() ? std::move(key).value() : nullptr;
  }

  static testing::TempDir* dir_;
  static KeyPair* pair_;
  OpensslSealing sealing_;
};

testing::TempDir* OpensslSealingTest::dir_ = nullptr;
KeyPair* OpensslSealingTest::pair_ = nullptr;

TEST_F(OpensslSealingTest, TheAdministratorsPrivateKeyOpensWhatIsSealed) {
  const auto key = admin_key();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->bits(), 2048u);
  const auto first = key->seal(kRecoveryKey);
  const auto second = key->seal(kRecoveryKey);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(first->size(), 256u);
  EXPECT_EQ(testing::openssl_open(pair_->private_pem, *first), kRecoveryKey);
  EXPECT_EQ(testing::openssl_open(pair_->private_pem, *second), kRecoveryKey);
  // OAEP padding is random: equal keys do not show as equal ciphertexts.
  EXPECT_NE(*first, *second);
  // Another private key opens nothing.
  const KeyPair other = testing::make_rsa_key_pair(dir_->path(), "other");
  EXPECT_EQ(testing::openssl_open(other.private_pem, *first), std::nullopt);
}

TEST_F(OpensslSealingTest, ThePublicKeyBlockIsFoundAmongOthers) {
  const std::string pem = read(pair_->public_pem);
  auto key = sealing_.public_key("# custody key of the IT department\n" +
                                 std::string("-----BEGIN CERTIFICATE-----\n") +
                                 "-----END CERTIFICATE-----\n" + pem);
  ASSERT_TRUE(key.ok()) << key.error().message;
  const auto sealed = key.value()->seal("k");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(testing::openssl_open(pair_->private_pem, *sealed), "k");
}

}  // namespace
}  // namespace quilmor::sim
