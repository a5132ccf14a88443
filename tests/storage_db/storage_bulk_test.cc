// The rows of one statement sent together (bulk execution) against one per
// execution: the same rows either way, on the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "storage_db/column_values.h"
#include "storage_db/db_connection.h"
#include "storage_db/db_pool.h"
#include "storage_db/persist_audit.h"
#include "support/capture_console.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::SqlRow;
using testing::TestDatabase;

std::unique_ptr<DbConnection> connect(const TestDatabase& db, bool bulk) {
  DbSettings settings = db.settings();
  settings.bulk_execution = bulk;
  auto opened = DbConnection::open(settings, testing::host_sockets());
  EXPECT_TRUE(opened.ok()) << opened.error().message;
  if (!opened) return nullptr;
  EXPECT_EQ(opened.value()->bulk_execution(), bulk);
  return std::move(opened.value());
}

// Statements the connection's session has executed so far.
std::uint64_t executions(DbConnection& db) {
  auto row = db.first_row(
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME = 'COM_STMT_EXECUTE'",
      {});
  EXPECT_TRUE(row.ok() && row.value().has_value());
  if (!row || !row.value()) return 0;
  return field_as_u64(*row.value(), 0, "COM_STMT_EXECUTE").value();
}

// Every row of every table of the database, table by table in name order,
// rows in the order they were inserted. Left out: the auto-increment ids
// (a bulk execution may leave gaps between its round trips), the columns
// whose value is the time of the insert, and the recovery key in custody,
// encrypted under a fresh nonce each time (its column says whether there
// is one).
std::vector<std::pair<std::string, std::vector<SqlRow>>> all_rows(
    TestDatabase& db) {
  testing::AdminSql& sql = db.sql();
  const std::string schema = "'" + db.name() + "'";
  std::vector<std::pair<std::string, std::vector<SqlRow>>> out;
  for (const SqlRow& table :
       sql.rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                "TABLE_SCHEMA = " +
                schema + " AND TABLE_TYPE = 'BASE TABLE' ORDER BY 1")) {
    std::string columns;
    std::string order = "1";
    for (const SqlRow& column : sql.rows(
             "SELECT COLUMN_NAME, EXTRA FROM information_schema.COLUMNS WHERE "
             "TABLE_SCHEMA = " +
             schema + " AND TABLE_NAME = '" + *table[0] +
             "' AND IFNULL(COLUMN_DEFAULT, '') NOT LIKE 'current_timestamp%' "
             "AND COLUMN_NAME <> 'bitlocker_clave_recuperacion_cifrada' "
             "ORDER BY ORDINAL_POSITION")) {
      if (column[1]->find("auto_increment") != std::string::npos) {
        order = *column[0];
      } else {
        columns += (columns.empty() ? "" : ", ") + *column[0];
      }
    }
    out.emplace_back(*table[0], sql.rows("SELECT " + columns + " FROM " +
                                         *table[0] + " ORDER BY " + order));
  }
  return out;
}

// The sample report with enough programs, and long enough, that the bulk
// path sends them in more than one round trip.
AuditReport long_report() {
  AuditReport report = testing::db_sample_report();
  for (int i = 0; i < 2500; ++i) {
    InstalledSoftware s;
    s.name = "Programa " + std::to_string(i);
    if (i % 3 != 0) s.version = "1." + std::to_string(i);
    if (i % 5 != 0) s.publisher = "Editorial ñ " + std::to_string(i % 7);
    s.size_bytes = static_cast<std::uint64_t>(i) * 4096u;
    s.install_location = "C:\\Program Files\\" + std::string(200, 'x') + "\\" +
                         std::to_string(i);
    s.is_suspicious = i % 11 == 0;
    s.risk_category = s.is_suspicious ? "P2P" : "NINGUNO";
    if (s.is_suspicious) s.suspicion_reason = "nombre de la lista";
    s.registry_origin = i % 2 == 0 ? "HKLM_64" : "HKCU";
    report.installed_software.push_back(std::move(s));
  }
  return report;
}

TEST(StorageBulk, BothPathsStoreTheSameRowsTableByTable) {
  const AuditReport report = long_report();
  std::vector<std::pair<std::string, std::vector<SqlRow>>> stored[2];
  std::uint64_t sent[2] = {0, 0};
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk" : "one row");
    TestDatabase db;
    DbSettings settings = db.settings();
    settings.bulk_execution = bulk;
    auto pool = open_db_pool(settings, testing::host_sockets());
    ASSERT_TRUE(pool.ok()) << pool.error().message;
    testing::CaptureConsole console;
    // The pool's one connection serves the count, the store and the count.
    const std::uint64_t before = executions(**pool.value()->acquire());
    const Status s = persist_audit(*pool.value(), report,
                                   Custody(db.custody_key()), console);
    ASSERT_TRUE(s.ok()) << s.error().message;
    sent[bulk] = executions(**pool.value()->acquire()) - before - 1;
    stored[bulk] = all_rows(db);
  }
  ASSERT_EQ(stored[0].size(), stored[1].size());
  for (std::size_t t = 0; t < stored[0].size(); ++t) {
    const auto& [table, one_row] = stored[0][t];
    const std::vector<SqlRow>& together = stored[1][t].second;
    ASSERT_EQ(table, stored[1][t].first);
    ASSERT_EQ(one_row.size(), together.size()) << table;
    for (std::size_t r = 0; r < one_row.size(); ++r) {
      EXPECT_EQ(one_row[r], together[r]) << table << ", row " << r;
    }
  }
  const auto software = std::find_if(
      stored[0].begin(), stored[0].end(),
      [](const auto& table) { return table.first == "software_instalado"; });
  ASSERT_NE(software, stored[0].end());
  EXPECT_EQ(software->second.size(), report.installed_software.size());
  // One execution a row against a few a table.
  EXPECT_GT(sent[0], report.installed_software.size());
  EXPECT_LT(sent[1], 100u);
}

// A scratch table that takes every kind of value.
constexpr std::string_view kCreate =
    "CREATE TABLE valores (id INT AUTO_INCREMENT PRIMARY KEY, t TEXT NULL, "
    "c VARCHAR(4) NULL, s BIGINT NULL, u BIGINT UNSIGNED NULL, f FLOAT "
    "NULL, n TEXT NULL)";
constexpr std::string_view kInsert =
    "INSERT INTO valores (t, c, s, u, f, n) VALUES (:t, :c, :s, :u, :f, :n)";

DbParams values(DbValue t, DbValue c, DbValue s, DbValue u, DbValue f) {
  return {{"t", std::move(t)}, {"c", std::move(c)}, {"s", std::move(s)},
          {"u", std::move(u)}, {"f", std::move(f)}, {"n", db_null()}};
}

TEST(StorageBulk, ExecuteEachStoresEveryKindAlikeBothWays) {
  using Limits64 = std::numeric_limits<std::int64_t>;
  struct Case {
    const char* name;
    std::vector<DbParams> rows;
  };
  const std::vector<Case> cases = {
      {"every kind, nulls in every column",
       {values(db_text(std::string("a\0b'\\\"ñ✓", 11)), db_text(""),
               db_signed(Limits64::min()),
               db_unsigned(std::numeric_limits<std::uint64_t>::max()),
               db_float(25.25f)),
        values(db_null(), db_null(), db_null(), db_null(), db_null()),
        values(db_text(""), db_text("abcd"), db_signed(Limits64::max()),
               db_unsigned(0), db_float(-0.5f))}},
      {"a column's kind changes from row to row",
       {values(db_text("x"), db_null(), db_signed(-1), db_unsigned(1),
               db_float(1)),
        values(db_text("y"), db_null(), db_unsigned(7), db_signed(2),
               db_null())}},
      {"one row",
       {values(db_text("z"), db_text("q"), db_signed(3), db_unsigned(4),
               db_float(5))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SqlRow> stored[2];
    for (const bool bulk : {false, true}) {
      TestDatabase db;
      db.sql().run(std::string(kCreate));
      auto conn = connect(db, bulk);
      ASSERT_NE(conn, nullptr);
      const Status s = conn->execute_each(kInsert, c.rows);
      ASSERT_TRUE(s.ok()) << s.error().message;
      EXPECT_EQ(conn->warning_count(), 0u);
      stored[bulk] = db.sql().rows(
          "SELECT id, HEX(t), c, s, u, f, n FROM valores ORDER BY id");
    }
    EXPECT_EQ(stored[0].size(), c.rows.size());
    EXPECT_EQ(stored[0], stored[1]);
  }
}

TEST(StorageBulk, ExecuteEachFailsAlikeBothWays) {
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk" : "one row");
    TestDatabase db;
    db.sql().run(std::string(kCreate));
    auto conn = connect(db, bulk);
    ASSERT_NE(conn, nullptr);
    // A value the column cannot hold, in the middle: refused for the data,
    // and nothing of the statement is kept once the transaction is undone.
    ASSERT_TRUE(conn->begin_transaction().ok());
    const Status refused = conn->execute_each(
        kInsert, {values(db_text("a"), db_text("ok"), db_signed(1),
                         db_unsigned(1), db_float(1)),
                  values(db_text("b"), db_text("too long"), db_signed(2),
                         db_unsigned(2), db_float(2)),
                  values(db_text("c"), db_text("ok"), db_signed(3),
                         db_unsigned(3), db_float(3))});
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(conn->last_failure_was_data_refusal());
    ASSERT_TRUE(conn->rollback().ok());
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM valores"), "0");

    // A name without a value in any element stops the call before the
    // first is sent.
    DbParams missing = values(db_text("d"), db_text("ok"), db_signed(4),
                              db_unsigned(4), db_float(4));
    missing.pop_back();
    const Status unnamed = conn->execute_each(
        kInsert, {values(db_text("e"), db_text("ok"), db_signed(5),
                         db_unsigned(5), db_float(5)),
                  missing});
    ASSERT_FALSE(unnamed.ok());
    EXPECT_EQ(unnamed.error().message, "falta el valor del parámetro :n");
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM valores"), "0");
  }
}

}  // namespace
}  // namespace quilmor
