// The retention job (scripts/retention over db/retention.sql) against the
// real server, on a small crafted fleet: which snapshots and alerts
// survive, that no detail row is left without its snapshot, that runs
// stopped midway end where one whole run ends, and retiring machines.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/mariadb_retention.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_sample_desktop.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::AdminSql;
using testing::JobRun;
using testing::RoleAccount;
using testing::RoleAccounts;
using testing::SnapshotCase;
using testing::SqlRow;
using testing::TestDatabase;

// The scripts the job needs loaded into `db`, and a login of the job's
// role (dropped with `accounts`).
RoleAccount job_login(TestDatabase& db, RoleAccounts& accounts) {
  testing::load_job_scripts(db.sql());
  return accounts.make("quilmor_retencion");
}

class Retention : public ::testing::Test {
 protected:
  Retention() : login_(job_login(db_, accounts_)) {
    now_ = *sql().scalar("SELECT UTC_TIMESTAMP()");
  }
  AdminSql& sql() { return db_.sql(); }
  JobRun job(const std::string& args, const std::string& env = "") {
    return testing::run_job(db_, login_, args, env);
  }

  // The crafted fleet; the cases of its snapshots.
  std::vector<SnapshotCase> build(AdminSql& sql) {
    return testing::build_retention_fleet(sql, now_);
  }
  std::vector<SqlRow> alerts(AdminSql& sql) {
    return testing::retention_alerts(sql, now_);
  }
  static std::string state(AdminSql& sql) {
    return testing::retention_state(sql);
  }
  static std::string orphans(AdminSql& sql) {
    return testing::retention_orphans(sql);
  }

  TestDatabase db_;
  RoleAccounts accounts_{"ret_"};
  RoleAccount login_;
  std::string now_;
};

TEST_F(Retention, KeepsExactlyWhatTheRulesName) {
  const std::vector<SnapshotCase> cases = build(sql());
  const std::string snapshots_before =
      *sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot");
  const std::string software_before =
      *sql().scalar("SELECT COUNT(*) FROM software_instalado");

  const JobRun dry = job("--dry-run");
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_EQ(*sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot"),
            snapshots_before);

  const JobRun first = job("");
  ASSERT_EQ(first.status, 0) << first.out;
  for (const SnapshotCase& c : cases) {
    EXPECT_EQ(*sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot WHERE "
                            "id = " +
                            c.id),
              c.survives ? "1" : "0")
        << c.what;
  }
  EXPECT_EQ(orphans(sql()), "");

  // The dry run counted what the run then removed, table by table.
  const int removed_snapshots =
      std::stoi(snapshots_before) -
      std::stoi(*sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot"));
  const int removed_software =
      std::stoi(software_before) -
      std::stoi(*sql().scalar("SELECT COUNT(*) FROM software_instalado"));
  EXPECT_NE(dry.out.find("would remove\tauditorias_snapshot\t" +
                         std::to_string(removed_snapshots) + "\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("would remove\tsoftware_instalado\t" +
                         std::to_string(removed_software) + "\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(first.out.find("removed\tauditorias_snapshot\t" +
                           std::to_string(removed_snapshots) + "\n"),
            std::string::npos)
      << first.out;
  EXPECT_NE(dry.out.find("would remove\talertas_infraestructura (series)\t5\n"),
            std::string::npos)
      << dry.out;

  EXPECT_EQ(alerts(sql()), testing::alerts_a_whole_run_leaves());

  // A second run finds nothing to remove and changes nothing.
  const std::string after_first = state(sql());
  const JobRun second = job("");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("removed\tauditorias_snapshot\t0\n"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(state(sql()), after_first);
}

TEST_F(Retention, RunsStoppedMidwayEndWhereOneWholeRunEnds) {
  build(sql());
  ASSERT_EQ(job("").status, 0);
  const std::vector<SqlRow> whole_alerts = alerts(sql());
  const std::string whole = state(sql());

  testing::FreshDatabases other;
  TestDatabase& db = other.current();
  AdminSql& sql2 = db.sql();
  const RoleAccount login = job_login(db, accounts_);
  build(sql2);
  // One or three batches of one snapshot (or ten alerts) at a time, then
  // the rest.
  for (const char* most : {"1", "3", "2"}) {
    const JobRun part = testing::run_job(
        db, login, "",
        std::string("RETENCION_LOTE=1 RETENCION_LOTES_MAX=") + most);
    ASSERT_EQ(part.status, 0) << part.out;
    EXPECT_NE(part.out.find("stopped after RETENCION_LOTES_MAX"),
              std::string::npos)
        << part.out;
    EXPECT_EQ(orphans(sql2), "");
  }
  // The rest with a pause between its batches, which changes nothing but
  // the job's length.
  const JobRun rest =
      testing::run_job(db, login, "", "RETENCION_LOTE=2 RETENCION_PAUSA_MS=5");
  ASSERT_EQ(rest.status, 0) << rest.out;
  EXPECT_EQ(alerts(sql2), whole_alerts);
  EXPECT_EQ(state(sql2), whole);
}

TEST_F(Retention, RetiredMachineIsBackWithItsNextReport) {
  build(sql());
  const JobRun listed = job("");
  ASSERT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("silent\tpc-callada\t"), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("silent\tpc-normal\t"), std::string::npos);

  // A machine that reports is not retired; the silent one is.
  EXPECT_EQ(job("--retire pc-normal").status, 1);
  const JobRun retired = job("--retire pc-callada");
  EXPECT_EQ(retired.status, 0) << retired.out;
  EXPECT_EQ(retired.out, "retired\tpc-callada\t1\n");
  EXPECT_EQ(*sql().scalar("SELECT COUNT(*) FROM v_equipos_resumen WHERE "
                          "retirado_en IS NOT NULL"),
            "1");
  EXPECT_EQ(*sql().scalar("SELECT hostname FROM v_equipos_resumen WHERE "
                          "retirado_en IS NOT NULL"),
            "pc-callada");

  testing::RetentionFleet(sql(), now_).snapshot(5, "UTC_TIMESTAMP()");
  EXPECT_EQ(*sql().scalar("SELECT COUNT(*) FROM equipos WHERE retirado_en "
                          "IS NOT NULL"),
            "0");
}

// The ids of the retired machines, in order.
std::string retired_ids(AdminSql& sql) {
  return sql
      .scalar(
          "SELECT COALESCE(GROUP_CONCAT(id ORDER BY id), '') FROM equipos "
          "WHERE retirado_en IS NOT NULL")
      .value_or("");
}

// Machines whose names differ only in a trailing blank, letter case or an
// accent are different machines to --retire: each name retires its own
// machine and no other, a name none bears retires nothing and says so,
// and a name two machines bear retires neither and lists both.
TEST_F(Retention, RetireTakesTheExactNameOnly) {
  testing::RetentionFleet fleet(sql(), now_);
  const std::vector<std::pair<int, std::string>> machines = {
      {11, "pc-vieja"},
      {12, "pc-vieja "},
      {13, "PC-VIEJA"},
      {14, "pc-viéja"},
      {15, " pc-vieja"},
      // The accent as a combining mark after the letter.
      {16, "pc-vie\xCC\x81ja"},
      {17, "pc-doble"},
      {18, "pc-doble"},
  };
  for (const auto& [id, name] : machines) {
    fleet.machine(id, name + "-" + std::to_string(id));
    // The fleet's uuids come from the name: two of one name need their own.
    sql().run("UPDATE equipos SET hostname = CONVERT(UNHEX('" +
              testing::hex_of(name) +
              "') USING utf8mb4) WHERE id = " + std::to_string(id));
    fleet.snapshot(id, testing::days_ago(400));
  }
  struct Case {
    std::string name;
    std::string retires;  // the ids, or "" for none
  };
  const std::vector<Case> cases = {
      {"pc-vieja", "11"}, {"pc-vieja ", "12"}, {"PC-VIEJA", "13"},
      {"pc-viéja", "14"}, {" pc-vieja", "15"}, {"pc-vie\xCC\x81ja", "16"},
      {"pc-viejá", ""},   {"Pc-vieja", ""},    {"pc-vieja\t", ""},
      {"pc-doble", ""},
  };
  for (const Case& c : cases) {
    sql().run("UPDATE equipos SET retirado_en = NULL");
    const JobRun run = job("--retire " + testing::shell_quote(c.name));
    EXPECT_EQ(retired_ids(sql()), c.retires) << "[" << c.name << "]";
    if (!c.retires.empty()) {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(run.out, "retired\t" + c.name + "\t1\n") << run.out;
    } else {
      EXPECT_EQ(run.status, 1) << "[" << c.name << "] " << run.out;
    }
  }
  // What each refusal says.
  const JobRun none = job("--retire 'Pc-vieja'");
  EXPECT_NE(none.out.find("no machine is named 'Pc-vieja'"), std::string::npos)
      << none.out;
  const JobRun twice = job("--retire pc-doble");
  EXPECT_NE(twice.out.find("2 machines are named 'pc-doble'"),
            std::string::npos)
      << twice.out;
  EXPECT_NE(twice.out.find("match\t17\tpc-doble\t"), std::string::npos)
      << twice.out;
  EXPECT_NE(twice.out.find("match\t18\tpc-doble\t"), std::string::npos)
      << twice.out;
  EXPECT_EQ(retired_ids(sql()), "");
  ASSERT_EQ(job("--retire pc-vieja").status, 0);
  const JobRun again = job("--retire pc-vieja");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("'pc-vieja' is retired already, since "),
            std::string::npos)
      << again.out;
}

// A host name comes from the PC: its control characters (a terminal's
// escape sequence, a line break that would forge a line of the list) are
// printed as \xNN.
TEST_F(Retention, SilentListShowsControlCharactersEscaped) {
  testing::RetentionFleet fleet(sql(), now_);
  fleet.machine(21, "x");
  sql().run("UPDATE equipos SET hostname = CONVERT(UNHEX('" +
            testing::hex_of("pc-\x1b[2J\nsilent\tfalso") +
            "') USING utf8mb4) WHERE id = 21");
  fleet.snapshot(21, testing::days_ago(400));
  const JobRun run = job("--dry-run");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("silent\tpc-\\x1b[2J\\x0asilent\\x09falso\t"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.out.find("\nsilent\tfalso"), std::string::npos);
}

// The agent on the sample desktop: its key captured in a snapshot of long
// ago whose later snapshots carry no key and were thinned away; a scan
// that reads no key still carries that one forward.
class RetentionSampleDesktop : public testing::SampleDesktopRun {};

TEST_F(RetentionSampleDesktop, KeyCapturedLongAgoIsStillCarried) {
  run();
  db_.sql().run(
      "UPDATE auditorias_snapshot SET timestamp_utc = UTC_TIMESTAMP() - "
      "INTERVAL 40 MONTH");
  lose_bitlocker_sources();
  for (int months : {30, 20, 10}) {
    run();
    // As a scan without any custody would leave it: no key in this row.
    db_.sql().run(
        "UPDATE seguridad_endpoint SET bitlocker_has_recovery_key = 0, "
        "bitlocker_clave_recuperacion_cifrada = NULL ORDER BY id DESC LIMIT "
        "1; UPDATE auditorias_snapshot SET timestamp_utc = UTC_TIMESTAMP() - "
        "INTERVAL " +
        std::to_string(months) + " MONTH ORDER BY id DESC LIMIT 1");
  }
  run();  // the newest, which carries the key again
  RoleAccounts accounts("ret_");
  const RoleAccount login = job_login(db_, accounts);
  // The newest now holds the key: make the one of long ago the holder.
  db_.sql().run(
      "UPDATE seguridad_endpoint SET bitlocker_has_recovery_key = 0, "
      "bitlocker_clave_recuperacion_cifrada = NULL ORDER BY id DESC LIMIT 1");
  const JobRun thinned = testing::run_job(db_, login, "");
  ASSERT_EQ(thinned.status, 0) << thinned.out;
  // The 30-, 20- and 10-month-old ones went, or were kept as their
  // month's newest; the key holder of 40 months ago stayed.
  EXPECT_EQ(*db_.sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot "
                              "WHERE timestamp_utc < UTC_TIMESTAMP() - "
                              "INTERVAL 39 MONTH"),
            "1");
  EXPECT_EQ(*db_.sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot "
                              "WHERE timestamp_utc BETWEEN UTC_TIMESTAMP() - "
                              "INTERVAL 31 MONTH AND UTC_TIMESTAMP() - "
                              "INTERVAL 29 MONTH"),
            "0");

  run();
  EXPECT_EQ(db_.sql().rows(
                "SELECT CAST(AES_DECRYPT(UNHEX("
                "bitlocker_clave_recuperacion_cifrada), '" +
                db_.custody_key() +
                "') AS CHAR), bitlocker_protector_id FROM seguridad_endpoint "
                "ORDER BY id DESC LIMIT 1"),
            (std::vector<SqlRow>{
                {testing::kSamplePassword, testing::kSampleProtectorId}}));
}

}  // namespace
}  // namespace quilmor
