// Sealed custody against the real server: what each snapshot's security row
// receives when keys are sealed to the administrator's public key, opened
// the way the administrator opens them.
#include <gtest/gtest.h>

#include <memory>

#include "support/custody_keys.h"
#include "support/key_pair_suite.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::SqlRow;
using testing::TestDatabase;

using testing::kCarriedKeyMessage;
constexpr const char* kKey =
    "111111-222222-333333-444444-555555-666666-777777-888888";

class StorageSealedCustody : public testing::KeyPairSuite {
 protected:
  // One run whose scan read `key` under protector `id`, in `custody`
  // (sealed to the suite's public key unless given); returns what it
  // printed on standard output.
  std::string scan(const std::string& key, const std::string& id,
                   const Custody* custody = nullptr,
                   std::string* warned = nullptr) {
    const Custody sealed = testing::sealed_custody(admin_pair().public_pem);
    return testing::store_scan(db(), key, id,
                               custody != nullptr ? *custody : sealed, warned);
  }
  // Protector id, sealed text, key flag and whether the AES column is
  // NULL, of every security row, oldest first.
  std::vector<SqlRow> rows() {
    return db().sql().rows(
        "SELECT bitlocker_protector_id, bitlocker_clave_recuperacion_sellada, "
        "bitlocker_has_recovery_key, "
        "bitlocker_clave_recuperacion_cifrada IS NULL "
        "FROM seguridad_endpoint ORDER BY id");
  }
  std::optional<std::string> open(const std::optional<std::string>& sealed) {
    if (!sealed) return std::nullopt;
    return testing::openssl_open_base64(admin_pair().private_pem, *sealed);
  }
  void fresh_database() { databases_.next(); }
  TestDatabase& db() { return databases_.current(); }

 private:
  testing::FreshDatabases databases_;
};

TEST_F(StorageSealedCustody, AScanKeyIsSealedAndOnlyThePrivateKeyOpensIt) {
  EXPECT_EQ(scan(kKey, "{A}"), "");
  EXPECT_EQ(scan(kKey, "{A}"), "");
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  for (const SqlRow& row : stored) {
    EXPECT_EQ(row[0], "{A}");
    EXPECT_EQ(open(row[1]), kKey);
    EXPECT_EQ(row[2], "1");
    EXPECT_EQ(row[3], "1");  // the AES column is never written
  }
  // Randomised padding: the same key sealed twice gives two texts.
  EXPECT_NE(stored[0][1], stored[1][1]);
  // Even with a custody key at hand, only the sealed form is written.
  Custody both = testing::sealed_custody(admin_pair().public_pem);
  both.aes_key = db().custody_key();
  scan(kKey, "{A}", &both);
  EXPECT_EQ(rows()[2][3], "1");
  EXPECT_EQ(db().sql().dump_all_tables().find(kKey), std::string::npos);
}

TEST_F(StorageSealedCustody, ScansWithoutAKeyCarryTheSealedTextAsItIs) {
  struct Case {
    const char* what;
    std::string scan_id;
    std::string stored_id;  // the carried rows' protector id
  };
  const Case cases[] = {
      {"no scan id", "", "{OLD}"},
      {"blank scan id", " \t", "{OLD}"},
      {"scan id of its own", "{SCAN}", "{SCAN}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_database();
    // Key, no key, no key.
    EXPECT_EQ(scan(kKey, "{OLD}"), "");
    EXPECT_EQ(scan("", c.scan_id), kCarriedKeyMessage + "{OLD})\n");
    EXPECT_EQ(scan("  ", c.scan_id), kCarriedKeyMessage + c.stored_id + ")\n");
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(stored[i], (SqlRow{c.stored_id, stored[0][1], "1", "1"}));
    }
    EXPECT_EQ(open(stored[2][1]), kKey);
  }
}

TEST_F(StorageSealedCustody, ANewScanKeyReplacesTheCarriedOne) {
  scan(kKey, "{OLD}");
  scan("", "");
  scan("999999-000000-999999-000000-999999-000000-999999-000000", "{NEW}");
  EXPECT_EQ(scan("", ""), kCarriedKeyMessage + "{NEW})\n");
  const auto stored = rows();
  EXPECT_EQ(stored[3][0], "{NEW}");
  EXPECT_EQ(open(stored[3][1]),
            "999999-000000-999999-000000-999999-000000-999999-000000");
}

TEST_F(StorageSealedCustody, WithoutAUsablePublicKeyARunStoresNoKey) {
  scan(kKey, "{OLD}");
  const Custody broken =
      testing::sealed_custody(key_dir().path() / "no-such-key.pem");
  ASSERT_TRUE(broken.sealed);
  ASSERT_EQ(broken.public_key, nullptr);
  // Neither the scan's key nor the carried one; the report itself is
  // stored, with the scan's identifier.
  EXPECT_EQ(scan("222222-222222-222222-222222-222222-222222-222222-222222",
                 "{SCAN}", &broken),
            "");
  EXPECT_EQ(scan("", "", &broken), "");
  auto stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1], (SqlRow{"{SCAN}", std::nullopt, "0", "1"}));
  EXPECT_EQ(stored[2], (SqlRow{"", std::nullopt, "0", "1"}));
  // With the key back, the machine's sealed key is still found.
  EXPECT_EQ(scan("", ""), kCarriedKeyMessage + "{OLD})\n");
  EXPECT_EQ(open(rows()[3][1]), kKey);
}

// The two forms never carry each other's keys: an AES row cannot be
// sealed without opening it, and a sealed row holds nothing for AES.
TEST_F(StorageSealedCustody, KeysOfTheOtherFormAreNeverCarried) {
  const Custody aes(db().custody_key());
  scan(kKey, "{AES}", &aes);
  EXPECT_EQ(scan("", ""), "");
  EXPECT_EQ(rows()[1], (SqlRow{"", std::nullopt, "0", "1"}));

  fresh_database();
  scan(kKey, "{SEALED}");
  const Custody aes_again(db().custody_key());
  EXPECT_EQ(scan("", "", &aes_again), "");
  EXPECT_EQ(db().sql().scalar(
                "SELECT bitlocker_has_recovery_key FROM seguridad_endpoint "
                "ORDER BY id DESC LIMIT 1"),
            "0");
}

}  // namespace
}  // namespace quilmor
