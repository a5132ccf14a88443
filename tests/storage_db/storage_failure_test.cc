// A statement failing at any step: the error returned and nothing of the
// run left in the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_db/db_pool.h"
#include "storage_db/persist_audit.h"
#include "support/capture_console.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"
#include "support/snapshot_tables.h"

namespace quilmor {
namespace {

using testing::TestDatabase;

// Every table a report writes, in the order persist_audit writes them.
const std::vector<std::string>& stored_tables() {
  static const std::vector<std::string> tables = [] {
    std::vector<std::string> all = {"equipos", "alertas_infraestructura",
                                    "auditorias_snapshot"};
    const auto& details = testing::snapshot_detail_tables();
    all.insert(all.end(), details.begin(), details.end());
    return all;
  }();
  return tables;
}

// {db} and {user} in a sabotage statement name the test's database and
// account.
std::string sabotage_for(TestDatabase& db, std::string sabotage) {
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"{db}", db.name()},
        {"{user}", "'" + db.name() + "'@'127.0.0.1'"}}) {
    if (const auto at = sabotage.find(from); at != std::string::npos) {
      sabotage.replace(at, from.size(), to);
    }
  }
  return sabotage;
}

std::string count_rows(TestDatabase& db, const std::string& table) {
  return db.sql()
      .scalar(std::string("SELECT COUNT(*) FROM ") + table)
      .value_or("?");
}

// One case per statement kind of the call, in the order they run: the
// first failing statement, wherever it is, leaves nothing of the run.
struct Sabotage {
  std::string table;      // the table the failing statement writes or reads
  std::string statement;  // run before the pool logs in
  std::string error;      // a fragment of the returned text
};

std::vector<Sabotage> every_step() {
  std::vector<Sabotage> steps = {
      {"equipos", "REVOKE SELECT ON `{db}`.* FROM {user}",
       "SELECT command denied"},
      {"equipos", "REVOKE INSERT ON `{db}`.* FROM {user}",
       "INSERT command denied"},
      // The snapshot table is referenced by every detail table.
      {"auditorias_snapshot",
       "SET FOREIGN_KEY_CHECKS=0; DROP TABLE auditorias_snapshot; "
       "SET FOREIGN_KEY_CHECKS=1",
       "auditorias_snapshot' doesn't exist"},
  };
  for (const std::string& table : stored_tables()) {
    if (table == "equipos" || table == "auditorias_snapshot") continue;
    // The alert table is referenced by what the console's notifier sent.
    const bool referenced = table == "alertas_infraestructura";
    steps.push_back({table,
                     referenced ? "SET FOREIGN_KEY_CHECKS=0; DROP TABLE " +
                                      table + "; SET FOREIGN_KEY_CHECKS=1"
                                : "DROP TABLE " + table,
                     table + "' doesn't exist"});
  }
  return steps;
}

TEST(StorageFailure, AFailureAtAnyStepLeavesNoRowOfTheRun) {
  for (const Sabotage& step : every_step()) {
    SCOPED_TRACE(step.statement);
    TestDatabase db;
    // Before the pool logs in: the server applies database-wide rights to
    // a session when it selects the database.
    db.sql().run(sabotage_for(db, step.statement));
    auto pool = open_db_pool(db.settings(), testing::host_sockets());
    ASSERT_TRUE(pool.ok()) << pool.error().message;
    testing::CaptureConsole console;
    // Every table gets rows from this report, alerts included.
    const Status stored =
        persist_audit(*pool.value(), testing::db_sample_report(),
                      Custody(db.custody_key()), console);
    ASSERT_FALSE(stored.ok());
    EXPECT_NE(stored.error().message.find(step.error), std::string::npos)
        << stored.error().message;
    // The connection came back: taking it again opens no second login.
    {
      auto again = pool.value()->acquire();
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(pool.value()->open_connections(), 1u);
    }
    for (const std::string& table : stored_tables()) {
      const bool dropped =
          table == step.table &&
          step.statement.find("DROP TABLE") != std::string::npos;
      if (dropped) continue;
      EXPECT_EQ(count_rows(db, table), "0") << table;
    }
  }
}

TEST(StorageFailure, AKnownMachineKeepsItsRowWhenALaterRunFails) {
  TestDatabase db;
  ASSERT_TRUE(testing::store(db, testing::quiet_report()).ok());
  const std::string before = db.sql().dump_all_tables();
  // The machine row's refresh runs (UPDATE is still granted), then the
  // first insert of the run is refused.
  db.sql().run(sabotage_for(db, "REVOKE INSERT ON `{db}`.* FROM {user}"));
  AuditReport renamed = testing::db_sample_report();
  renamed.system.uuid = testing::quiet_report().system.uuid;
  renamed.system.hostname = "RENAMED-PC";
  const Status stored = testing::store(db, renamed);
  ASSERT_FALSE(stored.ok());
  EXPECT_NE(stored.error().message.find("INSERT command denied"),
            std::string::npos)
      << stored.error().message;
  EXPECT_EQ(db.sql().dump_all_tables(), before);
}

}  // namespace
}  // namespace quilmor
