// The retention job (scripts/retention over db/retention.sql) as its
// tests drive it, on the single server and on the Galera cluster: the job
// run as an administrator runs it, and a small crafted fleet at fixed
// relative dates with the snapshots and alerts a whole run leaves of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/mariadb_role_accounts.h"
#include "support/mariadb_server.h"
#include "support/shell_run.h"

namespace quilmor::testing {

// What the job printed (standard output and error) and its exit status.
using JobRun = ShellRun;

// The job as an administrator runs it: its account's settings in a .env
// of the working folder (the server at 127.0.0.1:`port`, database
// `database`), the rest in `env` (which wins over the file).
JobRun run_job(std::uint16_t port, const std::string& database,
               const RoleAccount& login, const std::string& args,
               const std::string& env = "");
// The same on the tests' server.
JobRun run_job(const TestDatabase& db, const RoleAccount& login,
               const std::string& args, const std::string& env = "");

// What the run printed it removed by `rule` ("auditorias_snapshot",
// "alertas_infraestructura (series)", ...); -1 when it printed nothing.
int removed_by(const JobRun& run, const std::string& rule);

// The scripts the job needs, loaded into the database of `sql` (which
// holds the schema).
void load_job_scripts(AdminSql& sql);

// `text` as hexadecimal digits, for SQL's UNHEX: any bytes (blanks at
// either end, accents, a combining mark) reach the server as they are.
std::string hex_of(const std::string& text);

// A database created with `options` ("CHARACTER SET ... COLLATE ...") as
// its default instead of the tests' utf8mb4_unicode_ci, with the schema
// and the job's scripts (views, roles, retention) loaded as an
// administrator loads them; dropped at the end.
class DatabaseWithDefault {
 public:
  explicit DatabaseWithDefault(const std::string& options);
  ~DatabaseWithDefault();
  DatabaseWithDefault(const DatabaseWithDefault&) = delete;
  DatabaseWithDefault& operator=(const DatabaseWithDefault&) = delete;

  const std::string& name() const { return name_; }
  AdminSql& sql() { return *sql_; }

 private:
  std::string name_;
  std::unique_ptr<AdminSql> sql_;
};

// Machines, snapshots (one row in every detail table each) and alerts at
// times relative to one fixed "now", so that two databases built from it
// hold the same rows.
class RetentionFleet {
 public:
  RetentionFleet(AdminSql& sql, const std::string& now);
  void machine(int id, const std::string& host, bool keep = false);
  // A snapshot at `when` (an SQL expression of @ahora); returns its id.
  std::string snapshot(int machine, const std::string& when,
                       const std::string& security = "");
  // An alert created at `when` (UTC), stored in the server's local time as
  // the agent's rows are.
  std::string alert(int machine, const std::string& type,
                    const std::string& when, const std::string& state,
                    const std::string& description = "d",
                    const std::string& closed = "NULL");
  void audit_row(const std::string& column, const std::string& id);

 private:
  AdminSql& sql_;
};

// Noon of day `day` of the month `months_ago` months before @ahora, and
// @ahora `days` days ago, as SQL expressions.
std::string month_day(int months_ago, int day);
std::string days_ago(int days);

struct SnapshotCase {
  const char* what;
  std::string id;
  bool survives;
};

// The crafted fleet, built into the database of `sql` at `now`: five
// machines (one kept, one silent), snapshots of every case the rules
// name, two firewall series and an account's, and closed alerts. Returns
// the cases of its snapshots.
std::vector<SnapshotCase> build_retention_fleet(AdminSql& sql,
                                                const std::string& now);

// The alerts of the database of `sql`: machine, type, state, days before
// `now` it was raised, repeticiones; and the ones a whole run leaves of
// the crafted fleet.
std::vector<SqlRow> retention_alerts(AdminSql& sql, const std::string& now);
const std::vector<SqlRow>& alerts_a_whole_run_leaves();

// Every row of every table but the job's own state (the time it ran).
std::string retention_state(AdminSql& sql);
// The detail tables with rows whose snapshot is gone, and how many.
std::string retention_orphans(AdminSql& sql);

}  // namespace quilmor::testing
