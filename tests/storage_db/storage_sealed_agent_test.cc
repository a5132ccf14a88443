// The built agent with sealed custody: the sample desktop's recovery key
// sealed on the PC, carried while scans read none, and opened only by
// scripts/custody-open with the administrator's private key.
#include <gtest/gtest.h>

#include "support/custody_key_cases.h"
#include "support/custody_keys.h"
#include "support/shell_run.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_sample_desktop.h"
#include "support/unreadable_settings.h"

namespace quilmor {
namespace {

using testing::AgentRun;
using testing::kSamplePassword;
using testing::kSampleProtectorId;
using testing::kSampleUuid;
using testing::read_all;
using testing::shell_quote;

class StorageSealedAgent : public testing::SampleDesktopRun {
 protected:
  StorageSealedAgent() {
    dir_.write("keys/.keep", "");
    pair_ = testing::make_rsa_key_pair(dir_.path() / "keys", "admin");
    env_["DB_CUSTODY_PUBLIC_KEY"] = pair_.public_pem.string();
    // The custody role and the procedure it reads sealed keys through.
    db_.sql().run(testing::db_script("views.sql"));
    db_.sql().run(testing::db_script("accounts.sql"));
    custodian_ = accounts_.make("quilmor_custodia");
  }
  // scripts/custody-open with the database settings of an account of the
  // custody role, its standard input not a terminal; `extra` after the
  // key's path (a reason given by default).
  testing::ShellRun custody_open(const std::filesystem::path& private_pem,
                                 const std::string& extra = "",
                                 const std::string& reason =
                                     " --motivo 'Disco averiado'") {
    std::string command = "env";
    for (const char* name : {"DB_HOST", "DB_PORT", "DB_NAME"}) {
      command += " " + std::string(name) + "=" + shell_quote(env_[name]);
    }
    command += " DB_USER=" + shell_quote(custodian_.name) +
               " DB_PASSWORD=" + shell_quote(custodian_.password);
    return testing::run_shell(command + " " + shell_quote(QUILMOR_SOURCE_DIR) +
                              "/scripts/custody-open --key " +
                              shell_quote(private_pem.string()) + reason +
                              extra + " 2>&1 </dev/null");
  }
  std::vector<testing::SqlRow> custody_rows() {
    return db_.sql().rows(
        "SELECT bitlocker_protector_id, bitlocker_clave_recuperacion_sellada, "
        "bitlocker_has_recovery_key, bitlocker_clave_recuperacion_cifrada "
        "FROM seguridad_endpoint ORDER BY id");
  }

  testing::KeyPair pair_;
  testing::RoleAccounts accounts_{"sa_"};
  testing::RoleAccount custodian_;
};

TEST_F(StorageSealedAgent, SealedOnThePcCarriedAndOpenedByTheAdministrator) {
  // Both keys set: only the sealed form is written.
  const AgentRun first = run();
  EXPECT_EQ(first.err, "");
  lose_bitlocker_sources();
  EXPECT_NE(run().out.find(std::string("[*] BitLocker: Clave no detectada en "
                                       "este escaneo; preservando clave de "
                                       "rescate histórica custodiada en BD (") +
                           kSampleProtectorId + ")\n"),
            std::string::npos);
  run();
  const auto rows = custody_rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row, (testing::SqlRow{kSampleProtectorId, rows[0][1], "1",
                                    std::nullopt}));
  }

  const std::string line = std::string("PC-CONTA-07\t") + kSampleUuid + "\t" +
                           kSampleProtectorId + "\t" + kSamplePassword + "\n";
  testing::ShellRun opened = custody_open(pair_.private_pem);
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, line);
  // One machine, by UUID or by host name in any letter case.
  for (const char* name : {kSampleUuid, "pc-conta-07"}) {
    opened = custody_open(pair_.private_pem, std::string(" --machine ") + name);
    EXPECT_EQ(opened.out, line) << name;
  }
  opened = custody_open(pair_.private_pem, " --machine 'PC-OTRO'\\''01'");
  EXPECT_EQ(opened.status, 1);
  EXPECT_EQ(opened.out,
            "scripts/custody-open: no sealed recovery key stored for "
            "PC-OTRO'01\n");
  // Each key handed out has its row, with the reason; a machine with no
  // key, none.
  EXPECT_EQ(db_.sql()
                .scalar("SELECT COUNT(*) FROM auditoria_consola WHERE tipo = "
                        "'CLAVE_REVELADA' AND detalle = 'Protector " +
                        std::string(kSampleProtectorId) +
                        " (sellada). Motivo: Disco averiado'")
                .value_or(""),
            "3");
  // Without a reason (none given, or only blanks) it refuses before
  // reading anything.
  for (const char* reason : {"", " --motivo ' '"}) {
    SCOPED_TRACE(reason);
    opened = custody_open(pair_.private_pem, "", reason);
    EXPECT_EQ(opened.status, 2);
    EXPECT_EQ(opened.out,
              "scripts/custody-open: a reason is required (--motivo TEXT): "
              "every key opened is recorded with it\n");
  }
  EXPECT_EQ(db_.sql()
                .scalar("SELECT COUNT(*) FROM auditoria_consola")
                .value_or(""),
            "3");
  // Any other private key, and so any PC, opens nothing.
  const auto other = testing::make_rsa_key_pair(dir_.path() / "keys", "other");
  opened = custody_open(other.private_pem);
  EXPECT_EQ(opened.status, 1);
  EXPECT_EQ(opened.out.find(kSamplePassword), std::string::npos);

  // Nothing a run left behind holds the password in the clear: the
  // console, the machine's files (the stand-in tools aside) with the run
  // log and the cache folder, and every column of every table.
  ASSERT_TRUE(std::filesystem::exists(
      machine() / "drive_c/ProgramData/Quilmor/logs/agent.log"));
  const std::string everything = everything_left(machine());
  EXPECT_EQ(everything.find(kSamplePassword), std::string::npos);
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
  dir_.write("keys/e1.pem", testing::kCustodyKeyExponent1);
  std::vector<Case> cases = {
      {keys + "/missing.pem", "no se puede leer: "},
      {keys + "/not-a-key.pem", "no es una clave pública RSA en PEM: "},
      {ec.string(), "no es una clave pública RSA en PEM: "},
      {small.public_pem.string(),
       "tiene 1024 bits, menos de los 2048 necesarios"},
      {keys + "/e1.pem",
       "tiene exponente público 1; se necesita uno impar de 65537 o más"},
      {pair_.private_pem.string(), "contiene una clave privada"},
  };
  // Nothing at the key's place is waited on or read past the bound.
  for (const auto& c : testing::unreadable_settings_files(
           pair_.public_pem, "-----BEGIN PUBLIC KEY-----")) {
    const std::string file =
        keys + "/unreadable-" + std::to_string(cases.size()) + ".pem";
    c.place(file);
    cases.push_back({file, c.reason});
  }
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
    EXPECT_EQ(rows.back(), (testing::SqlRow{kSampleProtectorId, std::nullopt,
                                            "0", std::nullopt}));
  }
}

}  // namespace
}  // namespace quilmor
