// The retention job (scripts/retention over db/retention.sql) against the
// real server, on a small crafted fleet: which snapshots and alerts
// survive, that no detail row is left without its snapshot, that runs
// stopped midway end where one whole run ends, and retiring machines.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/mariadb_role_accounts.h"
#include "support/mariadb_sample_desktop.h"
#include "support/mariadb_server.h"
#include "support/snapshot_tables.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

using testing::AdminSql;
using testing::RoleAccount;
using testing::RoleAccounts;
using testing::SqlRow;
using testing::TestDatabase;

struct JobRun {
  int status = -1;
  std::string out;
};

// The job as an administrator runs it: its account's settings in a .env
// of the working folder, the rest in `env` (which wins over the file).
JobRun run_job(TestDatabase& db, const RoleAccount& login,
               const std::string& args, const std::string& env = "") {
  testing::TempDir cwd;
  {
    std::ofstream f(cwd.path() / ".env");
    f << "DB_HOST=127.0.0.1\nDB_PORT=" << testing::MariaDbServer::get().port
      << "\nDB_USER=" << login.name << "\nDB_PASSWORD=\"" << login.password
      << "\"\nDB_NAME=" << db.name()
      << "\n# overridden by the environment of the tests below\n"
         "RETENCION_DIAS_COMPLETOS=1\n";
  }
  const std::string command =
      "cd '" + cwd.str() +
      "' && env -i PATH=\"$PATH\" "
      "RETENCION_DIAS_COMPLETOS=90 " +
      env + " " QUILMOR_SOURCE_DIR "/scripts/retention " + args + " 2>&1";
  JobRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    run.out.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Machines, snapshots (one row in every detail table each) and alerts at
// times relative to one fixed "now", so that two databases built from it
// hold the same rows.
class RetentionFleet {
 public:
  RetentionFleet(AdminSql& sql, const std::string& now) : sql_(sql) {
    // Columns a crafted row leaves out take their type's empty value.
    sql_.run("SET SESSION sql_mode = ''; SET @ahora = '" + now +
             "'; SET @desfase = TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), "
             "NOW())");
  }
  void machine(int id, const std::string& host, bool keep = false) {
    sql_.run(
        "INSERT INTO equipos (id, uuid, hostname, conservar, "
        "fecha_ultimo_reporte) VALUES (" +
        std::to_string(id) + ", 'uuid-" + host + "', '" + host + "', " +
        (keep ? "1" : "0") + ", @ahora)");
  }
  // A snapshot at `when` (an SQL expression of @ahora); returns its id.
  std::string snapshot(int machine, const std::string& when,
                       const std::string& security = "") {
    const std::string m = std::to_string(machine);
    sql_.run(
        "INSERT INTO auditorias_snapshot (equipo_id, timestamp_utc, "
        "version_agente, raw_payload) VALUES (" +
        m + ", " + when + ", 't', '{}')");
    const std::string id = *sql_.scalar("SELECT LAST_INSERT_ID()");
    for (const std::string& table : testing::snapshot_detail_tables()) {
      sql_.run("INSERT INTO " + table + " (auditoria_id, equipo_id) VALUES (" +
               id + ", " + m + ")");
    }
    if (!security.empty()) {
      sql_.run("UPDATE seguridad_endpoint SET " + security +
               " WHERE auditoria_id = " + id);
    }
    return id;
  }
  // An alert created at `when` (UTC), stored in the server's local time as
  // the agent's rows are.
  std::string alert(int machine, const std::string& type,
                    const std::string& when, const std::string& state,
                    const std::string& description = "d",
                    const std::string& closed = "NULL") {
    sql_.run(
        "INSERT INTO alertas_infraestructura (equipo_id, tipo_alerta, "
        "severidad, titulo, descripcion, estado, fecha_creacion, "
        "fecha_atencion) VALUES (" +
        std::to_string(machine) + ", '" + type + "', 'ALTA', 't', '" +
        description + "', '" + state + "', " + when +
        " + INTERVAL @desfase SECOND, " + closed + ")");
    return *sql_.scalar("SELECT LAST_INSERT_ID()");
  }
  void audit_row(const std::string& column, const std::string& id) {
    sql_.run("INSERT INTO auditoria_consola (fecha_utc, cuenta, tipo, " +
             column + ", detalle) VALUES (@ahora, 'admin', 'CLAVE_REVELADA', " +
             id + ", '')");
  }

 private:
  AdminSql& sql_;
};

const char* kMonthStart =
    "CAST(DATE_FORMAT(@ahora - INTERVAL %d MONTH, '%%Y-%%m-01') AS DATETIME)";

std::string month_day(int months_ago, int day) {
  char text[160];
  std::snprintf(text, sizeof text, kMonthStart, months_ago);
  return std::string(text) + " + INTERVAL " + std::to_string(day - 1) +
         " DAY + INTERVAL 12 HOUR";
}
std::string days_ago(int days) {
  return "@ahora - INTERVAL " + std::to_string(days) + " DAY";
}

struct SnapshotCase {
  const char* what;
  std::string id;
  bool survives;
};

// The scripts the job needs loaded into `db`, and a login of the job's
// role (dropped with `accounts`).
RoleAccount job_login(TestDatabase& db, RoleAccounts& accounts) {
  for (const char* script : {"views.sql", "accounts.sql", "retention.sql"}) {
    db.sql().run(testing::db_script(script));
  }
  return accounts.make("quilmor_retencion");
}

class Retention : public ::testing::Test {
 protected:
  Retention() : login_(job_login(db_, accounts_)) {
    now_ = *sql().scalar("SELECT UTC_TIMESTAMP()");
  }
  AdminSql& sql() { return db_.sql(); }
  JobRun job(const std::string& args, const std::string& env = "") {
    return run_job(db_, login_, args, env);
  }

  // The crafted fleet; the cases of its snapshots.
  std::vector<SnapshotCase> build(AdminSql& sql) {
    RetentionFleet f(sql, now_);
    f.machine(1, "pc-normal");
    f.machine(2, "pc-clave");
    f.machine(3, "pc-auditada");
    f.machine(4, "pc-conservada", true);
    f.machine(5, "pc-callada");
    std::vector<SnapshotCase> cases = {
        {"beyond the months", f.snapshot(1, month_day(30, 5)), false},
        {"the newest of its month", f.snapshot(1, month_day(5, 20)), true},
        {"older in its month", f.snapshot(1, month_day(5, 10)), false},
        {"oldest in its month", f.snapshot(1, month_day(5, 1)), false},
        {"within the full days", f.snapshot(1, days_ago(80)), true},
        {"the machine's newest", f.snapshot(1, days_ago(1)), true},
        {"an earlier key row",
         f.snapshot(2, month_day(30, 3),
                    "bitlocker_has_recovery_key = 1, "
                    "bitlocker_clave_recuperacion_cifrada = 'AB'"),
         false},
        // The agent's key is the row with the highest id, whatever its time.
        {"the key holder",
         f.snapshot(2, month_day(31, 3),
                    "bitlocker_has_recovery_key = 1, "
                    "bitlocker_clave_recuperacion_cifrada = 'CD'"),
         true},
        {"the sealed key holder",
         f.snapshot(2, month_day(32, 3),
                    "bitlocker_has_recovery_key = 1, "
                    "bitlocker_clave_recuperacion_sellada = 'EF'"),
         true},
        {"a flag without a key",
         f.snapshot(2, month_day(29, 3), "bitlocker_has_recovery_key = 1"),
         false},
        {"after the key, old", f.snapshot(2, month_day(28, 3)), false},
        {"newest of machine 2", f.snapshot(2, days_ago(2)), true},
        {"the audit row's", f.snapshot(3, month_day(30, 3)), true},
        {"old, no audit row", f.snapshot(3, month_day(30, 2)), false},
        {"newest of machine 3", f.snapshot(3, days_ago(3)), true},
        {"kept machine, old", f.snapshot(4, month_day(40, 3)), true},
        {"kept machine, month", f.snapshot(4, month_day(5, 3)), true},
        {"kept machine, newest", f.snapshot(4, days_ago(4)), true},
        {"silent machine's only", f.snapshot(5, month_day(40, 3)), true},
    };
    f.audit_row("auditoria_id", cases[12].id);

    // Firewall off on days 10..8 and 6..3, on at day 7: two series.
    for (int day : {10, 9, 8, 6, 5, 4, 3}) {
      f.snapshot(1, days_ago(day) + " - INTERVAL 1 MINUTE",
                 "firewall_activo = 0");
    }
    f.snapshot(1, days_ago(7), "firewall_activo = 1");
    for (int day : {10, 9, 8, 6, 5, 4, 3}) {
      f.alert(1, "FIREWALL_DESACTIVADO", days_ago(day), "PENDIENTE");
    }
    // An account inactive on days 6..3, its days counting up: one series
    // (the snapshots of those days show it inactive).
    sql.run(
        "UPDATE usuarios_locales SET username = 'viejo', cuenta_habilitada = "
        "1, dias_sin_acceso = 120 WHERE equipo_id = 1");
    for (int day : {6, 5, 4, 3}) {
      f.alert(1, "USUARIO_INACTIVO_DETECTADO", days_ago(day), "PENDIENTE",
              "La cuenta local ''viejo'' lleva " + std::to_string(100 - day) +
                  " días inactiva sin iniciar sesión.");
    }
    // Closed alerts: old, old with an audit row, recent, old of the kept
    // machine, and an old pending one.
    f.alert(1, "BITLOCKER_DESACTIVADO", days_ago(500), "RESUELTA", "d",
            days_ago(400));
    const std::string audited =
        f.alert(1, "BITLOCKER_DESACTIVADO", days_ago(500), "DESCARTADA", "d",
                days_ago(400));
    f.audit_row("alerta_id", audited);
    f.alert(1, "BITLOCKER_DESACTIVADO", days_ago(500), "RESUELTA", "d",
            days_ago(60));
    f.alert(4, "BITLOCKER_DESACTIVADO", days_ago(500), "RESUELTA", "d",
            days_ago(400));
    f.alert(1, "MINERIA_P2P", days_ago(500), "PENDIENTE");
    return cases;
  }

  std::vector<SqlRow> alerts(AdminSql& sql) {
    return sql.rows(
        "SELECT equipo_id, tipo_alerta, estado, DATEDIFF(@ahora, "
        "fecha_creacion - INTERVAL @desfase SECOND), repeticiones FROM "
        "alertas_infraestructura ORDER BY id");
  }
  // Every row of every table but the job's own state (the time it ran).
  static std::string state(AdminSql& sql) {
    std::string text;
    for (const SqlRow& table :
         sql.rows("SELECT table_name FROM information_schema.tables WHERE "
                  "table_schema = DATABASE() AND table_type = 'BASE TABLE' "
                  "AND table_name <> 'retencion_estado' ORDER BY 1")) {
      text += *table[0] + "\n";
      for (const SqlRow& row :
           sql.rows("SELECT * FROM `" + *table[0] + "` ORDER BY 1")) {
        for (const auto& value : row) text += value.value_or("NULL") + "\n";
      }
    }
    return text;
  }
  std::string orphans(AdminSql& sql) {
    std::string found;
    for (const std::string& table : testing::snapshot_detail_tables()) {
      const std::string n = *sql.scalar(
          "SELECT COUNT(*) FROM " + table +
          " d LEFT JOIN auditorias_snapshot s ON s.id = d.auditoria_id "
          "WHERE s.id IS NULL");
      if (n != "0") found += table + " " + n + "\n";
    }
    return found;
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

  // The firewall's two series and the account's one keep their first (with
  // the count of the ones between) and their newest; of the closed alerts
  // only the old one no audit row names and no kept machine holds goes.
  const std::vector<SqlRow> expected = {
      {"1", "FIREWALL_DESACTIVADO", "PENDIENTE", "10", "1"},
      {"1", "FIREWALL_DESACTIVADO", "PENDIENTE", "8", "0"},
      {"1", "FIREWALL_DESACTIVADO", "PENDIENTE", "6", "2"},
      {"1", "FIREWALL_DESACTIVADO", "PENDIENTE", "3", "0"},
      {"1", "USUARIO_INACTIVO_DETECTADO", "PENDIENTE", "6", "2"},
      {"1", "USUARIO_INACTIVO_DETECTADO", "PENDIENTE", "3", "0"},
      {"1", "BITLOCKER_DESACTIVADO", "DESCARTADA", "500", "0"},
      {"1", "BITLOCKER_DESACTIVADO", "RESUELTA", "500", "0"},
      {"4", "BITLOCKER_DESACTIVADO", "RESUELTA", "500", "0"},
      {"1", "MINERIA_P2P", "PENDIENTE", "500", "0"},
  };
  EXPECT_EQ(alerts(sql()), expected);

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
    const JobRun part =
        run_job(db, login, "",
                std::string("RETENCION_LOTE=1 RETENCION_LOTES_MAX=") + most);
    ASSERT_EQ(part.status, 0) << part.out;
    EXPECT_NE(part.out.find("stopped after RETENCION_LOTES_MAX"),
              std::string::npos)
        << part.out;
    EXPECT_EQ(orphans(sql2), "");
  }
  ASSERT_EQ(run_job(db, login, "").status, 0);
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

  RetentionFleet(sql(), now_).snapshot(5, "UTC_TIMESTAMP()");
  EXPECT_EQ(*sql().scalar("SELECT COUNT(*) FROM equipos WHERE retirado_en "
                          "IS NOT NULL"),
            "0");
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
  const JobRun thinned = run_job(db_, login, "");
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
