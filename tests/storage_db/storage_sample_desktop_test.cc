// The bundled sample desktop stored by the built agent: the alerts its own
// software and BitLocker state raise, and the custody of its recovery
// password across scans.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/agent_process.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

using testing::AgentRun;

constexpr const char* kPassword =
    "402127-319231-605473-126544-694419-581350-245487-111540";
constexpr const char* kProtectorId = "{3F2A7C1E-9B4D-4E8A-A6C2-5D1B0E9F7A34}";

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StorageSampleDesktop : public ::testing::Test {
 protected:
  StorageSampleDesktop() {
    std::filesystem::copy(
        std::string(QUILMOR_SOURCE_DIR) + "/examples/machines/office-desktop",
        machine(), std::filesystem::copy_options::recursive);
    dir_.write("cwd/.keep", "");
    env_ = db_.agent_env();
    env_["QUILMOR_MACHINE"] = machine().string();
  }
  std::filesystem::path machine() const { return dir_.path() / "machine"; }
  AgentRun run() {
    AgentRun r =
        testing::run_agent_process({"--no-clean"}, env_, dir_.str() + "/cwd");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    runs_.push_back(r);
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
  // The volume turns unreadable: no flag, and neither tool answers.
  void lose_bitlocker_sources() {
    std::filesystem::remove(machine() / "registry/bitlocker.reg");
    for (const char* tool : {"manage-bde.exe", "powershell"}) {
      std::ofstream(machine() / "bin" / tool, std::ios::trunc)
          << "#!/bin/sh\nexit 1\n";
    }
  }

  testing::TestDatabase db_;
  testing::TempDir dir_;
  std::map<std::string, std::string> env_;
  std::vector<AgentRun> runs_;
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
  EXPECT_NE(first.out.find(std::string("(ID: ") + kProtectorId + ")"),
            std::string::npos);
  EXPECT_EQ(newest_custody(),
            (std::vector<std::string>{kPassword, kProtectorId, "1", "1"}));
  const auto stored = db_.sql().scalar(
      "SELECT bitlocker_clave_recuperacion_cifrada FROM seguridad_endpoint");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find(kPassword), std::string::npos);

  lose_bitlocker_sources();
  const AgentRun blind = run();
  EXPECT_NE(blind.out.find(
                std::string("[*] BitLocker: Clave no detectada en este "
                            "escaneo; preservando clave de rescate histórica "
                            "custodiada en BD (") +
                kProtectorId + ")\n"),
            std::string::npos)
      << blind.out;
  // BitLocker now reads off: its alert, once while pending.
  EXPECT_EQ(newest_custody(),
            (std::vector<std::string>{kPassword, kProtectorId, "1", "0"}));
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
  std::string everything;
  for (const AgentRun& r : runs_) everything += r.out + r.err;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().parent_path().filename() == "bin") continue;
    everything += read_all(entry.path());
  }
  everything += db_.sql().dump_all_tables();
  EXPECT_EQ(everything.find(kPassword), std::string::npos);
  EXPECT_EQ(everything.find("402127319231"), std::string::npos);
}

}  // namespace
}  // namespace quilmor
