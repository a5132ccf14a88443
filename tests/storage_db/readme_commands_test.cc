// Commands the READMEs give that no other test runs, run as they are
// written there: db/README.md's loading of the scripts through the mariadb
// client (its first shell block, and the reload through scripts/mariadb
// client), the README's `scripts/mariadb env`, and its custody key pair
// made with openssl and opened by scripts/custody-open. A command the
// tests copy is checked to stand in the README as copied.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/mariadb_login.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_sample_desktop.h"
#include "support/mariadb_server.h"
#include "support/shell_run.h"

namespace quilmor {
namespace {

using testing::AdminSql;
using testing::SqlRow;

std::string source_file(const std::string& name) {
  std::ifstream in(QUILMOR_SOURCE_DIR "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
std::string db_readme() { return source_file("db/README.md"); }

// Whether the README shows `command` as inline code (a line break inside
// it read as a space).
bool readme_shows(const std::string& command) {
  const std::string text =
      std::regex_replace(source_file("README.md"), std::regex("\n[ ]*"), " ");
  return text.find("`" + command + "`") != std::string::npos;
}

// The lines of the first ```sh block, without their comments.
std::vector<std::string> first_shell_block(const std::string& readme) {
  std::vector<std::string> lines;
  std::istringstream in(readme);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line == "```sh";
      continue;
    }
    if (line == "```") break;
    // A comment starts at " # "; no command of the block holds one.
    const std::size_t comment = line.find(" # ");
    if (comment != std::string::npos) line.erase(comment);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// `command` with the database `name` for infraestructura, run in the
// source tree with the private server's client for `mariadb` and for
// scripts/mariadb's.
testing::ShellRun run_documented(std::string command, const std::string& name) {
  command =
      std::regex_replace(command, std::regex("\\binfraestructura\\b"), name);
  if (command.rfind("mariadb ", 0) == 0) {
    command = "scripts/mariadb client " + command.substr(8);
  }
  return testing::run_shell("cd '" QUILMOR_SOURCE_DIR
                            "' && QUILMOR_MARIADB_DIR='" QUILMOR_MARIADB_DIR
                            "' " +
                            command + " 2>&1");
}

TEST(DbReadme, LoadingCommandsMakeTheDatabase) {
  const std::string readme = db_readme();
  const std::vector<std::string> commands = first_shell_block(readme);
  ASSERT_EQ(commands.size(), 6u) << readme.substr(0, 800);
  const std::string name = "qt_readme_" + testing::random_hex(8);
  testing::MariaDbServer::get();
  struct Drop {
    std::string name;
    ~Drop() {
      try {
        AdminSql().run("DROP DATABASE IF EXISTS `" + name + "`");
      } catch (const std::exception&) {
        // The server went away; the test has failed already.
      }
    }
  } drop{name};

  for (const std::string& command : commands) {
    const testing::ShellRun run = run_documented(command, name);
    EXPECT_EQ(run.status, 0) << command << "\n" << run.out;
  }
  // The reload after an update the text names, twice over: loading again
  // is harmless.
  const std::string reload =
      "scripts/mariadb client infraestructura < db/views.sql";
  ASSERT_NE(readme.find("`" + reload + "`"), std::string::npos);
  for (int round = 0; round < 2; ++round) {
    const testing::ShellRun run = run_documented(reload, name);
    EXPECT_EQ(run.status, 0) << run.out;
  }

  AdminSql sql(name);
  EXPECT_EQ(sql.scalar("SELECT DEFAULT_COLLATION_NAME FROM "
                       "information_schema.SCHEMATA WHERE SCHEMA_NAME = "
                       "DATABASE()"),
            "utf8mb4_unicode_ci");
  EXPECT_EQ(sql.rows("SELECT ROUTINE_NAME FROM information_schema.ROUTINES "
                     "WHERE ROUTINE_SCHEMA = DATABASE() AND ROUTINE_NAME IN "
                     "('p_alertas_cambiar', 'p_clave_revelar', "
                     "'p_retencion_retirar', 'p_retencion_snapshots_lote') "
                     "ORDER BY 1"),
            (std::vector<SqlRow>{{"p_alertas_cambiar"},
                                 {"p_clave_revelar"},
                                 {"p_retencion_retirar"},
                                 {"p_retencion_snapshots_lote"}}));
  EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM mysql.user WHERE is_role = 'Y' "
                       "AND User IN ('quilmor_agente', 'quilmor_informes', "
                       "'quilmor_operador', 'quilmor_custodia', "
                       "'quilmor_avisos', 'quilmor_retencion')"),
            "6");
  // accounts-sealed.sql took the AES column away from the agent's role.
  EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM mysql.columns_priv WHERE User = "
                       "'quilmor_agente' AND Db = DATABASE() AND Column_name "
                       "= 'bitlocker_clave_recuperacion_cifrada'"),
            "0");
}

TEST(Readme, MariadbEnvPrintsTheAgentsLogin) {
  ASSERT_TRUE(readme_shows("scripts/mariadb env"));
  const testing::MariaDbServer& server = testing::MariaDbServer::get();
  const testing::ShellRun run = testing::run_shell(
      "cd '" QUILMOR_SOURCE_DIR "' && QUILMOR_MARIADB_DIR='" QUILMOR_MARIADB_DIR
      "' scripts/mariadb env");
  ASSERT_EQ(run.status, 0) << run.out;
  std::map<std::string, std::string> env;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(env["DB_HOST"], "127.0.0.1");
  EXPECT_EQ(env["DB_PORT"], std::to_string(server.port));
  ASSERT_NE(env["DB_PASSWORD"], "");
  testing::Login login(env["DB_USER"], env["DB_PASSWORD"], env["DB_NAME"]);
  EXPECT_EQ(login.scalar("SELECT DATABASE()"), env["DB_NAME"]);
}

// The custody key pair of the README, step 1, made with its commands (the
// passphrase openssl asks for on a terminal comes from the environment
// here), rolled out to the sample desktop and opened with step 4's
// scripts/custody-open.
class ReadmeCustody : public testing::SampleDesktopRun {};

TEST_F(ReadmeCustody, KeyPairOfTheReadmeSealsAndOpens) {
  const std::string make =
      "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 "
      "-aes-256-cbc -out custody.key";
  const std::string to_public =
      "openssl pkey -in custody.key -pubout -out custody.pub.pem";
  const std::string open = "scripts/custody-open --key custody.key";
  ASSERT_TRUE(readme_shows(make));
  ASSERT_TRUE(readme_shows(to_public));
  ASSERT_TRUE(readme_shows(open + " [--machine NAME|UUID] --motivo TEXT"));

  const std::filesystem::path keys = dir_.path() / "keys";
  std::filesystem::create_directories(keys);
  const std::string in_keys = "cd " + testing::shell_quote(keys.string()) +
                              " && export CUSTODIA_FRASE=frase-de-prueba && ";
  const testing::ShellRun made =
      testing::run_shell(in_keys + make + " -pass env:CUSTODIA_FRASE 2>&1 && " +
                         to_public + " -passin env:CUSTODIA_FRASE 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_NE(testing::read_all(keys / "custody.key")
                .find("-----BEGIN ENCRYPTED PRIVATE KEY-----"),
            std::string::npos);

  env_["DB_CUSTODY_PUBLIC_KEY"] = (keys / "custody.pub.pem").string();
  db_.sql().run(testing::db_script("views.sql"));
  db_.sql().run(testing::db_script("accounts.sql"));
  run();

  // As the README says: an account of the custody role.
  testing::RoleAccounts accounts("rc_");
  const testing::RoleAccount custodian = accounts.make("quilmor_custodia");
  std::string settings = "DB_USER=" + testing::shell_quote(custodian.name) +
                         " DB_PASSWORD=" +
                         testing::shell_quote(custodian.password) + " ";
  for (const char* name : {"DB_HOST", "DB_PORT", "DB_NAME"}) {
    settings +=
        std::string(name) + "=" + testing::shell_quote(env_[name]) + " ";
  }
  const std::string line = std::string("PC-CONTA-07\t") + testing::kSampleUuid +
                           "\t" + testing::kSampleProtectorId + "\t" +
                           testing::kSamplePassword + "\n";
  for (const std::string& machine :
       {std::string(""), std::string(" --machine PC-CONTA-07"),
        std::string(" --machine ") + testing::kSampleUuid}) {
    const testing::ShellRun opened = testing::run_shell(
        in_keys + "env " + settings + QUILMOR_SOURCE_DIR "/" + open + machine +
        " --passin env:CUSTODIA_FRASE --motivo 'Equipo de prueba' 2>&1");
    EXPECT_EQ(opened.status, 0) << machine << "\n" << opened.out;
    EXPECT_EQ(opened.out, line) << machine;
  }
}

}  // namespace
}  // namespace quilmor
