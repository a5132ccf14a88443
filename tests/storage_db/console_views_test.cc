// The database side of the console on a real server: the views the pages
// read and what the reporting role may see through them, the summary of
// each machine's latest snapshot kept by the server, the Windows 11 rule,
// scripts/console-user and the generated fleet.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/mariadb_fleet.h"
#include "support/mariadb_login.h"
#include "support/mariadb_server.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

using testing::AdminSql;
using testing::Login;
using testing::SqlRow;
using testing::TestDatabase;

// The server's error number that Login::run returns when a statement names a table or view the
// login has no right to read or change; each denial check in these tests compares against it.
constexpr unsigned kTableDenied = 1142;

// The views the reporting role may not read: the console's audit trail
// (the operator's and the custodian's) and the list of keys in custody
// (the custodian's alone).
const std::set<std::string> kNotReporting = {"v_auditoria_consola",
                                             "v_custodia_claves"};

// The views every console page may read.
const std::vector<std::string>& console_views() {
  // Built once, on the first call, and handed out by reference. The first test checks that each of
  // these views exists in the schema, and the second compares the columns of each v_seccion_ view
  // with those of its table.
  static const std::vector<std::string> views = {
      "v_equipos_resumen",
      "v_auditorias",
      "v_seccion_sistema_operativo",
      "v_seccion_placa_base_seguridad",
      "v_seccion_procesadores",
      "v_seccion_memorias_global",
      "v_seccion_memorias_modulos",
      "v_seccion_discos_fisicos",
      "v_seccion_particiones_logicas",
      "v_seccion_tarjetas_video",
      "v_seccion_adaptadores_red",
      "v_seccion_seguridad_endpoint",
      "v_seccion_usuarios_locales",
      "v_seccion_programas_inicio",
      "v_seccion_software_instalado",
      "v_seccion_software_office_licencia",
      "v_seccion_higiene_disco",
      "v_seccion_historial_limpieza_ejecutada",
      "v_alertas",
      "v_software_actual"};
  return views;
}

// Gathers the first column of every row into a set, so duplicates collapse and row order is lost.
// A NULL becomes "", which makes a NULL and an empty string the same entry.
std::set<std::string> first_column(AdminSql& sql, const std::string& query) {
  std::set<std::string> values;
  for (const SqlRow& row : sql.rows(query)) values.insert(row[0].value_or(""));
  return values;
}

// The argument is pasted after "SELECT COUNT(*) FROM", so it may be a table name, a view followed
// by a WHERE clause, or a parenthesised derived table with its alias and joins. "?" comes back
// when the server gives no value.
std::string count(AdminSql& sql, const std::string& query) {
  return sql.scalar("SELECT COUNT(*) FROM " + query).value_or("?");
}

// A database with the views and roles, and a login with the reporting role.
class ConsoleViews : public ::testing::Test {
 protected:
  ConsoleViews() {
    sql().run(testing::db_script("views.sql"));
    sql().run(testing::db_script("accounts.sql"));
    reporter_ = db_.name() + "_inf";
    password_ = testing::random_hex(24);
    const std::string account = "'" + reporter_ + "'@'127.0.0.1'";
    sql().run("CREATE USER " + account + " IDENTIFIED BY '" + password_ +
              "'; GRANT quilmor_informes TO " + account +
              "; SET DEFAULT ROLE quilmor_informes FOR " + account);
  }
  // The account lives on the server, outside the test database, so it is dropped here. Any
  // exception is swallowed because a destructor must not throw.
  ~ConsoleViews() override {
    try {
      sql().run("DROP USER IF EXISTS '" + reporter_ + "'@'127.0.0.1'");
    } catch (const std::exception&) {
      // The server went away; the test has failed already.
    }
  }

  AdminSql& sql() { return db_.sql(); }

  // A machine row; returns its id.
  std::string machine(const std::string& name) {
    // Only the columns these tests need are filled; the name also makes up the uuid, so each call
    // needs its own name.
    sql().run(
        "INSERT INTO equipos (uuid, hostname, dominio_workgroup, marca, "
        "modelo, numero_serie) VALUES ('U-" +
        name + "', '" + name + "', 'WORKGROUP', 'M', 'X', 'S')");
    // LAST_INSERT_ID is read on the same admin connection that did the insert, so it is this row's
    // generated id. The dereference expects the server to give a value.
    return *sql().scalar("SELECT LAST_INSERT_ID()");
  }
  // A snapshot of the machine at `time`; returns its id.
  std::string snapshot(const std::string& equipo, const std::string& time) {
    // A minimal snapshot: uptime 1, agent version '1' and an empty JSON payload. The time is what
    // orders the snapshots for the summary.
    sql().run(
        "INSERT INTO auditorias_snapshot (equipo_id, timestamp_utc, "
        "uptime_segundos, version_agente, raw_payload) VALUES (" +
        equipo + ", '" + time + "', 1, '1', '{}')");
    // The new snapshot's id, read on the insert's connection as in machine().
    return *sql().scalar("SELECT LAST_INSERT_ID()");
  }
  // Reads the stored summary table, not a view: "<snapshot id> <time>" for the machine, or nullopt
  // while it has no row there.
  std::optional<std::string> latest(const std::string& equipo) {
    return sql().scalar(
        "SELECT CONCAT(auditoria_id, ' ', timestamp_utc) FROM "
        "ultima_auditoria WHERE equipo_id = " +
        equipo);
  }

  TestDatabase db_;
  std::string reporter_;
  std::string password_;
};

// The loop over every view in the schema, not just console_views(), means a new view is readable
// by the reporting role unless it is added to kNotReporting.
TEST_F(ConsoleViews, ReportingRoleReadsEveryViewAndNoTable) {
  // A small fleet, so that each view and table has rows to read.
  testing::load_fleet(db_, {4, 2, 5});
  Login login(reporter_, password_, db_.name());
  const std::set<std::string> views =
      first_column(sql(),
                   "SELECT table_name FROM information_schema.views WHERE "
                   "table_schema = DATABASE()");
  for (const std::string& view : console_views()) {
    EXPECT_TRUE(views.count(view)) << view << " is missing";
  }
  for (const std::string& view : views) {
    if (kNotReporting.count(view)) continue;
    // LIMIT 1 is enough: the right is checked when the statement runs, whatever the row count.
    EXPECT_EQ(login.run("SELECT * FROM " + view + " LIMIT 1"), 0u)
        << view << ": " << login.error();
  }
  // The excluded views must be refused outright, not just come back empty.
  for (const std::string& view : kNotReporting) {
    EXPECT_EQ(login.run("SELECT * FROM " + view + " LIMIT 1"), kTableDenied)
        << view;
  }
  const std::set<std::string> tables =
      first_column(sql(),
                   "SELECT table_name FROM information_schema.tables WHERE "
                   "table_schema = DATABASE() AND table_type = 'BASE TABLE'");
  // The summary is a base table, so the loop below also requires the reporting role to be refused
  // it directly.
  EXPECT_TRUE(tables.count("ultima_auditoria"));
  for (const std::string& table : tables) {
    EXPECT_EQ(login.run("SELECT 1 FROM " + table + " LIMIT 1"), kTableDenied)
        << table;
  }
  // The role has what it reads through, and the views' rows are the
  // tables' rows.
  EXPECT_EQ(login.scalar("SELECT COUNT(*) FROM v_seccion_software_instalado"),
            count(sql(), "software_instalado"));
  // The summary view has one row per machine, including machines with no snapshot, as the Windows
  // 11 test shows.
  EXPECT_EQ(login.scalar("SELECT COUNT(*) FROM v_equipos_resumen"),
            count(sql(), "equipos"));
}

// The grants made to the role itself, not those of the accounts holding it.
TEST_F(ConsoleViews, NoGrantedViewCarriesASecretColumn) {
  // In information_schema a role's grantee reads 'quilmor_informes'@'' (a role has an empty host);
  // the doubled quotes write that inside an SQL literal.
  const std::set<std::string> granted = first_column(
      sql(),
      "SELECT table_name FROM information_schema.table_privileges WHERE "
      "table_schema = DATABASE() AND grantee = '''quilmor_informes''@'''''");
  std::set<std::string> views =
      first_column(sql(),
                   "SELECT table_name FROM information_schema.views WHERE "
                   "table_schema = DATABASE()");
  for (const std::string& view : kNotReporting) views.erase(view);
  // The role is granted exactly the views minus the two excluded ones: no table, and no view
  // beyond those.
  EXPECT_EQ(granted, views);
  // Any view column named like the raw payload or a recovery key would land in this set, so it
  // must stay empty.
  const std::set<std::string> secret = first_column(
      sql(),
      "SELECT CONCAT(table_name, '.', column_name) FROM "
      "information_schema.columns WHERE table_schema = DATABASE() AND "
      "(column_name LIKE 'raw_payload%' OR column_name LIKE "
      "'%clave_recuperacion%') AND table_name IN (SELECT table_name FROM "
      "information_schema.views WHERE table_schema = DATABASE())");
  EXPECT_EQ(secret, std::set<std::string>{});
  // The section views name their columns as their tables do, less the keys.
  for (const std::string& view : console_views()) {
    // rfind with position 0 tests for the prefix. substr(10) drops the ten characters of
    // "v_seccion_", so v_seccion_procesadores is compared with procesadores.
    if (view.rfind("v_seccion_", 0) != 0) continue;
    const std::string table = view.substr(10);
    // Both column lists leave out the recovery-key columns and follow ordinal position, so a view
    // must keep its table's names and order. A missing table gives nullopt and fails the
    // comparison.
    const std::string columns =
        "SELECT GROUP_CONCAT(column_name ORDER BY ordinal_position) FROM "
        "information_schema.columns WHERE table_schema = DATABASE() AND "
        "column_name NOT LIKE '%clave_recuperacion%' AND table_name = '";
    EXPECT_EQ(sql().scalar(columns + view + "'"),
              sql().scalar(columns + table + "'"))
        << view;
  }
}

// The summary follows the newest time, whatever order the snapshots come
// in (a cached report arrives days late), the higher id on a tie.
TEST_F(ConsoleViews, SummaryKeepsTheLatestSnapshotWhateverTheOrder) {
  // No snapshot yet, so there is no summary row.
  const std::string pc = machine("PC-ORDEN");
  EXPECT_EQ(latest(pc), std::nullopt);
  const std::string middle = snapshot(pc, "2026-03-10 08:00:00");
  EXPECT_EQ(latest(pc), middle + " 2026-03-10 08:00:00");  // the first one
  // Inserted later with a higher id but an older time: the summary keeps the middle one.
  snapshot(pc, "2026-03-01 08:00:00");                     // older, late
  EXPECT_EQ(latest(pc), middle + " 2026-03-10 08:00:00");
  // Same time as middle: the higher id wins the tie, so the summary moves to this one.
  const std::string tie = snapshot(pc, "2026-03-10 08:00:00");
  EXPECT_EQ(latest(pc), tie + " 2026-03-10 08:00:00");
  const std::string newest = snapshot(pc, "2026-03-12 09:30:00");
  // Inserted after newest but older than it, so it must not take its place.
  snapshot(pc, "2026-03-11 00:00:00");
  EXPECT_EQ(latest(pc), newest + " 2026-03-12 09:30:00");
  // Another machine's snapshots leave this one alone.
  const std::string other = machine("PC-OTRO");
  const std::string others = snapshot(other, "2027-01-01 00:00:00");
  EXPECT_EQ(latest(pc), newest + " 2026-03-12 09:30:00");
  EXPECT_EQ(latest(other), others + " 2027-01-01 00:00:00");
  // The view lists one snapshot per machine, ordered by machine: pc's newest, then the other
  // machine's.
  EXPECT_EQ(sql().scalar("SELECT GROUP_CONCAT(auditoria_id ORDER BY "
                         "equipo_id) FROM v_ultima_auditoria"),
            newest + "," + others);
}

// The figures of the summary follow the section rows of the snapshot it
// names and no other; a newer snapshot starts them again.
TEST_F(ConsoleViews, SummaryFiguresComeFromTheLatestSnapshotOnly) {
  const std::string pc = machine("PC-CIFRAS");
  const std::string latest_id = snapshot(pc, "2026-04-10 08:00:00");
  // Inserted second, so its id is higher, but its time is older; section rows written for it must
  // not reach the summary.
  const std::string late_id = snapshot(pc, "2026-04-01 08:00:00");
  // Writes one endpoint row whose BitLocker flag is `risky` and one program whose suspicious flag
  // is also `risky`, both for snapshot `id`.
  const auto section_rows = [&](const std::string& id, int risky,
                                const std::string& program) {
    sql().run(
        "INSERT INTO seguridad_endpoint (auditoria_id, equipo_id, "
        "antivirus_nombre, antivirus_activo, antivirus_firmas_actualizadas, "
        "firewall_activo, uac_habilitado, bloqueo_pantalla_timeout_minutos, "
        "bitlocker_cifrado_activo, bitlocker_porcentaje_cifrado, "
        "bitlocker_metodo_cifrado) VALUES (" +
        id + ", " + pc + ", 'A', 1, 1, 1, 1, 5, " + std::to_string(risky) +
        ", 0, 'M')");
    sql().run(
        "INSERT INTO software_instalado (auditoria_id, equipo_id, nombre, "
        "tamano_bytes, es_sospechoso, categoria_riesgo, origen_registro) "
        "VALUES (" +
        id + ", " + pc + ", '" + program + "', 1, " + std::to_string(risky) +
        ", 'X', 'HKCU')");
  };
  // latest_id gets BitLocker on and one suspicious program "Nuevo": the expected "1 1".
  section_rows(latest_id, 1, "Nuevo");
  section_rows(late_id, 0, "Viejo");  // the late snapshot changes nothing
  const std::string figures =
      "SELECT CONCAT_WS(' ', auditoria_id, bitlocker_activo, "
      "software_riesgo, IFNULL(so_nombre, '-')) FROM v_equipos_resumen WHERE "
      "equipo_id = ";
  // CONCAT_WS skips NULL arguments, which is why so_nombre goes through IFNULL. No
  // operating-system rows were written, so it shows "-" and the string is "<id> 1 1 -" rather than
  // losing a field.
  EXPECT_EQ(sql().scalar(figures + pc), latest_id + " 1 1 -");
  EXPECT_EQ(sql().scalar("SELECT GROUP_CONCAT(nombre) FROM v_software_actual "
                         "WHERE equipo_id = " +
                         pc),
            "Nuevo");
  // A newer snapshot with no section rows yet: the figures start again rather than carrying over.
  const std::string newer_id = snapshot(pc, "2026-04-11 08:00:00");
  // bitlocker_activo is NULL now and shown as "-", while software_riesgo counts zero programs,
  // giving "<newer id> - 0".
  EXPECT_EQ(sql().scalar("SELECT CONCAT_WS(' ', auditoria_id, "
                         "IFNULL(bitlocker_activo, '-'), software_riesgo) FROM "
                         "v_equipos_resumen WHERE equipo_id = " +
                         pc),
            newer_id + " - 0");
  // The current programs drop to none once the summary names a snapshot with none.
  EXPECT_EQ(count(sql(), "v_software_actual WHERE equipo_id = " + pc), "0");
  // Rows written after the snapshot row still reach the current-programs view.
  section_rows(newer_id, 0, "Otro");
  EXPECT_EQ(sql().scalar("SELECT GROUP_CONCAT(nombre) FROM v_software_actual "
                         "WHERE equipo_id = " +
                         pc),
            "Otro");
}

// A database whose snapshots predate the summary (or whose summary went
// wrong) gets it right by loading views.sql again, as db/README.md says to
// after updates; what the triggers kept equals what the rebuild computes.
TEST_F(ConsoleViews, LoadingTheViewsAgainRebuildsTheSummary) {
  // Machines added after the fleet, snapshot included, must also be part of what the rebuild
  // reproduces.
  testing::add_fleet(sql(), {12, 4, 8});
  const std::string pc = machine("PC-TARDE");
  snapshot(pc, "2026-01-02 00:00:00");
  const std::string summary =
      "SELECT * FROM ultima_auditoria ORDER BY equipo_id";
  const std::string programs = "SELECT * FROM software_actual ORDER BY id";
  const auto kept = sql().rows(summary);
  const auto kept_programs = sql().rows(programs);
  // The fleet's machines plus PC-TARDE, one summary row each.
  ASSERT_EQ(kept.size(), 13u);
  ASSERT_GT(kept_programs.size(), 12u * 8u);
  // Damages both stored tables in four ways: rows gone for even machine ids, wrong figures and a
  // lower snapshot id for machine 3, programs gone for machine 5, and programs from machine 7's
  // first snapshot added.
  sql().run(
      "DELETE FROM ultima_auditoria WHERE equipo_id % 2 = 0; "
      "UPDATE ultima_auditoria SET software_riesgo = 99, so_nombre = 'x', "
      "auditoria_id = auditoria_id - 1 WHERE equipo_id = 3; "
      "DELETE FROM software_actual WHERE equipo_id = 5; "
      "INSERT INTO software_actual SELECT id, equipo_id, auditoria_id, nombre, "
      "version, fabricante, categoria_riesgo, es_sospechoso FROM "
      "software_instalado WHERE equipo_id = 7 AND auditoria_id = (SELECT "
      "MIN(id) FROM auditorias_snapshot WHERE equipo_id = 7)");
  // Loading the script a second time on the damaged database must bring both tables back to
  // exactly what the triggers had kept.
  sql().run(testing::db_script("views.sql"));
  EXPECT_EQ(sql().rows(summary), kept);
  EXPECT_EQ(sql().rows(programs), kept_programs);
  // An independent computation: per machine, rows ranked by time descending and then id
  // descending, keeping rank 1, which is the rule the tie test shows.
  const std::string by_window =
      "SELECT GROUP_CONCAT(equipo_id, ':', id ORDER BY equipo_id) FROM "
      "(SELECT equipo_id, id, ROW_NUMBER() OVER (PARTITION BY equipo_id "
      "ORDER BY timestamp_utc DESC, id DESC) AS n FROM auditorias_snapshot) "
      "AS o WHERE n = 1";
  EXPECT_EQ(sql().scalar("SELECT GROUP_CONCAT(equipo_id, ':', auditoria_id "
                         "ORDER BY equipo_id) FROM ultima_auditoria"),
            sql().scalar(by_window));
}

// The benchmark's way, without triggers and then the rebuild, ends where
// the triggers do, and leaves every trigger in place.
TEST_F(ConsoleViews, FleetLoadedWithoutTriggersEndsAsWithThem) {
  // The same sizes go to both databases, so the only difference is whether the triggers were on
  // while loading.
  const testing::FleetSize with{9, 5, 12};
  testing::FleetSize without = with;
  without.without_triggers = true;
  // A second, separate database loaded the usual way, with its triggers on, to compare against.
  TestDatabase other;
  testing::load_fleet(other, with);
  testing::add_fleet(sql(), without);
  const std::string triggers =
      "SELECT GROUP_CONCAT(trigger_name ORDER BY trigger_name) FROM "
      "information_schema.triggers WHERE trigger_schema = DATABASE()";
  // Only the audit trail's own triggers stay: the fleet never writes it.
  EXPECT_EQ(
      sql().scalar(triggers),
      "tr_auditoria_consola_sin_borrados,tr_auditoria_consola_sin_cambios");
  sql().run(testing::db_script("views.sql"));
  // After the script is loaded again, the trigger list matches the database that kept them all
  // along.
  EXPECT_EQ(sql().scalar(triggers), other.sql().scalar(triggers));
  // All but the snapshot time, which follows the hour of each load.
  const std::string summary =
      "SELECT equipo_id, auditoria_id, ip_reporte, version_agente, "
      "so_nombre, so_build, dias_sin_parches, bitlocker_activo, "
      "volumen_min_porcentaje_libre, administradores, software_riesgo, "
      "procesador_win11, modo_arranque, secure_boot_habilitado, "
      "tpm_presente, tpm_version, tpm_habilitado FROM ultima_auditoria ORDER "
      "BY equipo_id";
  const auto rows = sql().rows(summary);
  EXPECT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows, other.sql().rows(summary));
  const std::string programs = "SELECT * FROM software_actual ORDER BY id";
  EXPECT_EQ(sql().rows(programs), other.sql().rows(programs));
}

// One machine's board, TPM and processor state, with the Windows 11 state and blocker the summary
// must show.
struct Win11Case {
  const char* what;
  int cpu_compatible;
  const char* boot_mode;
  int secure_boot;
  int tpm_present;
  const char* tpm_version;
  int tpm_enabled;
  const char* state;
  // Compared through value_or(""), so "" expects a NULL blocker.
  const char* blocker;  // empty for NULL
};

TEST_F(ConsoleViews, Windows11StateFollowsTheFirstFailingRule) {
  // The cases are ordered so that each fails several rules but expects the earliest: the processor
  // before the TPM checks, "Sin TPM" and "TPM anterior a 2.0" before legacy boot, legacy boot
  // before a disabled TPM, and that before Secure Boot. "2.0, 0, 1.16" must still count as TPM
  // 2.0.
  const Win11Case cases[] = {
      {"todo en orden", 1, "UEFI", 1, 1, "2.0", 1, "LISTO", ""},
      {"procesador antes que todo", 0, "LEGACY_BIOS", 0, 0, "None", 0,
       "NO_COMPATIBLE", "Procesador no compatible"},
      {"sin TPM", 1, "LEGACY_BIOS", 0, 0, "None", 0, "NO_COMPATIBLE",
       "Sin TPM"},
      {"TPM 1.2", 1, "LEGACY_BIOS", 0, 1, "1.2", 0, "NO_COMPATIBLE",
       "TPM anterior a 2.0"},
      {"TPM 2 con otra forma", 1, "UEFI", 1, 1, "2.0, 0, 1.16", 1, "LISTO", ""},
      {"arranque heredado", 1, "LEGACY_BIOS", 0, 1, "2.0", 0, "CORREGIBLE",
       "Arranque heredado (BIOS)"},
      {"TPM apagado", 1, "UEFI", 0, 1, "2.0", 0, "CORREGIBLE",
       "TPM desactivado"},
      {"Secure Boot apagado", 1, "UEFI", 0, 1, "2.0", 1, "CORREGIBLE",
       "Secure Boot desactivado"},
  };
  // Numbers the machines PC-W0, PC-W1 and so on, so each case gets its own machine.
  int n = 0;
  for (const Win11Case& c : cases) {
    const std::string pc = machine("PC-W" + std::to_string(n++));
    // One snapshot per machine; its section rows follow.
    const std::string id = snapshot(pc, "2026-05-01 10:00:00");
    sql().run(
        "INSERT INTO placa_base_seguridad (auditoria_id, equipo_id, "
        "fabricante, modelo, numero_serie, bios_version, modo_arranque, "
        "secure_boot_habilitado, tpm_presente, tpm_version, tpm_habilitado) "
        "VALUES (" +
        id + ", " + pc + ", 'F', 'M', 'S', 'B', '" + c.boot_mode + "', " +
        std::to_string(c.secure_boot) + ", " + std::to_string(c.tpm_present) +
        ", '" + c.tpm_version + "', " + std::to_string(c.tpm_enabled) + ")");
    // Two sockets: the rule fails when either processor fails it.
    sql().run(
        "INSERT INTO procesadores (auditoria_id, equipo_id, nombre, "
        "fabricante, socket, cores_fisicos, threads_logicos, "
        "frecuencia_base_mhz, win11_compatible) VALUES (" +
        id + ", " + pc + ", 'C', 'F', 'S', 4, 8, 3000, 1), (" + id + ", " + pc +
        ", 'C', 'F', 'S', 4, 8, 3000, " + std::to_string(c.cpu_compatible) +
        ")");
    // One row per machine in the summary view, checked before reading its state.
    const auto rows = sql().rows(
        "SELECT win11_estado, win11_bloqueo FROM v_equipos_resumen WHERE "
        "equipo_id = " +
        pc);
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0][0], c.state) << c.what;
    EXPECT_EQ(rows[0][1].value_or(""), c.blocker) << c.what;
  }
  // A machine without a snapshot is one row with its snapshot columns NULL.
  const std::string bare = machine("PC-SIN");
  // The view has a row for a machine with no snapshot: every snapshot figure is NULL, while the
  // pending-alert count is 0.
  const auto rows = sql().rows(
      "SELECT auditoria_id, win11_estado, administradores, software_riesgo, "
      "volumen_min_porcentaje_libre, alertas_pendientes FROM "
      "v_equipos_resumen WHERE equipo_id = " +
      bare);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (SqlRow{std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, "0"}));
}

// The small fleet has machines behind every figure of the panel, and the
// changes a comparison of two snapshots shows.
TEST_F(ConsoleViews, GeneratedFleetHasEverySpread) {
  // Default fleet sizes; the counts below are the sizes they give.
  testing::add_fleet(sql(), {});
  EXPECT_EQ(count(sql(), "equipos"), "40");
  EXPECT_EQ(count(sql(), "auditorias_snapshot"), "120");
  EXPECT_EQ(count(sql(), "ultima_auditoria"), "40");
  // Set equality: the fleet shows every state and blocker pair and no other.
  EXPECT_EQ(
      first_column(sql(),
                   "SELECT CONCAT(win11_estado, '/', "
                   "IFNULL(win11_bloqueo, '-')) FROM v_equipos_resumen"),
      (std::set<std::string>{
          "LISTO/-", "NO_COMPATIBLE/Procesador no compatible",
          "NO_COMPATIBLE/Sin TPM", "NO_COMPATIBLE/TPM anterior a 2.0",
          "CORREGIBLE/Arranque heredado (BIOS)", "CORREGIBLE/TPM desactivado",
          "CORREGIBLE/Secure Boot desactivado"}));
  // Seven panel figures, each summed over the fleet. The bounds below require some machines inside
  // each figure and some outside it; a NULL sum counts as 0 and fails.
  const auto figures = sql().rows(
      "SELECT SUM(timestamp_utc >= UTC_TIMESTAMP() - INTERVAL 1 DAY), "
      "SUM(dias_sin_reporte > 7), SUM(dias_sin_reporte BETWEEN 1 AND 7), "
      "SUM(bitlocker_activo = 0), SUM(volumen_min_porcentaje_libre < 10), "
      "SUM(administradores > 0), SUM(software_riesgo > 0) FROM "
      "v_equipos_resumen")[0];
  // Index i is the figure's position in the SELECT above.
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const int value = std::stoi(figures[i].value_or("0"));
    EXPECT_GT(value, 0) << "figure " << i;
    EXPECT_LT(value, 40) << "figure " << i;
  }
  // Pending alerts come in exactly these three severities.
  EXPECT_EQ(first_column(sql(),
                         "SELECT severidad FROM v_alertas WHERE estado = "
                         "'PENDIENTE'"),
            (std::set<std::string>{"CRITICA", "ALTA", "MEDIA"}));
  // Some alerts have already been handled, so non-pending states appear too.
  EXPECT_NE(count(sql(), "v_alertas WHERE estado <> 'PENDIENTE'"), "0");
  // Exactly these four risk categories appear among the suspicious current programs.
  EXPECT_EQ(
      first_column(sql(),
                   "SELECT categoria_riesgo FROM v_software_actual "
                   "WHERE es_sospechoso = 1"),
      (std::set<std::string>{"ACTIVADOR_PIRATA", "ACCESO_REMOTO_NO_AUTORIZADO",
                             "MINERIA_P2P", "UBICACION_ANOMALA"}));
  // The smallest and largest number of current programs any machine has.
  const auto per_machine = sql().rows(
      "SELECT MIN(n), MAX(n) FROM (SELECT COUNT(*) AS n FROM "
      "v_software_actual GROUP BY equipo_id) AS c")[0];
  EXPECT_GE(std::stoi(*per_machine[0]), 59);
  EXPECT_LE(std::stoi(*per_machine[1]), 61);
  // Between a machine's first and last snapshot: a program added, one that
  // changed version, a module gone, a disk added, a new administrator.
  const std::string first_last =
      "SELECT equipo_id, MIN(auditoria_id) AS a, MAX(auditoria_id) AS b FROM "
      "v_auditorias GROUP BY equipo_id";
  // Some program is in a last snapshot and absent from that machine's first.
  EXPECT_NE(count(sql(), "(" + first_last +
                             ") p JOIN v_seccion_software_instalado n ON "
                             "n.auditoria_id = p.b WHERE NOT EXISTS (SELECT "
                             "1 FROM v_seccion_software_instalado o WHERE "
                             "o.auditoria_id = p.a AND o.nombre = n.nombre)"),
            "0");
  // Some program has the same name in both snapshots but a different version.
  EXPECT_NE(count(sql(), "(" + first_last +
                             ") p JOIN v_seccion_software_instalado n ON "
                             "n.auditoria_id = p.b JOIN "
                             "v_seccion_software_instalado o ON "
                             "o.auditoria_id = p.a AND o.nombre = n.nombre "
                             "WHERE o.version <> n.version"),
            "0");
  // For each of these sections, some machine has a different row count between its first and last
  // snapshot.
  for (const char* section :
       {"memorias_modulos", "discos_fisicos", "programas_inicio"}) {
    EXPECT_NE(count(sql(), "(" + first_last +
                               ") p WHERE (SELECT COUNT(*) FROM v_seccion_" +
                               section +
                               " x WHERE x.auditoria_id = p.a) <> (SELECT "
                               "COUNT(*) FROM v_seccion_" +
                               section + " x WHERE x.auditoria_id = p.b)"),
              "0")
        << section;
  }
  // Some user is not an administrator in the first snapshot and is one in the last.
  EXPECT_NE(count(sql(), "(" + first_last +
                             ") p JOIN v_seccion_usuarios_locales o ON "
                             "o.auditoria_id = p.a JOIN "
                             "v_seccion_usuarios_locales n ON n.auditoria_id "
                             "= p.b AND n.username = o.username WHERE "
                             "o.es_administrador = 0 AND n.es_administrador "
                             "= 1"),
            "0");
  // A second fleet takes the ids after the first.
  testing::add_fleet(sql(), {5, 2, 10});
  // Adding a second fleet adds its 5 machines to the summary, and every summary row names a
  // snapshot.
  EXPECT_EQ(count(sql(), "ultima_auditoria"), "45");
  EXPECT_EQ(count(sql(), "v_equipos_resumen WHERE auditoria_id IS NULL"), "0");
}

// The file a fake mariadb client on the PATH writes its arguments to, one
// process a line: what a process list shows of scripts/console-user.
class ArgumentRecorder {
 public:
  // The script logs $0 and every argument, spaces between them, plus a newline for each process,
  // then execs the real client with the same arguments. The tests put its directory first on PATH
  // so the script under test calls it.
  ArgumentRecorder() {
    const std::string real = "/usr/bin/mariadb";
    dir_.write("bin/mariadb", "#!/bin/sh\nprintf '%s ' \"$0\" \"$@\" >>'" +
                                  log() + "'\necho >>'" + log() + "'\nexec " +
                                  real + " \"$@\"\n");
    // owner_all gives the owner execute permission, which running the script needs.
    std::filesystem::permissions(dir_.path() / "bin" / "mariadb",
                                 std::filesystem::perms::owner_all);
  }
  // The directory to put first on PATH.
  std::string path() const { return dir_.str() + "/bin"; }
  // The log the fake client appends to.
  std::string log() const { return dir_.str() + "/arguments"; }

 private:
  testing::TempDir dir_;
};

// Runs the script under test. Compile-time macros give the client's directory and the source tree.
// `arguments` is not quoted, so the shell splits and unquotes it, and stderr is merged into `out`
// so the usage text shows up there.
testing::ShellRun console_user(const std::string& arguments,
                               const std::string& path_prefix = "") {
  std::string command = "QUILMOR_MARIADB_DIR='" QUILMOR_MARIADB_DIR "' ";
  // With a prefix, PATH starts with it, so a client named mariadb there is found first.
  if (!path_prefix.empty()) command += "PATH='" + path_prefix + "':\"$PATH\" ";
  return testing::run_shell(command +
                            "'" QUILMOR_SOURCE_DIR "/scripts/console-user' " +
                            arguments + " 2>&1");
}

// The last "password=" in the output, so a rerun's output gives its own password. Nine is the
// length of "password="; everything after it, less trailing newlines, is taken, and "" is returned
// when it is absent.
std::string last_password(const std::string& out) {
  const std::size_t at = out.rfind("password=");
  if (at == std::string::npos) return "";
  std::string value = out.substr(at + 9);
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

TEST_F(ConsoleViews, ConsoleUserMakesAnAccountOfTheRole) {
  testing::load_fleet(db_, {3, 2, 4});
  // A name with a dot, a hyphen and an underscore, prefixed with the database name.
  const std::string account = db_.name() + ".con-sola_1";
  ArgumentRecorder recorder;
  const testing::ShellRun made =
      console_user(account + " quilmor_informes", recorder.path());
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string password = last_password(made.out);
  // At least 32 characters are required of the generated password.
  ASSERT_GE(password.size(), 32u) << made.out;
  std::ifstream in(recorder.log());
  std::stringstream arguments;
  arguments << in.rdbuf();
  // An empty log would mean the script never ran the client found through PATH.
  EXPECT_NE(arguments.str(), "");
  // No client process got the password among its arguments.
  EXPECT_EQ(arguments.str().find(password), std::string::npos)
      << arguments.str();
  {
    Login login(account, password, db_.name());
    // CURRENT_ROLE is the role set as default at login; the fleet's three machines are visible
    // through the reporting view, and the table is refused.
    EXPECT_EQ(login.scalar("SELECT CURRENT_ROLE()"), "quilmor_informes");
    EXPECT_EQ(login.scalar("SELECT COUNT(*) FROM v_equipos_resumen"), "3");
    EXPECT_EQ(login.run("SELECT 1 FROM equipos"), kTableDenied);
  }
  // Again: a new password, the old one refused, the other role instead.
  const testing::ShellRun again = console_user(account + " quilmor_custodia");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(last_password(again.out), password);
  {
    Login login(account, last_password(again.out), db_.name());
    EXPECT_EQ(login.scalar("SELECT CURRENT_ROLE()"), "quilmor_custodia");
    EXPECT_EQ(login.run("SELECT 1 FROM v_equipos_resumen"), kTableDenied);
  }
  // Exactly one role stays mapped to the account: the new one replaced the old.
  EXPECT_EQ(sql().scalar("SELECT GROUP_CONCAT(role) FROM mysql.roles_mapping "
                         "WHERE user = '" +
                         account + "'"),
            "quilmor_custodia");
  // And the operator's role, which reads what reporting reads.
  const testing::ShellRun operator_run =
      console_user(account + " quilmor_operador");
  ASSERT_EQ(operator_run.status, 0) << operator_run.out;
  {
    Login login(account, last_password(operator_run.out), db_.name());
    EXPECT_EQ(login.scalar("SELECT CURRENT_ROLE()"), "quilmor_operador");
    EXPECT_EQ(login.scalar("SELECT COUNT(*) FROM v_equipos_resumen"), "3");
    EXPECT_EQ(login.run("SELECT 1 FROM alertas_infraestructura"), kTableDenied);
  }
  EXPECT_EQ(sql().scalar("SELECT GROUP_CONCAT(role) FROM mysql.roles_mapping "
                         "WHERE user = '" +
                         account + "'"),
            "quilmor_operador");
  // Dropped before the refusals, so the count check below shows that none of them made the account
  // again.
  sql().run("DROP USER '" + account + "'@'127.0.0.1'");

  // Other roles and names that would need quoting are refused unmade.
  const std::vector<std::string> refusals = {
      account + " quilmor_agente",
      account + " root",
      "\"a'b\" quilmor_informes",
      "'a b' quilmor_informes",
      std::string(65, 'a') + " quilmor_informes",
      account};
  for (const std::string& bad : refusals) {
    const testing::ShellRun refused = console_user(bad);
    // Exit status 2 and the usage text for each refusal.
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_NE(refused.out.find("usage: scripts/console-user"),
              std::string::npos)
        << bad;
  }
  // In SQL 'a''b' is the name a'b: no refused name exists as an account.
  EXPECT_EQ(sql().scalar("SELECT COUNT(*) FROM mysql.user WHERE user IN ('" +
                         account + "', 'a''b', 'a b', '" +
                         std::string(65, 'a') + "')"),
            "0");
}

// The notifier's account, made with the command the README gives for it.
TEST_F(ConsoleViews, ConsoleUserMakesTheNotifiersAccount) {
  testing::load_fleet(db_, {3, 2, 4});
  // Drops the notifier's fixed account when the test ends, even when an ASSERT returns early. Its
  // name carries no database prefix, so any leftover would clash with other runs.
  struct DropAvisos {
    ~DropAvisos() {
      try {
        // AdminSql() makes its own admin connection here.
        AdminSql().run("DROP USER IF EXISTS 'avisos'@'127.0.0.1'");
      } catch (const std::exception&) {
        // The server went away; the test has failed already.
      }
    }
  } drop;
  const testing::ShellRun made = console_user("avisos quilmor_avisos");
  ASSERT_EQ(made.status, 0) << made.out;
  // The script reports the account and the role it gave on one line.
  EXPECT_NE(made.out.find("account=avisos@127.0.0.1 role=quilmor_avisos\n"),
            std::string::npos)
      << made.out;
  {
    Login login("avisos", last_password(made.out), db_.name());
    EXPECT_EQ(login.scalar("SELECT CURRENT_ROLE()"), "quilmor_avisos");
    // The notifier reads these three columns of its view and nothing else shown here.
    EXPECT_EQ(login.run("SELECT alerta_id, equipo, titulo FROM "
                        "v_avisos_alertas"),
              0u);
    EXPECT_EQ(login.run("SELECT 1 FROM v_equipos_resumen"), kTableDenied);
    EXPECT_EQ(login.run("SELECT 1 FROM alertas_infraestructura"), kTableDenied);
  }
  // A console role given afterwards replaces the notifier's, and back.
  ASSERT_EQ(console_user("avisos quilmor_informes").status, 0);
  EXPECT_EQ(sql().scalar("SELECT GROUP_CONCAT(role) FROM mysql.roles_mapping "
                         "WHERE user = 'avisos'"),
            "quilmor_informes");
  ASSERT_EQ(console_user("avisos quilmor_avisos").status, 0);
  EXPECT_EQ(sql().scalar("SELECT GROUP_CONCAT(role) FROM mysql.roles_mapping "
                         "WHERE user = 'avisos'"),
            "quilmor_avisos");
}

}  // namespace
}  // namespace quilmor
