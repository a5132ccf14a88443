// Holds a store halfway: a session at REPEATABLE READ that locks the end of
// the video table, where a store inserts after its custody look-up and
// before its remaining detail rows, so that the store waits there with
// everything before it written and locked.
#pragma once

#include <string>

#include "support/mariadb_server.h"

namespace quilmor::testing {

class StoreHold {
 public:
  // `weight` rows written first into a table of its own make this
  // transaction the heavier one, which the server keeps when it breaks a
  // deadlock.
  StoreHold(const TestDatabase& db, int weight = 0);
  ~StoreHold();
  StoreHold(const StoreHold&) = delete;
  StoreHold& operator=(const StoreHold&) = delete;

  // Whether a store came to wait at the video table within ten seconds.
  bool store_waits(AdminSql& observer);
  // The holding session, for statements inside its transaction.
  AdminSql& session() { return session_; }
  // Ends the transaction (rolled back), letting the store go on.
  void release();

 private:
  AdminSql session_;
  bool held_ = true;
};

}  // namespace quilmor::testing
