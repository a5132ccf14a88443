// Stores a report with 1,000 installed programs and sets its time beside
// two floors, all measured in the same run:
// - the one-row floor: one prepared execute on the same connection, times
//   the number of executions a store sends one row at a time, plus one
//   durable commit: what the one-row path would cost if the server did no
//   work but the commit's flush;
// - the rows floor: the server's own cost of the same rows, one multi-row
//   INSERT per table (the snapshot and each detail table, the values as
//   literals) and the durable commit: what any store of these rows costs.
// The store runs both ways: with bulk execution (the agent's path) and one
// row per execution (the path kept for servers without it).
//
// The server runs with MariaDB's default durability (every commit flushed
// to disk): its own state folder, build/mariadb-durable, stopped with
// QUILMOR_MARIADB_DIR=build/mariadb-durable scripts/mariadb stop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage_db/db_pool.h"
#include "storage_db/persist_audit.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

class SilentConsole : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

std::unique_ptr<DbPool> open_pool(DbSettings settings, bool bulk) {
  settings.bulk_execution = bulk;
  auto opened = open_db_pool(settings, testing::host_sockets());
  if (!opened) throw std::runtime_error(opened.error().message);
  if (opened.value()->acquire().value()->bulk_execution() != bulk) {
    throw std::runtime_error("the server does not take bulk execution");
  }
  return std::move(opened.value());
}

// A value as an SQL literal.
std::string literal(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::string out = "'";
  for (const char c : *value) {
    if (c == '\\' || c == '\'') out += '\\';
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct Bench {
  testing::TestDatabase db;
  std::unique_ptr<DbPool> pool;          // bulk execution
  std::unique_ptr<DbPool> one_row_pool;  // one row per execution
  AuditReport report = testing::db_sample_report();
  SilentConsole console;
  std::uint64_t statements_per_store = 0;
  std::uint64_t bulk_statements_per_store = 0;
  // The rows floor: the snapshot's INSERT, then one per detail table whose
  // rows take the new snapshot's id from @snapshot.
  std::vector<std::string> row_inserts;
  std::size_t rows_per_store = 0;

  Bench() {
    db.sql().run(
        "CREATE TABLE bench_commit (id INT AUTO_INCREMENT PRIMARY KEY) "
        "ENGINE=InnoDB");
    pool = open_pool(db.settings(), true);
    one_row_pool = open_pool(db.settings(), false);
    report.installed_software.clear();
    for (int i = 0; i < 1000; ++i) {
      InstalledSoftware s;
      s.name = "Programa de prueba " + std::to_string(i);
      s.version = "1." + std::to_string(i);
      s.publisher = "Editorial " + std::to_string(i % 37);
      s.install_date = "20240110";
      s.size_bytes = 1048576u + static_cast<std::uint64_t>(i);
      s.install_location = "C:\\Program Files\\Prueba " + std::to_string(i);
      s.risk_category = "NINGUNO";
      s.registry_origin = "HKLM_64";
      report.installed_software.push_back(std::move(s));
    }
  }

  // The multi-row INSERTs of every row one store of the report added,
  // read from the store made last.
  void read_rows() {
    testing::AdminSql& sql = db.sql();
    const std::string snapshot =
        sql.scalar("SELECT MAX(id) FROM auditorias_snapshot").value();
    const std::string schema = "'" + db.name() + "'";
    auto columns_of = [&](const std::string& table) {
      std::vector<std::string> names;
      for (const auto& row :
           sql.rows("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE "
                    "TABLE_SCHEMA = " +
                    schema + " AND TABLE_NAME = '" + table +
                    "' AND EXTRA NOT LIKE '%GENERATED%' AND EXTRA NOT LIKE "
                    "'%auto_increment%' ORDER BY ORDINAL_POSITION")) {
        names.push_back(*row[0]);
      }
      return names;
    };
    auto insert_of = [&](const std::string& table, const std::string& where,
                         const std::string& id_column) {
      const std::vector<std::string> names = columns_of(table);
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
      const auto rows =
          sql.rows("SELECT " + list + " FROM " + table + " WHERE " + where);
      if (rows.empty()) return;
      std::string text = "INSERT INTO " + table + " (" + list + ") VALUES ";
      for (std::size_t r = 0; r < rows.size(); ++r) {
        text += r == 0 ? "(" : ", (";
        for (std::size_t c = 0; c < names.size(); ++c) {
          if (c > 0) text += ", ";
          text += names[c] == id_column ? "@snapshot" : literal(rows[r][c]);
        }
        text += ")";
      }
      row_inserts.push_back(std::move(text));
      rows_per_store += rows.size();
    };
    insert_of("auditorias_snapshot", "id = " + snapshot, "");
    for (const auto& table : sql.rows(
             "SELECT c.TABLE_NAME FROM information_schema.COLUMNS c JOIN "
             "information_schema.TABLES t USING (TABLE_SCHEMA, TABLE_NAME) "
             "WHERE c.TABLE_SCHEMA = " +
             schema +
             " AND c.COLUMN_NAME = 'auditoria_id' AND t.TABLE_TYPE = 'BASE "
             "TABLE' ORDER BY c.TABLE_NAME")) {
      insert_of(*table[0], "auditoria_id = " + snapshot, "auditoria_id");
    }
  }
};

Bench& bench() {
  static Bench instance;
  return instance;
}

// Statements the session has executed so far; read on the connection the
// pool gives out next, which is the one it got back last.
std::uint64_t executed(DbConnection& db) {
  auto row = db.first_row(
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME = 'COM_STMT_EXECUTE'",
      {});
  if (!row || !row.value()) throw std::runtime_error("no statement count");
  return field_as_u64(*row.value(), 0, "COM_STMT_EXECUTE").value();
}

// The executions one store sends through `pool`. The pool hands out the
// connection it got back last, so all three steps run on one connection.
std::uint64_t executions_per_store(Bench& b, DbPool& pool) {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  {
    auto lease = pool.acquire();
    before = executed(**lease);
  }
  if (!persist_audit(pool, b.report, Custody(b.db.custody_key()), b.console)) {
    throw std::runtime_error("store failed");
  }
  {
    auto lease = pool.acquire();
    after = executed(**lease);
  }
  // The second count query is one execute of its own.
  return after - before - 1;
}

void store_loop(benchmark::State& state, DbPool& pool) {
  Bench& b = bench();
  for (auto _ : state) {
    const Status stored =
        persist_audit(pool, b.report, Custody(b.db.custody_key()), b.console);
    if (!stored) state.SkipWithError(stored.error().message.c_str());
  }
}

void BM_PersistAudit(benchmark::State& state) {
  Bench& b = bench();
  store_loop(state, *b.pool);
  b.bulk_statements_per_store = executions_per_store(b, *b.pool);
  state.counters["statements"] =
      static_cast<double>(b.bulk_statements_per_store);
}

void BM_PersistAuditOneRow(benchmark::State& state) {
  Bench& b = bench();
  store_loop(state, *b.one_row_pool);
  b.statements_per_store = executions_per_store(b, *b.one_row_pool);
  state.counters["statements"] = static_cast<double>(b.statements_per_store);
}

// The same rows as one store's, one multi-row INSERT per table, made
// durable.
void BM_RowsOneInsertPerTable(benchmark::State& state) {
  Bench& b = bench();
  if (b.row_inserts.empty()) b.read_rows();
  auto lease = b.pool->acquire();
  DbConnection& db = **lease;
  for (auto _ : state) {
    bool ok = db.begin_transaction().ok() &&
              db.execute(b.row_inserts.front(), {}).ok() &&
              db.execute("SET @snapshot = LAST_INSERT_ID()", {}).ok();
    for (std::size_t i = 1; ok && i < b.row_inserts.size(); ++i) {
      ok = db.execute(b.row_inserts[i], {}).ok();
    }
    if (!ok || !db.commit()) state.SkipWithError("multi-row insert failed");
  }
  state.counters["rows"] = static_cast<double>(b.rows_per_store);
  state.counters["statements"] = static_cast<double>(b.row_inserts.size());
}

void BM_PreparedExecute(benchmark::State& state) {
  Bench& b = bench();
  auto lease = b.pool->acquire();
  DbConnection& db = **lease;
  std::int64_t value = 0;
  for (auto _ : state) {
    if (!db.execute("DO :v", {{"v", db_signed(++value)}})) {
      state.SkipWithError("execute failed");
    }
  }
}

// One tiny change made durable: the part of a store that no batching of
// statements can remove.
void BM_DurableCommit(benchmark::State& state) {
  Bench& b = bench();
  auto lease = b.pool->acquire();
  DbConnection& db = **lease;
  for (auto _ : state) {
    if (!db.begin_transaction() ||
        !db.execute("INSERT INTO bench_commit () VALUES ()", {}) ||
        !db.commit()) {
      state.SkipWithError("commit failed");
    }
  }
}

BENCHMARK(BM_PersistAudit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PersistAuditOneRow)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RowsOneInsertPerTable)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_PreparedExecute)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DurableCommit)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps the per-iteration times to print the comparison at the end.
class FloorReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const double seconds = run.GetAdjustedRealTime() /
                             benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.benchmark_name().starts_with("BM_PersistAuditOneRow")) {
        one_row_store_seconds = seconds;
      } else if (run.benchmark_name().starts_with("BM_PersistAudit")) {
        store_seconds = seconds;
      } else if (run.benchmark_name().starts_with("BM_RowsOneInsert")) {
        rows_seconds = seconds;
      } else if (run.benchmark_name().starts_with("BM_PreparedExecute")) {
        execute_seconds = seconds;
      } else if (run.benchmark_name().starts_with("BM_DurableCommit")) {
        commit_seconds = seconds;
      }
    }
  }
  double store_seconds = 0;
  double one_row_store_seconds = 0;
  double rows_seconds = 0;
  double execute_seconds = 0;
  double commit_seconds = 0;
};

}  // namespace
}  // namespace quilmor

int main(int argc, char** argv) {
  // Its own server, which scripts/mariadb starts with MariaDB's default
  // durability.
  quilmor::testing::use_server_dir(QUILMOR_BENCH_MARIADB_DIR);
  ::setenv("QUILMOR_MARIADB_DURABILITY", "default", 1);
  benchmark::Initialize(&argc, argv);
  quilmor::FloorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const quilmor::Bench& b = quilmor::bench();
  const auto& r = reporter;
  if (r.store_seconds > 0 && r.one_row_store_seconds > 0 &&
      r.execute_seconds > 0 && r.rows_seconds > 0 &&
      b.statements_per_store > 0) {
    const double floor =
        r.execute_seconds * static_cast<double>(b.statements_per_store) +
        r.commit_seconds;
    std::printf(
        "\nstore of 1,000 programs at default durability: bulk %.2f ms "
        "(%llu executions), one row per execution %.2f ms (%llu)\n"
        "one-row floor: %llu executions x %.1f us + one commit %.2f ms = "
        "%.2f ms; store / one-row floor: bulk %.2f, one row %.2f\n"
        "rows floor: the same %zu rows as %zu multi-row INSERTs + commit = "
        "%.2f ms; store / rows floor: bulk %.2f (goal: at most 1.5), "
        "one row %.2f\n",
        r.store_seconds * 1e3,
        static_cast<unsigned long long>(b.bulk_statements_per_store),
        r.one_row_store_seconds * 1e3,
        static_cast<unsigned long long>(b.statements_per_store),
        static_cast<unsigned long long>(b.statements_per_store),
        r.execute_seconds * 1e6, r.commit_seconds * 1e3, floor * 1e3,
        r.store_seconds / floor, r.one_row_store_seconds / floor,
        b.rows_per_store, b.row_inserts.size(), r.rows_seconds * 1e3,
        r.store_seconds / r.rows_seconds,
        r.one_row_store_seconds / r.rows_seconds);
  }
  benchmark::Shutdown();
  return 0;
}
