/*
 * Drives the retention job and fills databases for its tests. run_job writes the account into a
 * .env of a temporary folder and runs scripts/retention there through the shell.
 * DatabaseWithDefault and RetentionFleet prepare the rows, and retention_alerts, retention_state
 * and retention_orphans read back what a run left. RetentionFleet keeps @ahora and @desfase as
 * session variables of the AdminSql it is given, so every snapshot, alert and audit row must go
 * through that same connection after its constructor ran.
 */
#include "support/mariadb_retention.h"

#include <cstdio>
#include <exception>
#include <fstream>

#include "support/snapshot_tables.h"
#include "support/temp_dir.h"
#include "support/hex_text.h"

namespace quilmor::testing {

JobRun run_job(std::uint16_t port, const std::string& database,
               const RoleAccount& login, const std::string& args,
               const std::string& env) {
  TempDir cwd;
  {
    // The inner scope closes the stream, so the .env is flushed before the job reads it.
    std::ofstream f(cwd.path() / ".env");
    f << "DB_HOST=127.0.0.1\nDB_PORT=" << port << "\nDB_USER=" << login.name
      << "\nDB_PASSWORD=\"" << login.password << "\"\nDB_NAME=" << database
      << "\n# overridden by the environment of the tests\n"
         "RETENCION_DIAS_COMPLETOS=1\n";
  }
  // env -i empties the environment except PATH, and RETENCION_DIAS_COMPLETOS=90 then stands above
  // the file's 1. `env` comes after it, so a caller's own value wins over both; 2>&1 puts standard
  // error into out.
  return run_shell("cd " + shell_quote(cwd.str()) +
                   " && env -i PATH=\"$PATH\" RETENCION_DIAS_COMPLETOS=90 " +
                   env + " " QUILMOR_SOURCE_DIR "/scripts/retention " + args +
                   " 2>&1");
}

JobRun run_job(const TestDatabase& db, const RoleAccount& login,
               const std::string& args, const std::string& env) {
  return run_job(MariaDbServer::get().port, db.name(), login, args, env);
}

int removed_by(const JobRun& run, const std::string& rule) {
  // The trailing tab keeps one rule from matching another that it prefixes:
  // "alertas_infraestructura" does not find a line for "alertas_infraestructura (series)". Only
  // the first matching line counts; for "removed\tauditorias_snapshot\t7" this returns 7.
  const std::string line = "removed\t" + rule + "\t";
  const std::size_t at = run.out.find(line);
  if (at == std::string::npos) return -1;
  return std::stoi(run.out.substr(at + line.size()));
}

void load_job_scripts(AdminSql& sql) {
  // Each script goes in as one multi-statement text, in this order; the first failing statement
  // throws and leaves the later scripts unloaded.
  for (const char* script : {"views.sql", "accounts.sql", "retention.sql"}) {
    sql.run(db_script(script));
  }
}

std::string hex_of(const std::string& text) { return hex_digits(text, true); }

DatabaseWithDefault::DatabaseWithDefault(const std::string& options)
    : name_("qt_collation_" + random_hex(10)) {
  AdminSql setup;
  setup.run("CREATE DATABASE `" + name_ + "` " + options);
  // A constructor that throws runs no destructor, so the database just created is dropped here
  // before the exception goes on.
  try {
    sql_ = std::make_unique<AdminSql>(name_);
    sql_->run(db_script("schema.sql"));
    load_job_scripts(*sql_);
  } catch (...) {
    setup.run("DROP DATABASE IF EXISTS `" + name_ + "`");
    throw;
  }
}

DatabaseWithDefault::~DatabaseWithDefault() {
  // The session on the database is closed before the drop, and a failing drop is swallowed.
  sql_.reset();
  try {
    AdminSql cleanup;
    cleanup.run("DROP DATABASE IF EXISTS `" + name_ + "`");
  } catch (const std::exception&) {
    // A server gone at the end of a test leaves nothing worth reporting.
  }
}

RetentionFleet::RetentionFleet(AdminSql& sql, const std::string& now)
    : sql_(sql) {
  // Columns a crafted row leaves out take their type's empty value.
  sql_.run("SET SESSION sql_mode = ''; SET @ahora = '" + now +
           "'; SET @desfase = TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), "
           "NOW())");
}

// Each machine is reported at @ahora; `keep` sets conservar, which the cases expect to keep every
// snapshot of machine 4, however old.
void RetentionFleet::machine(int id, const std::string& host, bool keep) {
  sql_.run(
      "INSERT INTO equipos (id, uuid, hostname, conservar, "
      "fecha_ultimo_reporte) VALUES (" +
      std::to_string(id) + ", 'uuid-" + host + "', '" + host + "', " +
      (keep ? "1" : "0") + ", @ahora)");
}

std::string RetentionFleet::snapshot(int machine, const std::string& when,
                                     const std::string& security) {
  const std::string m = std::to_string(machine);
  // `when` is inserted as an SQL expression, not a quoted value, so it may use @ahora.
  sql_.run(
      "INSERT INTO auditorias_snapshot (equipo_id, timestamp_utc, "
      "version_agente, raw_payload) VALUES (" +
      m + ", " + when + ", 't', '{}')");
  // LAST_INSERT_ID is per connection, so it is this snapshot's id even while other sessions write.
  const std::string id = *sql_.scalar("SELECT LAST_INSERT_ID()");
  // Each detail table gets one row naming only the snapshot and the machine; its other columns
  // take empty values under the session's empty sql_mode.
  for (const std::string& table : snapshot_detail_tables()) {
    sql_.run("INSERT INTO " + table + " (auditoria_id, equipo_id) VALUES (" +
             id + ", " + m + ")");
  }
  if (!security.empty()) {
    // `security` is a SET clause applied to this snapshot's seguridad_endpoint row, such as
    // "firewall_activo = 0".
    sql_.run("UPDATE seguridad_endpoint SET " + security +
             " WHERE auditoria_id = " + id);
  }
  return id;
}

std::string RetentionFleet::alert(int machine, const std::string& type,
                                  const std::string& when,
                                  const std::string& state,
                                  const std::string& description,
                                  const std::string& closed) {
  // `when` is shifted by @desfase from UTC into the server's local time: with the server one hour
  // ahead of UTC, days_ago(3) is stored one hour later. `closed` goes into fecha_atencion
  // unshifted.
  sql_.run(
      "INSERT INTO alertas_infraestructura (equipo_id, tipo_alerta, "
      "severidad, titulo, descripcion, estado, fecha_creacion, "
      "fecha_atencion) VALUES (" +
      std::to_string(machine) + ", '" + type + "', 'ALTA', 't', '" +
      description + "', '" + state + "', " + when +
      " + INTERVAL @desfase SECOND, " + closed + ")");
  return *sql_.scalar("SELECT LAST_INSERT_ID()");
}

void RetentionFleet::audit_row(const std::string& column,
                               const std::string& id) {
  // `column` is auditoria_id or alerta_id, so the row names either a snapshot or an alert by `id`.
  sql_.run("INSERT INTO auditoria_consola (fecha_utc, cuenta, tipo, " + column +
           ", detalle) VALUES (@ahora, 'admin', 'CLAVE_REVELADA', " + id +
           ", '')");
}

namespace {
// After snprintf fills %d, %%Y and %%m reach DATE_FORMAT as %Y and %m, giving midnight on the
// first of that month.
const char* kMonthStart =
    "CAST(DATE_FORMAT(@ahora - INTERVAL %d MONTH, '%%Y-%%m-01') AS DATETIME)";
}  // namespace

std::string month_day(int months_ago, int day) {
  char text[160];
  std::snprintf(text, sizeof text, kMonthStart, months_ago);
  // Day 1 adds 0 days and day 20 adds 19; the 12 hours then place the snapshot at noon.
  return std::string(text) + " + INTERVAL " + std::to_string(day - 1) +
         " DAY + INTERVAL 12 HOUR";
}

std::string days_ago(int days) {
  return "@ahora - INTERVAL " + std::to_string(days) + " DAY";
}

std::vector<SnapshotCase> build_retention_fleet(AdminSql& sql,
                                                const std::string& now) {
  RetentionFleet f(sql, now);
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
  // cases[12] is "the audit row's" snapshot; a case added before it moves that index.
  f.audit_row("auditoria_id", cases[12].id);

  // Firewall off on days 10..8 and 6..3, on at day 7: two series.
  for (int day : {10, 9, 8, 6, 5, 4, 3}) {
    // Each of these snapshots falls one minute before the alert of its day.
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
  const std::string audited = f.alert(1, "BITLOCKER_DESACTIVADO", days_ago(500),
                                      "DESCARTADA", "d", days_ago(400));
  f.audit_row("alerta_id", audited);
  // Closed 60 days ago: the recent one among the closed alerts.
  f.alert(1, "BITLOCKER_DESACTIVADO", days_ago(500), "RESUELTA", "d",
          days_ago(60));
  f.alert(4, "BITLOCKER_DESACTIVADO", days_ago(500), "RESUELTA", "d",
          days_ago(400));
  f.alert(1, "MINERIA_P2P", days_ago(500), "PENDIENTE");
  return cases;
}

std::vector<SqlRow> retention_alerts(AdminSql& sql, const std::string& now) {
  return sql.rows(
      "SELECT equipo_id, tipo_alerta, estado, DATEDIFF('" + now +
      "', fecha_creacion - INTERVAL TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), "
      "NOW()) SECOND), repeticiones FROM alertas_infraestructura ORDER BY id");
}

const std::vector<SqlRow>& alerts_a_whole_run_leaves() {
  // The firewall's two series and the account's one keep their first (with
  // the count of the ones between) and their newest; of the closed alerts
  // only the old one no audit row names and no kept machine holds goes.
  static const std::vector<SqlRow> alerts = {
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
  return alerts;
}

std::string retention_state(AdminSql& sql) {
  std::string text;
  // Tables are taken by name and rows by their first column, so two databases holding the same
  // rows give equal text; NULL is written as the text NULL.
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

std::string retention_orphans(AdminSql& sql) {
  std::string found;
  for (const std::string& table : snapshot_detail_tables()) {
    // Counts the rows whose auditoria_id matches no snapshot; the result is empty when no table
    // has any.
    const std::string n = *sql.scalar(
        "SELECT COUNT(*) FROM " + table +
        " d LEFT JOIN auditorias_snapshot s ON s.id = d.auditoria_id "
        "WHERE s.id IS NULL");
    if (n != "0") found += table + " " + n + "\n";
  }
  return found;
}

}  // namespace quilmor::testing
