// The built agent run as a process against the real server: the database
// stage's outcomes as a user sees them, and no secret in anything a run
// leaves behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <regex>
#include <sstream>

#include "storage_db/db_pool.h"
#include "support/agent_process.h"
#include "support/loopback_listener.h"
#include "support/console_text.h"
#include "support/mariadb_server.h"
#include "support/mariadb_trickle.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

using testing::AgentRun;
using testing::TempDir;
using testing::TestDatabase;
using namespace testing::console_text;

using Listener = testing::LoopbackListener;

// Only a guard against a run that hangs (the trickling runs below set
// every limit to 2 s).
constexpr std::chrono::seconds kHangGuard{60};

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The document without white space outside strings, as the payload holds
// it.
std::string compact(const std::string& json) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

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
  std::filesystem::path cache_folder() const {
    return dir_.path() / "machine/drive_c/ProgramData/Quilmor/cache";
  }
  // The files in the cache folder itself, or in one of its sub-folders.
  std::vector<std::filesystem::path> cache_paths(
      const std::string& sub_folder = "") const {
    std::vector<std::filesystem::path> found;
    const auto folder = cache_folder() / sub_folder;
    if (!std::filesystem::exists(folder)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file()) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::size_t cache_files() const { return cache_paths().size(); }
  // The memory the next run measures, for alerts that compare runs.
  void memory_total(std::uint64_t bytes) {
    dir_.write("machine/machine.json",
               "{\"memory\": {\"total_phys\": " + std::to_string(bytes) +
                   ", \"avail_phys\": 1024}}");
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

// A refused login goes offline after one attempt; a port where nothing
// listens may come up, and is tried in three rounds first: one console
// line for each round tried again, one log line for each attempt.
TEST_F(StorageAgent, UnreachableServerOrRefusedLoginGoesOffline) {
  struct Case {
    const char* what;
    std::string key;
    std::string value;
    std::string client_text;  // a fragment of the client's error
    int rounds;
  };
  const Case cases[] = {
      {"wrong password", "DB_PASSWORD", "not-the-password",
       "Access denied for user '" + db_.name() + "'", 1},
      {"nothing listening", "DB_PORT", "1",
       "Can't connect to server on "
       "'127.0.0.1'",
       3},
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
    std::string retried;
    for (int round = 1; round < c.rounds; ++round) {
      const std::string prefix = "[!] No se pudo conectar a MariaDB (ronda " +
                                 std::to_string(round) + " de 3): ";
      const auto at = r.out.find(prefix);
      ASSERT_NE(at, std::string::npos) << r.out;
      retried += r.out.substr(at, r.out.find('\n', at) + 1 - at);
    }
    EXPECT_NE(r.out.find(connecting(env_["DB_PORT"]) + retried +
                         "[+] Telemetría guardada en caché local: "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with(kFinalBanner));
    std::ifstream log_file(
        dir_.path() / "machine/drive_c/ProgramData/Quilmor/logs/agent.log");
    std::stringstream log;
    log << log_file.rdbuf();
    const std::string text = log.str();
    for (int round = 1; round <= c.rounds; ++round) {
      EXPECT_NE(text.find(" log [!] MariaDB: ronda " + std::to_string(round) +
                          " de 3, 127.0.0.1:" + env_["DB_PORT"] + ": "),
                std::string::npos)
          << text;
    }
    EXPECT_EQ(text.find("ronda " + std::to_string(c.rounds + 1)),
              std::string::npos);
    env_ = saved;
  }
  EXPECT_EQ(cache_files(), 2u);
  EXPECT_EQ(count("equipos"), "0");
}

// A server that accepts the connection and then never says a word: the
// client's time-outs send the run down the offline path.
TEST_F(StorageAgent, AServerThatNeverAnswersGoesOfflineAtTheLimit) {
  Listener silent;
  env_["DB_PORT"] = std::to_string(silent.port());
  env_["QUILMOR_WAIT_LIMIT_SECONDS"] = "1";
  const AgentRun r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("[!] No se pudo conectar a MariaDB: "))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(". Modo Offline activado.\n")) << r.err;
  EXPECT_TRUE(r.out.ends_with(kFinalBanner));
  EXPECT_EQ(cache_files(), 1u);
  EXPECT_TRUE(silent.contacted());
}

// Servers that answer a byte at a time, each byte far within the client's
// time-out for one read: the login, or past it a statement, ends at its
// limit and the report goes to the cache as on any failure.
TEST_F(StorageAgent, ALoginThatTricklesGoesOfflineAtTheLimit) {
  testing::TricklingListener trickling;
  env_["DB_PORT"] = std::to_string(trickling.port());
  env_["QUILMOR_WAIT_LIMIT_SECONDS"] = "2";
  AgentRun r;
  testing::ends_within(kHangGuard, [&] { r = run(); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "[!] No se pudo conectar a MariaDB: el inicio de sesión no "
            "terminó dentro del tiempo límite (2 s). Modo Offline "
            "activado.\n");
  EXPECT_TRUE(r.out.ends_with(kFinalBanner));
  EXPECT_EQ(cache_files(), 1u);
}

TEST_F(StorageAgent, AStatementThatTricklesIsCachedAtTheLimit) {
  testing::TricklingProxy proxy(testing::MariaDbServer::get().port);
  // What the server sends for one login; the agent's login is the same
  // (client, options, account, database), so the answers to its
  // statements are the first to trickle.
  std::uint64_t login_bytes = 0;
  {
    DbSettings settings = db_.settings();
    settings.port = proxy.port();
    auto pool = open_db_pool(settings, testing::host_sockets());
    ASSERT_TRUE(pool.ok()) << pool.error().message;
    login_bytes = proxy.server_bytes();
  }
  proxy.trickle_after(login_bytes);
  env_["DB_PORT"] = std::to_string(proxy.port());
  env_["QUILMOR_WAIT_LIMIT_SECONDS"] = "2";
  AgentRun r;
  testing::ends_within(kHangGuard, [&] { r = run(); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "[X] Error al insertar datos en MariaDB: la sentencia no terminó "
            "dentro del tiempo límite (2 s)\n");
  EXPECT_NE(r.out.find("[+] Telemetría guardada en caché local: "),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(kFinalBanner));
  EXPECT_EQ(cache_files(), 1u);
  EXPECT_EQ(count("auditorias_snapshot"), "0");
}

TEST_F(StorageAgent, FailingStatementStoresNothingAndCachesTheReport) {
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
  // The machine row and the detail rows written before the failure went
  // with the rest of the run.
  for (const char* table : {"equipos", "auditorias_snapshot", "memorias_global",
                            "seguridad_endpoint", "software_office_licencia"}) {
    EXPECT_EQ(count(table), "0") << table;
  }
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

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST_F(StorageAgent, OfflineRunsAreSentInCaptureOrderByTheNextOnlineRun) {
  const std::string online_port = env_["DB_PORT"];
  env_["DB_PORT"] = "1";  // nothing listens there
  // 8, 16 and 8 GB: only the third run, compared with the second, lost
  // memory. Sent in any other order, the alert would not be the same.
  for (const std::uint64_t total : {8 * kGiB, 16 * kGiB, 8 * kGiB}) {
    memory_total(total);
    ASSERT_EQ(run().status, 0);
  }
  const auto cached = cache_paths();
  ASSERT_EQ(cached.size(), 3u);
  std::vector<std::string> documents;
  for (const auto& file : cached) documents.push_back(read_all(file));
  // Names sort by seconds and then number only while the numbers stay
  // below 10, which three runs do.
  env_["DB_PORT"] = online_port;
  const AgentRun online = run();
  ASSERT_EQ(online.status, 0);
  EXPECT_EQ(online.err, "");
  EXPECT_NE(online.out.find(connecting(online_port) +
                            "[+] Caché local: 3 informe(s) pendiente(s) "
                            "enviado(s) a la base de datos.\n" +
                            kStored),
            std::string::npos)
      << online.out;

  const auto rows =
      db_.sql().rows("SELECT raw_payload FROM auditorias_snapshot ORDER BY id");
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(rows[i][0].value_or(""), compact(documents[i])) << i;
  }
  EXPECT_EQ(db_.sql().scalar("SELECT GROUP_CONCAT(tipo_alerta) FROM "
                             "alertas_infraestructura WHERE tipo_alerta = "
                             "'REDUCCION_MEMORIA_TOTAL'"),
            "REDUCCION_MEMORIA_TOTAL");
  EXPECT_NE(db_.sql()
                .scalar("SELECT descripcion FROM alertas_infraestructura "
                        "WHERE tipo_alerta = 'REDUCCION_MEMORIA_TOTAL'")
                .value_or("")
                .find("16"),
            std::string::npos);
  EXPECT_EQ(cache_files(), 0u);
  EXPECT_EQ(cache_paths("sent").size(), 3u);
  EXPECT_EQ(cache_paths("sending").size(), 0u);

  // Sent files are kept but never sent again.
  ASSERT_EQ(run().status, 0);
  EXPECT_EQ(count("auditorias_snapshot"), "5");
  EXPECT_EQ(runs_.back().out.find("Caché local"), std::string::npos);
}

TEST_F(StorageAgent, ACorruptCacheFileIsSetAsideAndTheOthersStillGo) {
  env_["DB_PORT"] = "1";
  ASSERT_EQ(run().status, 0);
  env_ = db_.agent_env();
  env_["QUILMOR_MACHINE"] = dir_.str() + "/machine";
  const std::string good = read_all(cache_paths().at(0));
  // Older than the good one, so it is met first.
  dir_.write("machine/drive_c/ProgramData/Quilmor/cache/audit_1000.json",
             good.substr(0, good.size() / 2));
  dir_.write("machine/drive_c/ProgramData/Quilmor/cache/notes.txt", "keep");
  const AgentRun r = run();
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(
      r.err.starts_with("[!] Caché local: audit_1000.json no es un "
                        "informe válido ("))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.out.find("[+] Caché local: 1 informe(s) pendiente(s) "
                       "enviado(s) a la base de datos.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count("auditorias_snapshot"), "2");
  ASSERT_EQ(cache_paths("rejected").size(), 1u);
  EXPECT_EQ(cache_paths("rejected")[0].filename(), "audit_1000.json");
  EXPECT_EQ(cache_paths("sent").size(), 1u);
  // What is not a cache file is left alone.
  ASSERT_EQ(cache_paths().size(), 1u);
  EXPECT_EQ(cache_paths()[0].filename(), "notes.txt");
}

TEST_F(StorageAgent, AFailedSendKeepsTheRestQueuedAndTheRunStillCaches) {
  env_["DB_PORT"] = "1";
  ASSERT_EQ(run().status, 0);
  ASSERT_EQ(run().status, 0);
  env_ = db_.agent_env();
  env_["QUILMOR_MACHINE"] = dir_.str() + "/machine";
  db_.sql().run("REVOKE INSERT ON `" + db_.name() + "`.* FROM '" + db_.name() +
                "'@'127.0.0.1'");
  const AgentRun r = run();
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("[X] Error al enviar la caché local audit_"))
      << r.err;
  EXPECT_NE(r.err.find("[X] Error al insertar datos en MariaDB: "),
            std::string::npos);
  EXPECT_NE(r.out.find("[+] Caché local: 0 informe(s)"), std::string::npos);
  EXPECT_EQ(cache_files(), 3u);  // two queued again, one new
  EXPECT_EQ(cache_paths("sending").size(), 0u);
  EXPECT_EQ(count("equipos"), "0");
}

TEST_F(StorageAgent, AClaimLeftByARunThatEndedWhileSendingGoesBackLater) {
  env_["DB_PORT"] = "1";
  ASSERT_EQ(run().status, 0);
  ASSERT_EQ(run().status, 0);
  env_ = db_.agent_env();
  env_["QUILMOR_MACHINE"] = dir_.str() + "/machine";
  const auto cached = cache_paths();
  ASSERT_EQ(cached.size(), 2u);
  const auto sending = cache_folder() / "sending";
  std::filesystem::create_directories(sending);
  // Claimed long ago by a run that never finished, and claimed just now
  // (its clock a little ahead) by a run still sending it.
  std::filesystem::rename(cached[0],
                          sending / ("1000-" + cached[0].filename().string()));
  std::filesystem::rename(
      cached[1], sending / ("99999999999-" + cached[1].filename().string()));
  const AgentRun r = run();
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[+] Caché local: 1 informe(s) pendiente(s) "
                       "enviado(s) a la base de datos.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count("auditorias_snapshot"), "2");
  ASSERT_EQ(cache_paths("sent").size(), 1u);
  EXPECT_EQ(cache_paths("sent")[0].filename(), cached[0].filename());
  ASSERT_EQ(cache_paths("sending").size(), 1u);
}

TEST_F(StorageAgent, CacheSendZeroLeavesTheCacheAlone) {
  env_["DB_PORT"] = "1";
  ASSERT_EQ(run().status, 0);
  env_ = db_.agent_env();
  env_["QUILMOR_MACHINE"] = dir_.str() + "/machine";
  env_["CACHE_SEND"] = "0";
  const AgentRun r = run();
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Caché local"), std::string::npos);
  EXPECT_EQ(count("auditorias_snapshot"), "1");
  EXPECT_EQ(cache_files(), 1u);
}

TEST_F(StorageAgent, AReportAlreadyStoredIsNotStoredAgain) {
  ASSERT_EQ(run().status, 0);
  // The report of that run, as if its commit had reached the server but
  // the answer had not reached the agent, which then cached it.
  const std::string payload =
      db_.sql().scalar("SELECT raw_payload FROM auditorias_snapshot").value();
  dir_.write("machine/drive_c/ProgramData/Quilmor/cache/audit_1000.json",
             payload);
  const AgentRun r = run();
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[+] Caché local: 0 informe(s) pendiente(s) "
                       "enviado(s) a la base de datos, 1 ya guardado(s).\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count("auditorias_snapshot"), "2");  // the first and this run's
  EXPECT_EQ(cache_paths("sent").size(), 1u);
}

TEST_F(StorageAgent, TwoAgentsSendingOneCacheStoreEachReportOnce) {
  env_["DB_PORT"] = "1";
  for (int i = 0; i < 6; ++i) ASSERT_EQ(run().status, 0);
  ASSERT_EQ(cache_files(), 6u);
  env_ = db_.agent_env();
  env_["QUILMOR_MACHINE"] = dir_.str() + "/machine";
  // The same machine folder: both runs see the same cache folder.
  auto first = std::async(std::launch::async, [this] {
    return testing::run_agent_process({}, env_, dir_.str() + "/cwd");
  });
  auto second = std::async(std::launch::async, [this] {
    return testing::run_agent_process({}, env_, dir_.str() + "/cwd");
  });
  const AgentRun a = first.get();
  const AgentRun b = second.get();
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0);
  // Six cached reports and the two runs' own: each stored once, or (when
  // the two first inserts of this new machine collide and one run's
  // transaction fails) still in the cache for the next run; never twice,
  // never lost.
  const std::string stored = count("auditorias_snapshot");
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(DISTINCT raw_payload) FROM "
                             "auditorias_snapshot"),
            stored);
  EXPECT_EQ(std::stoul(stored) + cache_files(), 8u) << a.err << b.err;
}

TEST_F(StorageAgent, AReportKeptNowhereEndsWithItsOwnStatus) {
  env_["DB_PORT"] = "1";
  // The agent's folder's place is taken by a link, which it neither
  // follows nor moves aside.
  dir_.write("machine/drive_c/elsewhere/.keep", "");
  dir_.write("machine/drive_c/ProgramData/.keep", "");
  std::filesystem::create_directory_symlink(
      dir_.path() / "machine/drive_c/elsewhere",
      dir_.path() / "machine/drive_c/ProgramData/Quilmor");
  const AgentRun r = run();
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("[X] Error guardando caché local: "), std::string::npos);
  EXPECT_TRUE(r.err.ends_with(
      "[X] El informe de esta ejecución no se ha guardado: ni la base de "
      "datos ni la caché local lo han aceptado.\n"))
      << r.err;
  // No success banner after a report lost.
  EXPECT_EQ(r.out.find("COMPLETADA CON ÉXITO"), std::string::npos) << r.out;
}

// A named pipe in the cache would hold the sending for ever, and the run's
// own report would be neither stored nor cached; a link would store
// another machine's report as if this PC had cached it. Neither is read:
// each is named, left in place, and the run stores its own report.
TEST_F(StorageAgent, APipeOrALinkInTheCacheIsNeverRead) {
  // Another machine's report, as this agent would have cached it.
  env_["DB_PORT"] = "1";
  env_["COMPUTERNAME"] = "OTRO-PC";
  dir_.write("machine/wmi/ROOT/CIMV2/Win32_ComputerSystemProduct.json",
             R"([{"UUID": "OTHER-MACHINE-UUID"}])");
  ASSERT_EQ(run().status, 0);
  const auto other = cache_paths();
  ASSERT_EQ(other.size(), 1u);
  std::filesystem::create_directories(dir_.path() / "elsewhere");
  std::filesystem::rename(other[0], dir_.path() / "elsewhere/report.json");
  std::filesystem::remove_all(dir_.path() / "machine/wmi");
  env_ = db_.agent_env();
  env_["QUILMOR_MACHINE"] = dir_.str() + "/machine";

  ASSERT_EQ(::mkfifo((cache_folder() / "audit_5.json").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir_.path() / "elsewhere/report.json",
                                  cache_folder() / "audit_6.json");
  const AgentRun r = testing::run_agent_process(
      {}, env_, dir_.str() + "/cwd", testing::kHangGuardSeconds);
  ASSERT_FALSE(r.killed) << "the run waited on the pipe";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "[!] Caché local: no se pudo leer audit_5.json (a named pipe, not "
            "a regular file); queda en la cola para la próxima ejecución.\n"
            "[!] Caché local: audit_6.json es un enlace, no un archivo; se "
            "deja sin leer.\n");
  EXPECT_TRUE(r.out.ends_with(
      "[+] Caché local: 0 informe(s) pendiente(s) enviado(s) a la base de "
      "datos.\n" +
      kStored + kFinalBanner))
      << r.out;
  EXPECT_EQ(count("equipos"), "1");
  EXPECT_EQ(db_.sql().scalar("SELECT uuid FROM equipos"), "UNKNOWN-UUID");
  EXPECT_EQ(std::filesystem::symlink_status(cache_folder() / "audit_5.json")
                .type(),
            std::filesystem::file_type::fifo);
  EXPECT_TRUE(std::filesystem::is_symlink(cache_folder() / "audit_6.json"));
}

}  // namespace
}  // namespace quilmor
