// A test suite that shares one administrator's RSA key pair, made once for
// the suite with the openssl command in a folder of its own and removed
// after the suite's last test.
#pragma once

#include <gtest/gtest.h>

#include "support/custody_keys.h"
#include "support/temp_dir.h"

namespace quilmor::testing {

class KeyPairSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    pair_ = new KeyPair(make_rsa_key_pair(dir_->path(), "admin"));
  }
  static void TearDownTestSuite() {
    delete pair_;
    delete dir_;
    pair_ = nullptr;
    dir_ = nullptr;
  }
  // The pair's folder and the pair in it ("admin.key", "admin.pub.pem").
  static const TempDir& key_dir() { return *dir_; }
  static const KeyPair& admin_pair() { return *pair_; }

 private:
  inline static TempDir* dir_ = nullptr;
  inline static KeyPair* pair_ = nullptr;
};

}  // namespace quilmor::testing
