// The reporting views of db/views.sql over machines whose answers are known:
// stored the way the agent stores them, with a few rows set by hand where a
// view looks at what only the server decides (alert states, report age).
#include <gtest/gtest.h>

#include "common/civil_time.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::SqlRow;
using testing::TestDatabase;

// Formats the current time minus `days` whole days of 86,400 seconds as an RFC 3339 UTC string, so
// 5 gives a snapshot dated five days before the test runs and 0 gives one dated today.
std::string utc_days_ago(int days) {
  const std::int64_t now = std::time(nullptr);
  return format_rfc3339_utc(UtcTime{now - days * 86'400, 0});
}

// The UUID is derived from the name, so each name is stored as a machine of its own. Both Windows
// 11 flags start true, so a machine fails only the rule a test flips. Its single C: volume has 512
// GiB with 128 GiB free, which is the 137438953472 bytes and 128.00 GB the free-space view
// reports.
AuditReport machine(const std::string& name, int days_ago) {
  AuditReport r = testing::quiet_report();
  r.system.uuid = "UUID-" + name;
  r.system.hostname = name;
  r.timestamp_utc = utc_days_ago(days_ago);
  r.cpu.win11_compatible = true;
  r.os.win11_compatible = true;
  r.storage.logical_volumes = {{"C:", "Sistema", "NTFS", 512 * (1ull << 30),
                                128 * (1ull << 30), 25.0f, true}};
  return r;
}

// A program counts as suspicious for any category but NINGUNO, so "Editor" is stored as harmless
// and only KMSPico should reach the risky-software view.
InstalledSoftware program(const std::string& name, const std::string& risk) {
  InstalledSoftware p;
  p.name = name;
  p.risk_category = risk;
  p.is_suspicious = risk != "NINGUNO";
  if (p.is_suspicious) p.suspicion_reason = "palabra clave";
  p.registry_origin = "HKLM_64";
  return p;
}

// Every test starts from the four machines below and reads the views over them.
class StorageViews : public ::testing::Test {
 protected:
  // PC-A: BitLocker off five days ago, on in its newest snapshot today.
  // PC-B: BitLocker off, a processor Windows 11 refuses, a risky program,
  //   two volumes.
  // PC-C: all in order, but its newest snapshot is ten days old.
  // PC-D: a machine row whose snapshot was never stored.
  void SetUp() override {
    // The views are created before anything is stored, so every query below runs against them.
    db_.sql().run(testing::db_script("views.sql"));
    // PC-A's older snapshot is both BitLocker-off and Windows 11-incompatible. Neither shows in
    // the views because its newer snapshot from today is clean.
    AuditReport a_old = machine("PC-A", 5);
    a_old.security.bitlocker_enabled = false;
    a_old.os.win11_compatible = false;
    store(a_old);
    store(machine("PC-A", 0));

    AuditReport b = machine("PC-B", 1);
    b.security.bitlocker_enabled = false;
    b.security.bitlocker_encryption_pct = 0.0f;
    b.cpu.win11_compatible = false;
    b.installed_software = {program("Editor", "NINGUNO"),
                            program("KMSPico", "ACTIVADOR_PIRATA")};
    // The D: volume is 1 TiB with 3 × 2^29 = 1610612736 bytes free, which is the 1.50 GB the
    // free-space view reports.
    b.storage.logical_volumes.push_back(
        {"D:", "Datos", "NTFS", 1ull << 40, 3 * (1ull << 29), 0.1f, false});
    store(b);

    AuditReport c = machine("PC-C", 10);
    c.os.win11_compatible = false;
    store(c);

    // PC-D is written directly into equipos with no snapshot, so it has no report date and its
    // days-without-report is NULL.
    db_.sql().run(
        "INSERT INTO equipos (uuid, hostname, dominio_workgroup, marca, "
        "modelo, numero_serie) VALUES ('UUID-PC-D', 'PC-D', '', '', '', '')");
  }
  void store(const AuditReport& report) {
    const Status stored = testing::store(db_, report);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
  }
  std::vector<SqlRow> rows(const std::string& sql) {
    return db_.sql().rows(sql);
  }

  TestDatabase db_;
};

// A nullptr entry becomes SQL NULL, as PC-D's day count in the reporting test needs.
SqlRow row(std::initializer_list<const char*> values) {
  SqlRow r;
  for (const char* v : values) {
    r.push_back(v == nullptr ? std::nullopt : std::optional<std::string>(v));
  }
  return r;
}

TEST_F(StorageViews, LatestSnapshotIsTheNewestOfEachMachine) {
  // PC-A has two snapshots, yet only one row appears for it, dated today, showing that the view
  // keeps just the newest.
  EXPECT_EQ(
      rows("SELECT hostname, DATE(timestamp_utc) = UTC_DATE(), "
           "(SELECT COUNT(*) FROM auditorias_snapshot s WHERE "
           "s.equipo_id = v.equipo_id) FROM v_ultima_auditoria v "
           "ORDER BY hostname"),
      (std::vector<SqlRow>{row({"PC-A", "1", "2"}), row({"PC-B", "0", "1"}),
                           row({"PC-C", "0", "1"})}));
}

TEST_F(StorageViews, LatestSnapshotBreaksATieOfTimesByTheLaterRow) {
  // The stored time of PC-C's snapshot is copied back in the agent's format, so both of PC-C's
  // snapshots carry the same timestamp. The view must then choose the row with the larger id.
  AuditReport again = machine("PC-C", 10);
  again.timestamp_utc = db_.sql()
                            .scalar(
                                "SELECT DATE_FORMAT(timestamp_utc, "
                                "'%Y-%m-%dT%H:%i:%s.000+00:00') FROM "
                                "v_ultima_auditoria WHERE hostname = "
                                "'PC-C'")
                            .value();
  store(again);
  EXPECT_EQ(db_.sql().scalar("SELECT auditoria_id FROM v_ultima_auditoria "
                             "WHERE hostname = 'PC-C'"),
            db_.sql().scalar("SELECT MAX(id) FROM auditorias_snapshot"));
}

TEST_F(StorageViews, BitlockerOffLooksOnlyAtTheLatestSnapshot) {
  EXPECT_EQ(rows("SELECT hostname FROM v_bitlocker_desactivado"),
            (std::vector<SqlRow>{row({"PC-B"})}));
}

TEST_F(StorageViews, Windows11FailuresNameTheRuleThatFails) {
  EXPECT_EQ(
      rows("SELECT hostname, procesador_compatible, sistema_compatible "
           "FROM v_incumple_windows11 ORDER BY hostname"),
      (std::vector<SqlRow>{row({"PC-B", "0", "1"}), row({"PC-C", "1", "0"})}));
}

TEST_F(StorageViews, PendingAlertsAreCountedByMachineAndSeverity) {
  // The alerts the stored reports raised are deleted first, so the counts depend only on the five
  // rows inserted here. The two ATENDIDA rows are excluded, so PC-C gets no row. PC-A's CRITICA
  // group counts X and Y, spanning 01-02 to 01-05, while W from 01-01 is left out.
  db_.sql().run(
      "DELETE FROM alertas_infraestructura;"
      "INSERT INTO alertas_infraestructura (equipo_id, tipo_alerta, "
      "severidad, titulo, descripcion, estado, fecha_creacion) SELECT id, t, "
      "s, 't', 'd', e, f FROM equipos JOIN (SELECT 'PC-A' h, 'X' t, 'CRITICA' "
      "s, 'PENDIENTE' e, '2025-01-02 00:00:00' f UNION ALL SELECT 'PC-A', "
      "'Y', 'CRITICA', 'PENDIENTE', '2025-01-05 00:00:00' UNION ALL SELECT "
      "'PC-A', 'Z', 'ALTA', 'PENDIENTE', '2025-01-03 00:00:00' UNION ALL "
      "SELECT 'PC-A', 'W', 'CRITICA', 'ATENDIDA', '2025-01-01 00:00:00' UNION "
      "ALL SELECT 'PC-C', 'X', 'MEDIA', 'ATENDIDA', '2025-01-01 00:00:00') "
      "a ON a.h = equipos.hostname");
  EXPECT_EQ(
      rows("SELECT hostname, severidad, alertas, primera, ultima FROM "
           "v_alertas_pendientes ORDER BY hostname, severidad"),
      (std::vector<SqlRow>{row({"PC-A", "ALTA", "1", "2025-01-03 00:00:00",
                                "2025-01-03 00:00:00"}),
                           row({"PC-A", "CRITICA", "2", "2025-01-02 00:00:00",
                                "2025-01-05 00:00:00"})}));
}

TEST_F(StorageViews, RiskySoftwareListsOnlyClassifiedPrograms) {
  EXPECT_EQ(
      rows("SELECT hostname, nombre, categoria_riesgo FROM "
           "v_software_riesgo"),
      (std::vector<SqlRow>{row({"PC-B", "KMSPico", "ACTIVADOR_PIRATA"})}));
}

TEST_F(StorageViews, DaysWithoutReportIncludeMachinesThatNeverReported) {
  // PC-D never reported, so its count is NULL rather than 0. The second query shows that a
  // threshold of 7 days selects it only when NULL is tested for explicitly.
  EXPECT_EQ(rows("SELECT hostname, dias_sin_reporte FROM v_dias_sin_reporte "
                 "ORDER BY hostname"),
            (std::vector<SqlRow>{row({"PC-A", "0"}), row({"PC-B", "1"}),
                                 row({"PC-C", "10"}), row({"PC-D", nullptr})}));
  EXPECT_EQ(rows("SELECT hostname FROM v_dias_sin_reporte WHERE "
                 "dias_sin_reporte >= 7 OR dias_sin_reporte IS NULL ORDER BY "
                 "hostname"),
            (std::vector<SqlRow>{row({"PC-C"}), row({"PC-D"})}));
}

TEST_F(StorageViews, FreeSpaceOfEveryVolumeOfTheLatestSnapshots) {
  EXPECT_EQ(
      rows("SELECT hostname, letra_unidad, libre_bytes, libre_gb FROM "
           "v_espacio_volumenes ORDER BY hostname, letra_unidad"),
      (std::vector<SqlRow>{row({"PC-A", "C:", "137438953472", "128.00"}),
                           row({"PC-B", "C:", "137438953472", "128.00"}),
                           row({"PC-B", "D:", "1610612736", "1.50"}),
                           row({"PC-C", "C:", "137438953472", "128.00"})}));
}

TEST_F(StorageViews, NoViewShowsThePayloadOrTheKeyInCustody) {
  // The backslash makes the underscore a literal character, so the pattern matches only names
  // beginning with "v_"; a bare underscore would match any single character.
  const auto columns = rows(
      "SELECT table_name, column_name FROM information_schema.columns WHERE "
      "table_schema = DATABASE() AND table_name LIKE 'v\\_%' AND (column_name "
      "LIKE '%payload%' OR column_name LIKE '%clave%')");
  EXPECT_TRUE(columns.empty());
}

}  // namespace
}  // namespace quilmor
