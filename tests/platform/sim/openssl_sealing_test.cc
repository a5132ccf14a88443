// Sealing on the simulated machine, opened by the openssl command as the
// administrator opens it.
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

TEST_F(OpensslSealingTest, TextsThatAreNoRsaPublicKeyAreRefused) {
  const std::string pem = read(pair_->public_pem);
  const std::string pkcs1 =
      testing::run_shell("openssl pkey -pubin -in " +
                         testing::shell_quote(pair_->public_pem.string()) +
                         " -outform PEM | openssl rsa -pubin -RSAPublicKey_out"
                         " 2>/dev/null")
          .out;
  ASSERT_NE(pkcs1.find("BEGIN RSA PUBLIC KEY"), std::string::npos);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not PEM", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ admin@host\n"},
      {"cut short", pem.substr(0, pem.size() / 2)},
      {"private key", read(pair_->private_pem)},
      {"RSA key in the PKCS #1 form", pkcs1},
      {"EC key", read(testing::make_ec_public_key(dir_->path(), "ec"))},
  };
  for (const auto& c : cases) {
    const auto key = sealing_.public_key(c.text);
    ASSERT_FALSE(key.ok()) << c.what;
    EXPECT_EQ(key.error().kind, ErrorKind::kInvalid) << c.what;
  }
}

TEST_F(OpensslSealingTest, ASecretTooLongForTheKeyIsRefused) {
  const auto key = admin_key();
  ASSERT_NE(key, nullptr);
  // OAEP with SHA-256 holds at most 256 - 2 * 32 - 2 bytes under 2048 bits.
  EXPECT_TRUE(key->seal(std::string(190, 'x')).ok());
  EXPECT_FALSE(key->seal(std::string(191, 'x')).ok());
}

}  // namespace
}  // namespace quilmor::sim
