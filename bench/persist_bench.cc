// Stores a report with 1,000 installed programs and sets its time beside
// the floor: one prepared execute on the same connection, times the number
// of statements one store sends, plus one durable commit. Persistence sends
// its statements one by one in one transaction, so the floor is what a
// store would cost if the server did no work but the commit's flush.
//
// The server runs with MariaDB's default durability (every commit flushed
// to disk): its own state folder, build/mariadb-durable, stopped with
// QUILMOR_MARIADB_DIR=build/mariadb-durable scripts/mariadb stop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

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

struct Bench {
  testing::TestDatabase db;
  std::unique_ptr<DbPool> pool;
  AuditReport report = testing::db_sample_report();
  SilentConsole console;
  std::uint64_t statements_per_store = 0;

  Bench() {
    db.sql().run(
        "CREATE TABLE bench_commit (id INT AUTO_INCREMENT PRIMARY KEY) "
        "ENGINE=InnoDB");
    auto opened = open_db_pool(db.settings(), testing::host_sockets());
    if (!opened) throw std::runtime_error(opened.error().message);
    pool = std::move(opened.value());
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

void BM_PersistAudit(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    const Status stored = persist_audit(*b.pool, b.report,
                                        Custody(b.db.custody_key()), b.console);
    if (!stored) state.SkipWithError(stored.error().message.c_str());
  }
  // The pool hands out the connection it got back last, so all three
  // steps run on one connection.
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  {
    auto lease = b.pool->acquire();
    before = executed(**lease);
  }
  if (!persist_audit(*b.pool, b.report, Custody(b.db.custody_key()), b.console))
    return;
  {
    auto lease = b.pool->acquire();
    after = executed(**lease);
  }
  // The second count query is one execute of its own.
  b.statements_per_store = after - before - 1;
  state.counters["statements"] = static_cast<double>(b.statements_per_store);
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
      if (run.benchmark_name().starts_with("BM_PersistAudit")) {
        store_seconds = seconds;
      } else if (run.benchmark_name().starts_with("BM_PreparedExecute")) {
        execute_seconds = seconds;
      } else if (run.benchmark_name().starts_with("BM_DurableCommit")) {
        commit_seconds = seconds;
      }
    }
  }
  double store_seconds = 0;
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
  const auto statements = quilmor::bench().statements_per_store;
  if (reporter.store_seconds > 0 && reporter.execute_seconds > 0 &&
      statements > 0) {
    const double floor =
        reporter.execute_seconds * static_cast<double>(statements) +
        reporter.commit_seconds;
    std::printf(
        "\nstore of 1,000 programs at default durability: %.2f ms; floor: "
        "%llu statements x %.1f us + one commit %.2f ms = %.2f ms; "
        "store / floor = %.2f (goal: at most 1.5)\n",
        reporter.store_seconds * 1e3,
        static_cast<unsigned long long>(statements),
        reporter.execute_seconds * 1e6, reporter.commit_seconds * 1e3,
        floor * 1e3, reporter.store_seconds / floor);
  }
  benchmark::Shutdown();
  return 0;
}
