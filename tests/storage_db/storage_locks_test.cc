// What a store's transaction locks while other machines store beside it:
// a login storm stores hundreds of machines at once, and a lock one store
// takes beyond its own machine's rows makes the others wait or deadlock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"
#include "support/mariadb_store_hold.h"

namespace quilmor {
namespace {

using testing::AdminSql;

// The summary trigger of a new snapshot deletes the machine's rows of
// software_actual; under REPEATABLE READ that delete locks the gap at the
// end of the machine index, where every new machine's rows go, and the
// stores of two new machines deadlock there. The agent's sessions read
// committed: another machine's rows go in while the store is halfway.
TEST(StoreLocks, AStoreHalfwayLeavesTheEndOfTheSummaryToOtherMachines) {
  testing::TestDatabase db;
  db.sql().run(testing::db_script("views.sql"));
  testing::StoreHold hold(db);
  std::optional<Status> stored;
  std::thread run(
      [&] { stored = testing::store(db, testing::quiet_report()); });
  const bool waits = hold.store_waits(db.sql());

  AdminSql other(db.name());
  other.run("SET SESSION innodb_lock_wait_timeout = 1");
  if (waits) {
    EXPECT_NO_THROW(other.run(
        "INSERT INTO software_actual (id, equipo_id, auditoria_id, nombre, "
        "version, fabricante, categoria_riesgo, es_sospechoso) "
        "VALUES (1000000, 1000000, 1000000, 'Otro equipo', '1', 'X', "
        "'NINGUNO', 0)"));
  }
  hold.release();
  run.join();
  ASSERT_TRUE(waits) << "the store never waited at the video table";
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(*stored) << stored->error().message;
  EXPECT_EQ(db.sql().scalar("SELECT @@GLOBAL.tx_isolation"),
            "REPEATABLE-READ");  // the server's own default, kept
}

}  // namespace
}  // namespace quilmor
