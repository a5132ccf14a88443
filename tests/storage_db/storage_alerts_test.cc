// The alert rules against the real server: conditions, boundaries, texts
// and the pending checks.
#include <gtest/gtest.h>

#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::quiet_report;
using testing::SqlRow;
using testing::TestDatabase;
// One binary gigabyte, 2^30 bytes. The alert texts show byte counts divided by it, with one
// decimal: 20 * kGb reads "20.0 GB".
constexpr std::uint64_t kGb = 1073741824;

// Each test gets its own TestDatabase in db_. Reports go in through run(), and the alert table is
// read back with alerts() or alerts_of().
class StorageAlerts : public ::testing::Test {
 protected:
  // Stores the report the way a real audit would, raising any alerts on the way. A failed store
  // stops the helper with the server's message.
  void run(const AuditReport& report) {
    const Status stored = testing::store(db_, report);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
  }
  // Type and description of every alert, oldest first.
  std::vector<SqlRow> alerts() {
    return db_.sql().rows(
        "SELECT tipo_alerta, descripcion FROM alertas_infraestructura "
        "ORDER BY id");
  }
  // Same as alerts(), but only for one tipo_alerta. The tests use it to count how many alerts a
  // single rule raised across several runs.
  std::vector<SqlRow> alerts_of(const std::string& type) {
    return db_.sql().rows(
        "SELECT tipo_alerta, descripcion FROM alertas_infraestructura WHERE "
        "tipo_alerta = '" +
        type + "' ORDER BY id");
  }
  // Marks every alert RESUELTA, so no alert is pending. The rules that check for a pending alert
  // of their type then raise again on the next run.
  void close_alerts() {
    db_.sql().run("UPDATE alertas_infraestructura SET estado = 'RESUELTA'");
  }

  TestDatabase db_;
};

// Builds a local account. A days value of std::nullopt means the report has no inactivity figure
// for it.
LocalUser user(const std::string& name, bool admin, bool enabled,
               std::optional<std::int64_t> days) {
  LocalUser u;
  u.username = name;
  u.is_admin = admin;
  u.enabled = enabled;
  u.days_inactive = days;
  return u;
}

// Builds a program entry. registry_origin is fixed because no rule tested here looks at it.
InstalledSoftware program(const std::string& name, bool suspicious,
                          const std::string& category) {
  InstalledSoftware s;
  s.name = name;
  s.is_suspicious = suspicious;
  s.risk_category = category;
  s.registry_origin = "HKLM_64";
  return s;
}

// The second run has a previous snapshot to compare with, and an identical quiet report still
// raises nothing.
TEST_F(StorageAlerts, QuietReportRaisesNothing) {
  run(quiet_report());
  run(quiet_report());
  EXPECT_EQ(alerts(), std::vector<SqlRow>{});
}

// The first run leaves the snapshot that the memory rules compare with. The expected rows fix the
// rule order: memory total, modules, reclaimable space, administrators, inactive accounts,
// antivirus, firewall, BitLocker, then software in report order. The last two columns are "1" when
// the alert belongs to the stored machine and its creation time is not in the future.
TEST_F(StorageAlerts, EveryRuleInItsOrderWithItsRow) {
  AuditReport first = quiet_report();
  run(first);
  AuditReport r = quiet_report();
  // 8589934592 bytes is 8 * kGb, half of the 16 GB stored by the first run.
  r.memory.total_capacity_bytes = 8589934592;  // was 17179869184
  // Keeping only module 1 leaves module 0 of the previous snapshot missing. That module is the one
  // reported as 'DIMM1'.
  r.memory.modules = {first.memory.modules[1]};
  r.hygiene.total_reclaimable_bytes = 20 * kGb;
  r.users = {user("Admin2", true, true, 120)};
  r.security.antivirus_enabled = false;
  r.security.firewall_enabled = false;
  r.security.bitlocker_enabled = false;
  r.installed_software = {program("uTorrent", true, "MINERIA_P2P"),
                          program("KMSpico", true, "ACTIVADOR_PIRATA")};
  run(r);
  EXPECT_EQ(
      db_.sql().rows("SELECT tipo_alerta, severidad, titulo, descripcion, "
                     "estado, equipo_id = (SELECT id FROM equipos), "
                     "fecha_creacion <= NOW() FROM alertas_infraestructura "
                     "ORDER BY id"),
      (std::vector<SqlRow>{
          {"REDUCCION_MEMORIA_TOTAL", "CRITICA",
           "Reducción de Memoria RAM Detectada",
           "La memoria RAM total disminuyó de 16.0 GB a 8.0 GB (Pérdida de "
           "8.0 GB).",
           "PENDIENTE", "1", "1"},
          {"ROBO_RAM_MODULO", "CRITICA", "Módulo de Memoria RAM Desaparecido",
           "El módulo de memoria RAM en 'DIMM1' con serie '3A1F00C2' ya no "
           "está presente.",
           "PENDIENTE", "1", "1"},
          {"ESPACIO_LIBERABLE_CRITICO", "MEDIA",
           "Espacio Residual Significativo en Disco",
           "Se detectaron 20.0 GB de espacio liberable en temporales, "
           "Windows.old y caché de parches.",
           "PENDIENTE", "1", "1"},
          {"ADMINISTRADOR_LOCAL_DETECTADO", "ALTA",
           "Usuario con Privilegios de Administrador Local",
           "La cuenta de usuario 'Admin2' tiene privilegios de Administrador "
           "Local asignados.",
           "PENDIENTE", "1", "1"},
          {"USUARIO_INACTIVO_DETECTADO", "MEDIA",
           "Cuenta Local Inactiva Detectada",
           "La cuenta local 'Admin2' lleva 120 días inactiva sin iniciar "
           "sesión.",
           "PENDIENTE", "1", "1"},
          {"ANTIVIRUS_DESACTIVADO", "CRITICA",
           "Protección Antivirus Deshabilitada",
           "La protección en tiempo real del antivirus está inactiva.",
           "PENDIENTE", "1", "1"},
          {"FIREWALL_DESACTIVADO", "ALTA", "Firewall de Windows Deshabilitado",
           "El firewall del sistema se encuentra apagado.", "PENDIENTE", "1",
           "1"},
          {"BITLOCKER_DESACTIVADO", "ALTA", "Cifrado BitLocker Desactivado",
           "La unidad de sistema principal C: no tiene el cifrado BitLocker "
           "habilitado.",
           "PENDIENTE", "1", "1"},
          {"MINERIA_P2P", "ALTA", "Software P2P / Minería Detectado",
           "Se detectó software de minería o descarga P2P 'uTorrent' en este "
           "equipo.",
           "PENDIENTE", "1", "1"},
          {"ACTIVADOR_PIRATA", "CRITICA", "Activador o Crack Ilícito Detectado",
           "Se detectó el activador o crack 'KMSpico' instalado en este "
           "equipo. Representa un riesgo crítico de seguridad, "
           "vulnerabilidad y violación de licencias.",
           "PENDIENTE", "1", "1"},
      }));
}

TEST_F(StorageAlerts, MemoryComparesWithThePreviousSnapshotOnly) {
  // Clearing the modules leaves only the capacity total to compare, so only the
  // REDUCCION_MEMORIA_TOTAL rule can fire.
  AuditReport r = quiet_report();
  r.memory.modules.clear();
  r.memory.total_capacity_bytes = 7 * kGb;
  run(r);  // first run of the machine: nothing to compare with
  r.memory.total_capacity_bytes = 8 * kGb;  // larger
  run(r);
  run(r);  // equal
  EXPECT_EQ(alerts(), std::vector<SqlRow>{});

  // 8.0 - 0.75 = 7.25 GB lost: an exact tie, written with the even digit.
  r.memory.total_capacity_bytes = 3 * kGb / 4;
  // The first run at 0.75 GB compares against 8 GB and raises the alert. Its text shows 0.75 as
  // "0.8" and the 7.25 loss as "7.2".
  run(r);
  run(r);  // the previous snapshot already shows the smaller memory
  EXPECT_EQ(
      alerts(),
      (std::vector<SqlRow>{{"REDUCCION_MEMORIA_TOTAL",
                            "La memoria RAM total disminuyó de 8.0 GB a 0.8 GB "
                            "(Pérdida de 7.2 GB)."}}));

  // A previous snapshot without its totals row still compares modules.
  close_alerts();
  // Emptying the table leaves only the alerts raised from here on to compare.
  db_.sql().run("DELETE FROM alertas_infraestructura");
  // This run stores a snapshot holding a module with serial S-LOST.
  r.memory.modules = {{"BANK 5", kGb, "X", "P", "S-LOST", "DDR4", 1}};
  run(r);
  // Removes the capacity totals row of the snapshot just stored, so the next run finds a previous
  // snapshot with modules but no total.
  db_.sql().run(
      "DELETE FROM memorias_global WHERE auditoria_id = (SELECT MAX(id) FROM "
      "auditorias_snapshot)");
  // A 1-byte total would be a reduction if a total were there to compare with. Only the missing
  // S-LOST module is reported.
  r.memory.total_capacity_bytes = 1;
  r.memory.modules.clear();
  run(r);
  EXPECT_EQ(alerts(),
            (std::vector<SqlRow>{
                {"ROBO_RAM_MODULO",
                 "El módulo de memoria RAM en 'BANK 5' con serie 'S-LOST' ya "
                 "no está presente."}}));
}

// BANK 0 and BANK 4 carry the same capacity and details; only the serial tells modules apart.
TEST_F(StorageAlerts, ModulesByTheirSerialWhateverTheBank) {
  AuditReport r = quiet_report();
  r.memory.modules = {{"BANK 0", kGb, "A", "P", "S-MOVED", "DDR4", 1},
                      {"BANK 1", kGb, "A", "P", "Unknown", "DDR4", 1},
                      {"BANK 2", kGb, "A", "P", "", "DDR4", 1},
                      {"BANK 3", kGb, "A", "P", "S-REPLACED", "DDR4", 1},
                      {"BANK 4", kGb, "A", "P", "unknown", "DDR4", 1}};
  run(r);
  // S-MOVED is now in BANK 3 and is not reported. S-NEW is new and not reported either. S-REPLACED
  // is reported with the bank it had before.
  r.memory.modules = {{"BANK 3", kGb, "A", "P", "S-MOVED", "DDR4", 1},
                      {"BANK 0", kGb, "A", "P", "S-NEW", "DDR4", 1}};
  run(r);
  // Only serials written exactly "Unknown", or empty, are never reported.
  EXPECT_EQ(alerts(),
            (std::vector<SqlRow>{
                {"ROBO_RAM_MODULO",
                 "El módulo de memoria RAM en 'BANK 3' con serie 'S-REPLACED' "
                 "ya no está presente."},
                {"ROBO_RAM_MODULO",
                 "El módulo de memoria RAM en 'BANK 4' con serie 'unknown' ya "
                 "no está presente."}}));
}

TEST_F(StorageAlerts, ReclaimableSpaceAboveFifteenGigabytesOncePending) {
  AuditReport r = quiet_report();
  // 16106127360 is 15 * kGb. The rule needs strictly more than this.
  r.hygiene.total_reclaimable_bytes = 16106127360;  // 15.0 GB exactly
  run(r);
  EXPECT_EQ(alerts(), std::vector<SqlRow>{});
  // The text still says 15.0 GB, because one extra byte vanishes at one decimal.
  r.hygiene.total_reclaimable_bytes = 16106127361;  // one byte more
  run(r);
  run(r);  // still pending: nothing new
  const SqlRow expected = {"ESPACIO_LIBERABLE_CRITICO",
                           "Se detectaron 15.0 GB de espacio liberable en "
                           "temporales, Windows.old y caché de parches."};
  EXPECT_EQ(alerts(), (std::vector<SqlRow>{expected}));
  // With nothing pending, the same report raises the alert a second time.
  close_alerts();
  run(r);
  EXPECT_EQ(alerts(), (std::vector<SqlRow>{expected, expected}));
}

TEST_F(StorageAlerts, ExtraAdministratorsOncePerMachineWhilePending) {
  AuditReport r = quiet_report();
  // The three names are the built-in administrator names, matched in any letter case. A
  // non-administrator account never counts.
  r.users = {user("Administrator", true, true, 0),
             user("ADMINISTRADOR", true, true, 0),
             user("aDmInIsTrAdOr", true, false, std::nullopt),
             user("operador", false, true, 0)};
  run(r);
  EXPECT_EQ(alerts(), std::vector<SqlRow>{});

  // Three extra administrators on two runs give a single alert, naming the first of them, Admin2.
  r.users.push_back(user("Admin2", true, true, 0));
  r.users.push_back(user("Admin3", true, true, 0));
  r.users.push_back(user("Administrator ", true, true, 0));  // not trimmed
  run(r);
  run(r);
  EXPECT_EQ(alerts(),
            (std::vector<SqlRow>{{"ADMINISTRADOR_LOCAL_DETECTADO",
                                  "La cuenta de usuario 'Admin2' tiene "
                                  "privilegios de Administrador Local "
                                  "asignados."}}));
  // Another machine's pending alert does not silence this one's.
  db_.sql().run("UPDATE equipos SET uuid = 'another-machine'");
  run(r);
  EXPECT_EQ(alerts_of("ADMINISTRADOR_LOCAL_DETECTADO").size(), 2u);
}

TEST_F(StorageAlerts, InactiveEnabledAccountsOnEveryRun) {
  AuditReport r = quiet_report();
  // Only jdoe is reported. 90 days is not above the limit, "off" is disabled, "never" has no
  // figure, and -5 is below it.
  r.users = {user("u90", false, true, 90), user("jdoe", false, true, 91),
             user("off", false, false, 400),
             user("never", false, true, std::nullopt),
             user("future", false, true, -5)};
  run(r);
  run(r);
  const SqlRow jdoe = {"USUARIO_INACTIVO_DETECTADO",
                       "La cuenta local 'jdoe' lleva 91 días inactiva sin "
                       "iniciar sesión."};
  // No pending check here: every run reports jdoe again.
  EXPECT_EQ(alerts(), (std::vector<SqlRow>{jdoe, jdoe}));
}

TEST_F(StorageAlerts, SecurityAlertsRepeatExceptBitlockerWhilePending) {
  AuditReport r = quiet_report();
  r.security.antivirus_enabled = false;
  r.security.firewall_enabled = false;
  r.security.bitlocker_enabled = false;
  // Three runs give three antivirus and three firewall alerts. BitLocker stays at one while its
  // alert is pending.
  for (int i = 0; i < 3; ++i) run(r);
  EXPECT_EQ(alerts_of("ANTIVIRUS_DESACTIVADO").size(), 3u);
  EXPECT_EQ(alerts_of("FIREWALL_DESACTIVADO").size(), 3u);
  EXPECT_EQ(alerts_of("BITLOCKER_DESACTIVADO").size(), 1u);
}

TEST_F(StorageAlerts, SuspiciousSoftwareOncePerTypeWhilePending) {
  AuditReport r = quiet_report();
  // One alert per risk category while pending, naming the first suspicious program of that
  // category. "No marcado" is not flagged and counts for nothing. ACCESO_REMOTO raises no alert.
  r.installed_software = {program("Activador A", true, "ACTIVADOR_PIRATA"),
                          program("Activador B", true, "ACTIVADOR_PIRATA"),
                          program("No marcado", false, "ACTIVADOR_PIRATA"),
                          program("Remoto", true, "ACCESO_REMOTO"),
                          program("Minero", true, "MINERIA_P2P"),
                          program("Minero 2", true, "MINERIA_P2P")};
  run(r);
  run(r);
  EXPECT_EQ(alerts(),
            (std::vector<SqlRow>{
                {"ACTIVADOR_PIRATA",
                 "Se detectó el activador o crack 'Activador A' instalado en "
                 "este equipo. Representa un riesgo crítico de seguridad, "
                 "vulnerabilidad y violación de licencias."},
                {"MINERIA_P2P",
                 "Se detectó software de minería o descarga P2P 'Minero' en "
                 "este equipo."}}));
}

}  // namespace
}  // namespace quilmor
