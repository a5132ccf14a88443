// The built agent run as a process against the real server: the database
// stage's outcomes as a user sees them, and no secret in anything a run
// leaves behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/agent_process.h"
#include "support/console_text.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

using testing::AgentRun;
using testing::TempDir;
using testing::TestDatabase;
using namespace testing::console_text;

// A loopback socket that listens but is never accepted from, so a test can
// tell whether anyone tried to connect.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  bool contacted() const {
    const int peer = ::accept(fd_, nullptr, nullptr);
    if (peer >= 0) ::close(peer);
    return peer >= 0;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class StorageAgent : public ::testing::Test {
 protected:
  StorageAgent() {
    dir_.write("machine/drive_c/.keep", "");
    dir_.write("cwd/.keep", "");
    env_ = db_.agent_env();
    env_["QUILMOR_MACHINE"] = dir_.str() + "/machine";
  }
  AgentRun run() {
    AgentRun r = testing::run_agent_process({}, env_, dir_.str() + "/cwd");
    runs_.push_back(r);
    return r;
  }
  std::size_t cache_files() const {
    const auto folder =
        dir_.path() / "machine/drive_c/ProgramData/Quilmor/cache";
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder),
                      std::filesystem::directory_iterator()));
  }
  std::string count(const std::string& table) {
    return db_.sql().scalar("SELECT COUNT(*) FROM " + table).value();
  }
  std::string connecting(const std::string& port) const {
    return "\n\n[*] Conectando a MariaDB (127.0.0.1:" + port + ")...\n";
  }

  TestDatabase db_;
  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::vector<AgentRun> runs_;
};

TEST_F(StorageAgent, StoredRunsPrintTheSuccessLineAndLeaveNoCacheFile) {
  for (const char* snapshots : {"1", "2"}) {
    const AgentRun r = run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(
        r.out.ends_with(connecting(env_["DB_PORT"]) + kStored + kFinalBanner))
        << r.out;
    EXPECT_EQ(count("auditorias_snapshot"), snapshots);
  }
  EXPECT_EQ(count("equipos"), "1");
  EXPECT_EQ(cache_files(), 0u);
}

TEST_F(StorageAgent, IncompleteSettingsNeverConnect) {
  Listener listener;
  env_["DB_PORT"] = std::to_string(listener.port());
  env_.erase("DB_PASSWORD");
  const AgentRun r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "[!] Configuración incompleta: falta DB_PASSWORD. Guardando en "
            "caché local...\n");
  EXPECT_EQ(r.out.find("Conectando"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(kFinalBanner));
  EXPECT_FALSE(listener.contacted());
  EXPECT_EQ(cache_files(), 1u);
}

TEST_F(StorageAgent, UnreachableServerOrRefusedLoginGoesOffline) {
  struct Case {
    const char* what;
    std::string key;
    std::string value;
    std::string client_text;  // a fragment of the client's error
  };
  const Case cases[] = {
      {"wrong password", "DB_PASSWORD", "not-the-password",
       "Access denied for user '" + db_.name() + "'"},
      {"nothing listening", "DB_PORT", "1",
       "Can't connect to server on "
       "'127.0.0.1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = env_;
    env_[c.key] = c.value;
    const AgentRun r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.starts_with("[!] No se pudo conectar a MariaDB: "))
        << r.err;
    EXPECT_NE(r.err.find(c.client_text), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(". Modo Offline activado.\n")) << r.err;
    EXPECT_NE(r.out.find(connecting(env_["DB_PORT"]) +
                         "[+] Telemetría guardada en caché local: "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with(kFinalBanner));
    env_ = saved;
  }
  EXPECT_EQ(cache_files(), 2u);
  EXPECT_EQ(count("equipos"), "0");
}

TEST_F(StorageAgent, FailingStatementKeepsEarlierRowsAndCachesTheReport) {
  db_.sql().run("DROP TABLE higiene_disco");
  const AgentRun r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "[X] Error al insertar datos en MariaDB: Table '" +
                       db_.name() + ".higiene_disco' doesn't exist\n");
  EXPECT_NE(r.out.find(connecting(env_["DB_PORT"]) +
                       "[+] Telemetría guardada en caché local: "),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(kFinalBanner));
  EXPECT_EQ(cache_files(), 1u);
  EXPECT_EQ(count("auditorias_snapshot"), "1");
  EXPECT_EQ(count("memorias_global"), "1");
  EXPECT_EQ(count("seguridad_endpoint"), "0");
  EXPECT_EQ(count("software_office_licencia"), "0");
}

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(StorageAgent, NoSecretInAnythingARunLeaves) {
  const std::string recovery_key =
      "111111-222222-333333-444444-555555-666666-777777-888888";
  run();  // the machine and a first security row, without a key
  // Give that row a key in custody, as an earlier scan would have.
  db_.sql().run(
      "UPDATE seguridad_endpoint SET bitlocker_protector_id = '{PROT-1}', "
      "bitlocker_has_recovery_key = 1, bitlocker_clave_recuperacion_cifrada = "
      "HEX(AES_ENCRYPT('" +
      recovery_key + "', '" + db_.custody_key() + "'))");
  const AgentRun carried = run();
  EXPECT_NE(carried.out.find(
                "[*] BitLocker: Clave no detectada en este escaneo; "
                "preservando clave de rescate histórica custodiada en BD "
                "({PROT-1})\n" +
                kStored),
            std::string::npos)
      << carried.out;
  EXPECT_EQ(db_.sql().scalar(
                "SELECT CAST(AES_DECRYPT(UNHEX("
                "bitlocker_clave_recuperacion_cifrada), '" +
                db_.custody_key() +
                "') AS CHAR) FROM seguridad_endpoint ORDER BY id DESC LIMIT 1"),
            recovery_key);
  // A run that fails after the key was resolved writes the cache file.
  db_.sql().run("DROP TABLE software_office_licencia");
  const AgentRun failed = run();
  EXPECT_NE(failed.err.find("software_office_licencia"), std::string::npos);
  ASSERT_EQ(cache_files(), 1u);

  // The run log is among the files searched below.
  ASSERT_TRUE(std::filesystem::exists(
      dir_.path() / "machine/drive_c/ProgramData/Quilmor/logs/agent.log"));
  std::string everything;
  for (const AgentRun& r : runs_) everything += r.out + r.err;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file()) {
      everything += read_all(entry.path());
    }
  }
  everything += db_.sql().dump_all_tables();
  for (const std::string& secret :
       {db_.password(), db_.custody_key(), recovery_key}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(everything.find("{PROT-1}"), std::string::npos);
}

}  // namespace
}  // namespace quilmor
