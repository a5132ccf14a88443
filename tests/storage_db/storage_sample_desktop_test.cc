// The bundled sample desktop stored by the built agent: the alerts its own
// software and BitLocker state raise, and the custody of its recovery
// password across scans.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/mariadb_sample_desktop.h"

namespace quilmor {
namespace {

using testing::AgentRun;
using testing::kSamplePassword;
using testing::kSampleProtectorId;

class StorageSampleDesktop : public testing::SampleDesktopRun {
 protected:
  // Every run of the sample prints no warning.
  AgentRun run() {
    AgentRun r = SampleDesktopRun::run();
    EXPECT_EQ(r.err, "");
    return r;
  }
  std::vector<std::string> alerts() {
    std::vector<std::string> out;
    for (const auto& row : db_.sql().rows(
             "SELECT tipo_alerta, severidad, descripcion FROM "
             "alertas_infraestructura WHERE tipo_alerta IN ('MINERIA_P2P', "
             "'ACTIVADOR_PIRATA', 'BITLOCKER_DESACTIVADO') ORDER BY id")) {
      out.push_back(row[0].value_or("") + " " + row[1].value_or("") + " " +
                    row[2].value_or(""));
    }
    return out;
  }
  // Decrypted key, protector and flag of the newest security row.
  std::vector<std::string> newest_custody() {
    const auto rows = db_.sql().rows(
        "SELECT CAST(AES_DECRYPT(UNHEX(bitlocker_clave_recuperacion_cifrada), "
        "'" +
        db_.custody_key() +
        "') AS CHAR), bitlocker_protector_id, bitlocker_has_recovery_key, "
        "bitlocker_cifrado_activo FROM seguridad_endpoint ORDER BY id DESC "
        "LIMIT 1");
    if (rows.empty()) return {};
    std::vector<std::string> out;
    for (const auto& cell : rows[0]) out.push_back(cell.value_or("<null>"));
    return out;
  }
};

TEST_F(StorageSampleDesktop, SoftwareAlertsOncePerMachineWhilePending) {
  // In list order: KMSpico sorts before µTorrent.
  const std::vector<std::string> expected = {
      "ACTIVADOR_PIRATA CRITICA Se detectó el activador o crack 'KMSpico' "
      "instalado en este equipo. Representa un riesgo crítico de seguridad, "
      "vulnerabilidad y violación de licencias.",
      "MINERIA_P2P ALTA Se detectó software de minería o descarga P2P "
      "'µTorrent' en este equipo.",
  };
  run();
  EXPECT_EQ(alerts(), expected);
  run();  // both still pending: nothing new
  EXPECT_EQ(alerts(), expected);
  db_.sql().run(
      "UPDATE alertas_infraestructura SET estado = 'RESUELTA' WHERE "
      "tipo_alerta = 'ACTIVADOR_PIRATA'");
  run();  // the activator is still installed: a new row for it only
  const auto now = alerts();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[2], expected[0]);
}

TEST_F(StorageSampleDesktop, KeyInCustodyIsCarriedWhenAScanReadsNone) {
  const AgentRun first = run();
  EXPECT_NE(first.out.find(std::string("(ID: ") + kSampleProtectorId + ")"),
            std::string::npos);
  EXPECT_EQ(newest_custody(),
            (std::vector<std::string>{kSamplePassword, kSampleProtectorId, "1",
                                      "1"}));
  const auto stored = db_.sql().scalar(
      "SELECT bitlocker_clave_recuperacion_cifrada FROM seguridad_endpoint");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find(kSamplePassword), std::string::npos);

  lose_bitlocker_sources();
  const AgentRun blind = run();
  EXPECT_NE(blind.out.find(
                std::string("[*] BitLocker: Clave no detectada en este "
                            "escaneo; preservando clave de rescate histórica "
                            "custodiada en BD (") +
                kSampleProtectorId + ")\n"),
            std::string::npos)
      << blind.out;
  // BitLocker now reads off: its alert, once while pending.
  EXPECT_EQ(newest_custody(),
            (std::vector<std::string>{kSamplePassword, kSampleProtectorId, "1",
                                      "0"}));
  run();
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM alertas_infraestructura "
                             "WHERE tipo_alerta = 'BITLOCKER_DESACTIVADO'"),
            "1");
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM seguridad_endpoint WHERE "
                             "bitlocker_has_recovery_key = 1"),
            "3");

  // Nothing a run left behind holds the password in the clear: not the
  // console, not a file of the machine (the stand-in tools aside), not a
  // column of any table (the custody column holds it encrypted).
  const std::string everything = everything_left(dir_.path());
  EXPECT_EQ(everything.find(kSamplePassword), std::string::npos);
  EXPECT_EQ(everything.find("402127319231"), std::string::npos);
}

}  // namespace
}  // namespace quilmor

namespace quilmor {
namespace {

// The demo's step between its runs: a module taken out of the sample with
// scripts/lib/remove-memory-module. The second run's summary, rows and
// alert agree that the desktop has one 8 GiB module and that much memory.
TEST_F(StorageSampleDesktop, ARemovedModuleTakesItsMemoryFromTheTotal) {
  const AgentRun first = run();
  EXPECT_NE(first.out.find("  - Memoria RAM:  15.84 GB Total"),
            std::string::npos)
      << first.out;
  const std::string remove = std::string(QUILMOR_SOURCE_DIR) +
                             "/scripts/lib/remove-memory-module '" +
                             machine().string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(remove.c_str()), 0);
  const AgentRun second = run();
  EXPECT_NE(second.out.find("  - Memoria RAM:  7.84 GB Total (48.8% en uso) "
                            "en 1 módulo(s)\n"),
            std::string::npos)
      << second.out;
  const auto rows = db_.sql().rows(
      "SELECT m.capacidad_total_bytes, m.slots_ocupados, "
      "(SELECT SUM(capacidad_bytes) FROM memorias_modulos mm "
      "WHERE mm.auditoria_id = m.auditoria_id) FROM memorias_global m "
      "ORDER BY m.id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (testing::SqlRow{"17012359168", "2", "17179869184"}));
  EXPECT_EQ(rows[1], (testing::SqlRow{"8422424576", "1", "8589934592"}));
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM alertas_infraestructura "
                             "WHERE tipo_alerta = 'REDUCCION_MEMORIA_TOTAL'"),
            "1");
}

}  // namespace
}  // namespace quilmor
