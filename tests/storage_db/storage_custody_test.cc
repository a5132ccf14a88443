// The recovery key in custody: which key and identifier each snapshot's
// security row receives, against the real server's AES.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"
#include "support/mariadb_store_hold.h"

namespace quilmor {
namespace {

using testing::SqlRow;
using testing::TestDatabase;

using testing::kCarriedKeyMessage;

class StorageCustody : public ::testing::Test {
 protected:
  // One run of the machine whose scan read `key` under protector `id`;
  // returns what it printed.
  std::string scan(const std::string& key, const std::string& id,
                   std::string* warned = nullptr) {
    return testing::store_scan(db(), key, id, Custody(db().custody_key()),
                               warned);
  }
  // Protector id, decrypted key and key flag of the newest security row.
  SqlRow newest() {
    return db().sql().rows(
        "SELECT bitlocker_protector_id, "
        "CAST(AES_DECRYPT(UNHEX(bitlocker_clave_recuperacion_cifrada), '" +
        db().custody_key() +
        "') AS CHAR), bitlocker_has_recovery_key, "
        "bitlocker_clave_recuperacion_cifrada IS NULL "
        "FROM seguridad_endpoint ORDER BY id DESC LIMIT 1")[0];
  }
  // Rewrites the newest stored row, as a row not written by this agent or
  // written under another custody key would be.
  void rewrite_newest(const std::string& assignments) {
    db().sql().run("UPDATE seguridad_endpoint SET " + assignments +
                   " ORDER BY id DESC LIMIT 1");
  }

  // Each case of a table starts from an empty database.
  void fresh_database() { databases_.next(); }
  TestDatabase& db() { return databases_.current(); }

 private:
  testing::FreshDatabases databases_;
};

TEST_F(StorageCustody, ScanWithAKeyStoresItsOwn) {
  scan("OLD-KEY", "{OLD}");
  EXPECT_EQ(scan(" NEW-KEY ", "{NEW}"), "");
  EXPECT_EQ(newest(), (SqlRow{"{NEW}", " NEW-KEY ", "1", "0"}));
}

TEST_F(StorageCustody, ScanWithoutAKeyCarriesTheNewestStoredOne) {
  struct Case {
    const char* what;
    std::string scan_id;
    std::string stored_id;  // the new row's protector id
  };
  const Case cases[] = {
      {"no scan id", "", "{OLD-2}"},
      {"blank scan id", " \t", "{OLD-2}"},
      {"scan id of its own", "{SCAN}", "{SCAN}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_database();
    scan("OLD-KEY-1", "{OLD-1}");
    scan("OLD-KEY-2", "{OLD-2}");
    // A newer row whose key flag is off is never carried, whatever its
    // encrypted column holds.
    scan("UNFLAGGED", "{UNFLAGGED}");
    rewrite_newest("bitlocker_has_recovery_key = 0");
    EXPECT_EQ(scan("", c.scan_id), kCarriedKeyMessage + "{OLD-2})\n");
    EXPECT_EQ(newest(), (SqlRow{c.stored_id, "OLD-KEY-2", "1", "0"}));
    // And again from the carried row itself.
    EXPECT_EQ(scan("  ", c.scan_id), kCarriedKeyMessage + c.stored_id + ")\n");
    EXPECT_EQ(newest(), (SqlRow{c.stored_id, "OLD-KEY-2", "1", "0"}));
  }
}

TEST_F(StorageCustody, NothingToCarryStoresTheScanAsItIs) {
  EXPECT_EQ(scan("", ""), "");
  // The empty key is encrypted too: the column is never NULL.
  EXPECT_EQ(newest(), (SqlRow{"", "", "0", "0"}));
  EXPECT_EQ(scan(" \t ", "{SCAN}"), "");
  EXPECT_EQ(newest(), (SqlRow{"{SCAN}", " \t ", "0", "0"}));
}

TEST_F(StorageCustody, StoredKeysThatNoLongerDecryptAreNoKeys) {
  const std::string warning =
      "[!] BitLocker: la clave de rescate custodiada en BD no se puede "
      "descifrar con la clave de custodia configurada (¿cambió "
      "DB_CUSTODY_KEY?); esta ejecución no la conserva.\n";
  struct Case {
    const char* what;
    std::string assignments;
    bool warns;  // a key is in custody, but this custody key cannot open it
  };
  const Case cases[] = {
      {"custody key changed",
       "bitlocker_clave_recuperacion_cifrada = "
       "HEX(AES_ENCRYPT('OLD-KEY', 'a-previous-custody-key'))",
       true},
      {"decrypts to bytes that are not text",
       "bitlocker_clave_recuperacion_cifrada = "
       "HEX(AES_ENCRYPT(X'FF41FE', '{key}'))",
       true},
      {"decrypts to blanks",
       "bitlocker_clave_recuperacion_cifrada = "
       "HEX(AES_ENCRYPT(' \t', '{key}'))",
       false},
      {"no encrypted value", "bitlocker_clave_recuperacion_cifrada = NULL",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_database();
    scan("OLD-KEY", "{OLD}");
    std::string assignments = c.assignments;
    if (const auto at = assignments.find("{key}"); at != std::string::npos) {
      assignments.replace(at, 5, db().custody_key());
    }
    rewrite_newest(assignments);
    std::string warned;
    EXPECT_EQ(scan("", "", &warned), "");
    EXPECT_EQ(warned, c.warns ? warning : "");
    EXPECT_EQ(warned.find("OLD-KEY"), std::string::npos);
    EXPECT_EQ(warned.find(db().custody_key()), std::string::npos);
    EXPECT_EQ(newest(), (SqlRow{"", "", "0", "0"}));
  }
}

TEST_F(StorageCustody, StoredRowWithoutAProtectorIdKeepsTheScanId) {
  scan("OLD-KEY", "{OLD}");
  rewrite_newest("bitlocker_protector_id = NULL");
  EXPECT_EQ(scan("", ""), kCarriedKeyMessage + ")\n");
  EXPECT_EQ(newest(), (SqlRow{"", "OLD-KEY", "1", "0"}));
}

TEST_F(StorageCustody, KeysOfOtherMachinesAreNeverCarried) {
  scan("OTHER-MACHINE-KEY", "{OTHER}");
  db().sql().run("UPDATE equipos SET uuid = 'another-machine'");
  EXPECT_EQ(scan("", ""), "");
  EXPECT_EQ(newest(), (SqlRow{"", "", "0", "0"}));
}

// A transaction the server rolls back for a deadlock is run again; the
// custody line of the attempt that was undone is not printed. The run is
// made to wait after its custody look-up (a gap lock on the video table
// it writes next) and then to close a deadlock on its machine row, with
// the other transaction made the heavier so that the server rolls back
// the run's.
TEST_F(StorageCustody, ARunDeadlockedAfterItsCustodyLineStoresAndPrintsItOnce) {
  scan("OLD-KEY", "{OLD}");
  AuditReport report = testing::quiet_report();
  ASSERT_FALSE(report.gpu.empty());
  report.security.bitlocker_recovery_key = "";
  report.security.bitlocker_recovery_key_id = "";

  testing::StoreHold hold(db(), 5000);
  std::optional<Status> stored;
  std::string printed;
  std::thread run([&] { stored = testing::store(db(), report, &printed); });
  const bool waiting = hold.store_waits(db().sql());
  // The deadlock: the server rolls back the lighter transaction, the run's,
  // and this statement gets its lock.
  if (waiting) {
    EXPECT_NO_THROW(hold.session().run(
        "UPDATE equipos SET hostname = hostname WHERE uuid = '" +
        report.system.uuid + "'"));
  }
  hold.release();
  run.join();
  ASSERT_TRUE(waiting) << "the run never waited for the video table";
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(*stored) << stored->error().message;
  EXPECT_EQ(printed, kCarriedKeyMessage + "{OLD})\n");
  EXPECT_EQ(newest(), (SqlRow{"{OLD}", "OLD-KEY", "1", "0"}));
  EXPECT_EQ(db().sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot"), "2");
}

}  // namespace
}  // namespace quilmor
