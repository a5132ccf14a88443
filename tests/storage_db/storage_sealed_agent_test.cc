// The built agent with sealed custody: the sample desktop's recovery key
// sealed on the PC, carried while scans read none, and opened only by
// scripts/custody-open with the administrator's private key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/agent_process.h"
#include "support/custody_keys.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

using testing::AgentRun;
using testing::shell_quote;

constexpr const char* kPassword =
    "402127-319231-605473-126544-694419-581350-245487-111540";
constexpr const char* kProtectorId = "{3F2A7C1E-9B4D-4E8A-A6C2-5D1B0E9F7A34}";
constexpr const char* kUuid = "4C4C4544-0037-4B10-8032-B4C04F4D3233";

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StorageSealedAgent : public ::testing::Test {
 protected:
  StorageSealedAgent() {
    std::filesystem::copy(
        std::string(QUILMOR_SOURCE_DIR) + "/examples/machines/office-desktop",
        machine(), std::filesystem::copy_options::recursive);
    dir_.write("cwd/.keep", "");
    dir_.write("keys/.keep", "");
    pair_ = testing::make_rsa_key_pair(dir_.path() / "keys", "admin");
    env_ = db_.agent_env();
    env_["QUILMOR_MACHINE"] = machine().string();
    env_["DB_CUSTODY_PUBLIC_KEY"] = pair_.public_pem.string();
  }
  std::filesystem::path machine() const { return dir_.path() / "machine"; }
  AgentRun run() {
    AgentRun r =
        testing::run_agent_process({"--no-clean"}, env_, dir_.str() + "/cwd");
    EXPECT_EQ(r.status, 0);
    runs_.push_back(r);
    return r;
  }
  void lose_bitlocker_sources() {
    std::filesystem::remove(machine() / "registry/bitlocker.reg");
    for (const char* tool : {"manage-bde.exe", "powershell"}) {
      std::ofstream(machine() / "bin" / tool, std::ios::trunc)
          << "#!/bin/sh\nexit 1\n";
    }
  }
  // scripts/custody-open with the database settings of the test account.
  testing::ShellRun custody_open(const std::filesystem::path& private_pem,
                                 const std::string& extra = "") {
    std::string command = "env";
    for (const char* name :
         {"DB_HOST", "DB_PORT", "DB_USER", "DB_PASSWORD", "DB_NAME"}) {
      command += " " + std::string(name) + "=" + shell_quote(env_[name]);
    }
    return testing::run_shell(command + " " + shell_quote(QUILMOR_SOURCE_DIR) +
                              "/scripts/custody-open --key " +
                              shell_quote(private_pem.string()) + extra +
                              " 2>&1");
  }
  std::vector<testing::SqlRow> custody_rows() {
    return db_.sql().rows(
        "SELECT bitlocker_protector_id, bitlocker_clave_recuperacion_sellada, "
        "bitlocker_has_recovery_key, bitlocker_clave_recuperacion_cifrada "
        "FROM seguridad_endpoint ORDER BY id");
  }

  testing::TestDatabase db_;
  testing::TempDir dir_;
  testing::KeyPair pair_;
  std::map<std::string, std::string> env_;
  std::vector<AgentRun> runs_;
};

TEST_F(StorageSealedAgent, SealedOnThePcCarriedAndOpenedByTheAdministrator) {
  // Both keys set: only the sealed form is written.
  const AgentRun first = run();
  EXPECT_EQ(first.err, "");
  lose_bitlocker_sources();
  EXPECT_NE(run().out.find(std::string("[*] BitLocker: Clave no detectada en "
                                       "este escaneo; preservando clave de "
                                       "rescate histórica custodiada en BD (") +
                           kProtectorId + ")\n"),
            std::string::npos);
  run();
  const auto rows = custody_rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row,
              (testing::SqlRow{kProtectorId, rows[0][1], "1", std::nullopt}));
  }

  const std::string line = std::string("PC-CONTA-07\t") + kUuid + "\t" +
                           kProtectorId + "\t" + kPassword + "\n";
  testing::ShellRun opened = custody_open(pair_.private_pem);
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, line);
  // One machine, by UUID or by host name in any letter case.
  for (const char* name : {kUuid, "pc-conta-07"}) {
    opened = custody_open(pair_.private_pem, std::string(" --machine ") + name);
    EXPECT_EQ(opened.out, line) << name;
  }
  opened = custody_open(pair_.private_pem, " --machine 'PC-OTRO'\\''01'");
  EXPECT_EQ(opened.status, 1);
  EXPECT_EQ(opened.out,
            "scripts/custody-open: no sealed recovery key stored for "
            "PC-OTRO'01\n");
  // Any other private key, and so any PC, opens nothing.
  const auto other = testing::make_rsa_key_pair(dir_.path() / "keys", "other");
  opened = custody_open(other.private_pem);
  EXPECT_EQ(opened.status, 1);
  EXPECT_EQ(opened.out.find(kPassword), std::string::npos);

  // Nothing a run left behind holds the password in the clear: the
  // console, the machine's files (the stand-in tools aside) with the run
  // log and the cache folder, and every column of every table.
  ASSERT_TRUE(std::filesystem::exists(
      machine() / "drive_c/ProgramData/Quilmor/logs/agent.log"));
  std::string everything;
  for (const AgentRun& r : runs_) everything += r.out + r.err;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(machine())) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().parent_path().filename() == "bin") continue;
    everything += read_all(entry.path());
  }
  everything += db_.sql().dump_all_tables();
  EXPECT_EQ(everything.find(kPassword), std::string::npos);
  EXPECT_EQ(everything.find("402127319231"), std::string::npos);
  EXPECT_EQ(everything.find(db_.custody_key()), std::string::npos);
}

TEST_F(StorageSealedAgent, AnUnusablePublicKeyWarnsAndStillStoresTheReport) {
  env_.erase("DB_CUSTODY_KEY");  // not needed with a public key
  dir_.write("keys/not-a-key.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n");
  const auto small =
      testing::make_rsa_key_pair(dir_.path() / "keys", "small", 1024);
  const auto ec = testing::make_ec_public_key(dir_.path() / "keys", "ec");
  const std::string keys = (dir_.path() / "keys").string();
  struct Case {
    std::string file;
    std::string reason;  // a fragment of the warning
  };
  const Case cases[] = {
      {keys + "/missing.pem", "no se puede leer: "},
      {keys + "/not-a-key.pem", "no es una clave pública RSA en PEM: "},
      {ec.string(), "no es una clave pública RSA en PEM: "},
      {small.public_pem.string(),
       "tiene 1024 bits, menos de los 2048 necesarios"},
  };
  std::size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    env_["DB_CUSTODY_PUBLIC_KEY"] = c.file;
    const AgentRun r = run();
    const std::string start =
        "[!] Custodia sellada: la clave pública de "
        "DB_CUSTODY_PUBLIC_KEY (" +
        c.file + ") ";
    const std::string end =
        "; esta ejecución guarda el informe sin clave de recuperación.\n";
    EXPECT_TRUE(r.err.starts_with(start)) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(end)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    EXPECT_NE(r.out.find("[✓] Auditoría guardada"), std::string::npos);
    EXPECT_NE(read_all(machine() / "drive_c/ProgramData/Quilmor/logs/agent.log")
                  .find(start),
              std::string::npos);
    const auto rows = custody_rows();
    ASSERT_EQ(rows.size(), ++stored);
    EXPECT_EQ(rows.back(),
              (testing::SqlRow{kProtectorId, std::nullopt, "0", std::nullopt}));
  }
}

}  // namespace
}  // namespace quilmor
