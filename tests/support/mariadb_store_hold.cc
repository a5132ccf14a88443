/*
 * Opens an administrator session in the test's database at REPEATABLE READ, optionally writes
 * `weight` rows (from the seq_1_to_N sequence table) into a table of its own, and then locks every
 * video-card row and the gap after the last with SELECT … FOR UPDATE. The transaction stays open
 * until release() or the destructor rolls it back.
 */
#include "support/mariadb_store_hold.h"

#include <chrono>
#include <thread>

namespace quilmor::testing {

StoreHold::StoreHold(const TestDatabase& db, int weight) : session_(db.name()) {
  session_.run("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  if (weight > 0) {
    session_.run("CREATE TABLE IF NOT EXISTS peso_bloqueo (n INT NOT NULL)");
  }
  session_.run("START TRANSACTION");
  if (weight > 0) {
    session_.run("INSERT INTO peso_bloqueo SELECT seq FROM seq_1_to_" +
                 std::to_string(weight));
  }
  // Every record and the gap after the last: an insert at the end waits.
  session_.run("SELECT id FROM tarjetas_video FOR UPDATE");
}

StoreHold::~StoreHold() {
  try {
    release();
  } catch (...) {
  }
}

bool StoreHold::store_waits(AdminSql& observer) {
  // 200 checks 50 ms apart make the ten-second bound; the wait counts only once exactly one INSERT
  // into tarjetas_video shows in the process list.
  for (int i = 0; i < 200; ++i) {
    if (observer.scalar("SELECT COUNT(*) FROM information_schema.processlist "
                        "WHERE info LIKE 'INSERT INTO tarjetas_video%'") ==
        "1") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void StoreHold::release() {
  if (!held_) return;
  // Cleared before the rollback, so a second call, or the destructor after release(), rolls back
  // nothing.
  held_ = false;
  session_.run("ROLLBACK");
}

}  // namespace quilmor::testing
