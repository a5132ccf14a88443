// The built agent against a real three-node Galera cluster: writes on one
// node are on every node, a host list passes over hosts that do not log in,
// and one new machine reporting through two nodes at once is one machine
// with no report lost.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <memory>
#include <thread>

#include "cluster/galera_cluster.h"
#include "storage_db/db_connection.h"
#include "storage_db/db_pool.h"
#include "storage_db/persist_audit.h"
#include "support/capture_console.h"
#include "support/mariadb_report_fixture.h"
#include "support/agent_process.h"
#include "support/console_text.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

using testing::closed_port;

using testing::AgentRun;
using testing::GaleraCluster;
using testing::NodeSql;
using testing::TempDir;
using testing::console_text::kStored;

const std::string kCached = "[+] Telemetría guardada en caché local: ";

std::string new_uuid() {
  static int counter = 0;
  char text[64];
  std::snprintf(text, sizeof text, "4C4C4544-C1A5-%04X-%04X-%012llX",
                static_cast<unsigned>(::getpid() & 0xFFFF), counter++,
                static_cast<unsigned long long>(::time(nullptr)));
  return text;
}

std::string node_host(int n) {
  return "127.0.0.1:" + std::to_string(GaleraCluster::get().node(n).port);
}

// One simulated PC with its own hardware UUID and its own cache.
class Machine {
 public:
  explicit Machine(const std::string& uuid) {
    dir_.write("cwd/.keep", "");
    dir_.write("machine/drive_c/.keep", "");
    dir_.write("machine/wmi/ROOT/CIMV2/Win32_ComputerSystemProduct.json",
               "[{\"UUID\": \"" + uuid + "\"}]");
  }
  // The agent with the cluster's account and `db` over it.
  AgentRun run(const std::map<std::string, std::string>& db) const {
    auto env = GaleraCluster::get().agent_env;
    env["DB_CUSTODY_KEY"] = "cluster-custody-key";
    env["QUILMOR_MACHINE"] = dir_.str() + "/machine";
    for (const auto& [key, value] : db) env[key] = value;
    return testing::run_agent_process({}, env, dir_.str() + "/cwd");
  }
  // The run log the runs left.
  std::string log() const {
    std::ifstream in(dir_.path() /
                     "machine/drive_c/ProgramData/Quilmor/logs/agent.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::size_t cached() const {
    const auto folder =
        dir_.path() / "machine/drive_c/ProgramData/Quilmor/cache";
    if (!std::filesystem::exists(folder)) return 0;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      files += entry.is_regular_file() ? 1 : 0;
    }
    return files;
  }

 private:
  TempDir dir_;
};

std::string machines_on(int node, const std::string& uuid) {
  return NodeSql(node)
      .scalar("SELECT COUNT(*) FROM equipos WHERE uuid = '" + uuid + "'")
      .value();
}

std::string snapshots_on(int node, const std::string& uuid) {
  return NodeSql(node)
      .scalar(
          "SELECT COUNT(*) FROM auditorias_snapshot s JOIN equipos e "
          "ON e.id = s.equipo_id WHERE e.uuid = '" +
          uuid + "'")
      .value();
}

class ClusterAgent : public ::testing::Test {
 protected:
  ClusterAgent() { (void)GaleraCluster::get(); }
};

TEST_F(ClusterAgent, AReportStoredThroughNodeTwoIsOnEveryNode) {
  const std::string uuid = new_uuid();
  const Machine pc(uuid);
  // One host, as a single server is named.
  const AgentRun r =
      pc.run({{"DB_HOST", "127.0.0.1"},
              {"DB_PORT", std::to_string(GaleraCluster::get().node(2).port)}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(kStored), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("[*] Conectado a "), std::string::npos);
  const std::string payload =
      "SELECT MD5(s.raw_payload) FROM auditorias_snapshot s JOIN equipos e "
      "ON e.id = s.equipo_id WHERE e.uuid = '" +
      uuid + "'";
  const auto written = NodeSql(2).scalar(payload);
  ASSERT_TRUE(written.has_value());
  for (const int node : {1, 3}) {
    SCOPED_TRACE("node " + std::to_string(node));
    EXPECT_EQ(machines_on(node, uuid), "1");
    EXPECT_EQ(snapshots_on(node, uuid), "1");
    EXPECT_EQ(NodeSql(node).scalar(payload), written);
  }
}

TEST_F(ClusterAgent, AHostListPassesOverHostsThatDoNotLogIn) {
  testing::LoopbackListener silent;  // accepts, never says a word
  // The silent host holds its login for the whole login limit, 30 s: a
  // lower QUILMOR_WAIT_LIMIT_SECONDS would lower the stage's limit of all
  // logins with it and leave nothing for the next host.
  const struct {
    const char* name;
    std::uint16_t port;
    const char* wait_limit;
  } first_hosts[] = {
      {"nothing listens", closed_port(), "3"},
      {"accepts and never answers", silent.port(), "120"},
  };
  for (const auto& first : first_hosts) {
    SCOPED_TRACE(first.name);
    const std::string uuid = new_uuid();
    const Machine pc(uuid);
    const std::string hosts =
        "127.0.0.1:" + std::to_string(first.port) + ", " + node_host(2);
    const std::string port = std::to_string(GaleraCluster::get().node(1).port);
    const AgentRun r =
        pc.run({{"DB_HOST", hosts},
                {"DB_PORT", port},
                {"QUILMOR_WAIT_LIMIT_SECONDS", first.wait_limit}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\n\n[*] Conectando a MariaDB (" + hosts + ":" + port +
                         ")...\n[*] Conectado a " + node_host(2) +
                         " (los anteriores de DB_HOST no respondieron).\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(kStored), std::string::npos);
    EXPECT_EQ(snapshots_on(1, uuid), "1");
    EXPECT_EQ(pc.cached(), 0u);
  }
}

// One node's state, read without waiting for the cluster (a node cut off
// from it cannot wait).
std::string node_status(testing::AdminSql& admin, const std::string& name) {
  const auto rows = admin.rows("SHOW GLOBAL STATUS LIKE '" + name + "'");
  return rows.empty() ? "" : rows[0][1].value_or("");
}

bool wait_for_status(testing::AdminSql& admin, const std::string& name,
                     const std::string& value) {
  for (int i = 0; i < 600; ++i) {
    if (node_status(admin, name) == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A node cut off from the others still lets the agent log in, but refuses
// its statements: the agent finds it not ready and stores through the next
// host. Galera isolates the node (gmcast.isolate) and lets it back after.
TEST_F(ClusterAgent, ANodeCutOffFromTheClusterIsPassedOver) {
  const GaleraCluster& cluster = GaleraCluster::get();
  testing::AdminSql two(cluster.node(2).socket, cluster.admin, "");
  two.run("SET GLOBAL wsrep_provider_options = 'gmcast.isolate = 1'");
  struct Rejoin {
    testing::AdminSql& node;
    ~Rejoin() {
      node.run("SET GLOBAL wsrep_provider_options = 'gmcast.isolate = 0'");
      EXPECT_TRUE(wait_for_status(node, "wsrep_local_state_comment", "Synced"))
          << "node 2 did not rejoin the cluster";
      EXPECT_TRUE(wait_for_status(node, "wsrep_ready", "ON"));
    }
  } rejoin{two};
  ASSERT_TRUE(wait_for_status(two, "wsrep_ready", "OFF"));

  const std::string uuid = new_uuid();
  const Machine pc(uuid);
  const std::string hosts = node_host(2) + "," + node_host(3);
  const AgentRun r = pc.run({{"DB_HOST", hosts}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("[*] Conectado a " + node_host(3) +
                       " (los anteriores de DB_HOST no respondieron).\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(kStored), std::string::npos) << r.out;
  EXPECT_EQ(pc.cached(), 0u);
  EXPECT_EQ(snapshots_on(1, uuid), "1");
  EXPECT_NE(pc.log().find(" log [!] MariaDB: ronda 1 de 3, " + node_host(2) +
                          ": el nodo no"),
            std::string::npos)
      << pc.log();
}

TEST_F(ClusterAgent, EveryHostDownIsTheOfflinePathWithTheLastHostsError) {
  const Machine pc(new_uuid());
  const AgentRun r =
      pc.run({{"DB_HOST", "127.0.0.1:" + std::to_string(closed_port()) +
                              ",quilmor-no-such-host.invalid"}});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("[!] No se pudo conectar a MariaDB: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quilmor-no-such-host.invalid"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(". Modo Offline activado."), std::string::npos);
  EXPECT_NE(r.out.find(kCached), std::string::npos);
  EXPECT_EQ(pc.cached(), 1u);
}

// The UNIQUE key of the machine's UUID holds across nodes: the node that
// certifies second refuses its transaction, which runs once more and then
// finds the machine row, or goes to the cache. Several rounds, since which
// node wins is up to timing.
TEST_F(ClusterAgent, OneNewMachineThroughTwoNodesAtOnceIsOneMachineNoneLost) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string uuid = new_uuid();
    const Machine first(uuid);
    const Machine second(uuid);
    auto a = std::async(std::launch::async, [&] {
      return first.run({{"DB_HOST", node_host(1) + ","}});
    });
    auto b = std::async(std::launch::async, [&] {
      return second.run({{"DB_HOST", node_host(3) + ","}});
    });
    const AgentRun ra = a.get();
    const AgentRun rb = b.get();
    std::size_t stored = 0;
    for (const AgentRun* r : {&ra, &rb}) {
      ASSERT_EQ(r->status, 0) << r->err;
      const bool was_stored = r->out.find(kStored) != std::string::npos;
      EXPECT_TRUE(was_stored || r->out.find(kCached) != std::string::npos)
          << r->out << r->err;
      stored += was_stored ? 1 : 0;
    }
    for (const int node : {1, 2, 3}) {
      EXPECT_EQ(machines_on(node, uuid), "1") << "node " << node;
    }
    EXPECT_EQ(snapshots_on(2, uuid), std::to_string(stored));
    EXPECT_EQ(stored + first.cached() + second.cached(), 2u)
        << ra.err << rb.err;
  }
}

DbSettings node_settings(int node) {
  const auto& env = GaleraCluster::get().agent_env;
  DbSettings settings;
  settings.host = "127.0.0.1";
  settings.port = GaleraCluster::get().node(node).port;
  settings.user = env.at("DB_USER");
  settings.password = env.at("DB_PASSWORD");
  settings.database = env.at("DB_NAME");
  return settings;
}

std::unique_ptr<DbConnection> connect(int node) {
  auto opened =
      DbConnection::open(node_settings(node), testing::host_sockets());
  if (!opened) throw std::runtime_error(opened.error().message);
  return std::move(opened.value());
}

// What the retry of a stored report keys on: the refusal of a transaction
// that another node's committed one overran, and nothing else.
TEST(ClusterConflict, OnlyARefusedTransactionIsAConflict) {
  const std::string uuid = new_uuid();
  const DbParams machine = {{"uuid", db_text(uuid)}};
  const auto one = connect(1);
  const auto two = connect(2);
  ASSERT_TRUE(
      one->execute("INSERT INTO equipos (uuid, hostname, "
                   "dominio_workgroup, marca, modelo, numero_serie) "
                   "VALUES (:uuid, 'A', '', '', '', '')",
                   machine));
  NodeSql(2).run("SELECT 1");  // node 2 has applied the row
  const std::string rename =
      "UPDATE equipos SET hostname = :name WHERE uuid = :uuid";
  ASSERT_TRUE(one->begin_transaction());
  ASSERT_TRUE(one->execute(rename, {{"name", db_text("B")}, machine[0]}));
  ASSERT_TRUE(two->begin_transaction());
  ASSERT_TRUE(two->execute(rename, {{"name", db_text("C")}, machine[0]}));
  ASSERT_TRUE(one->commit());
  const Status refused = two->commit();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(two->last_failure_was_conflict()) << refused.error().message;
  (void)two->rollback();
  EXPECT_EQ(NodeSql(3).scalar("SELECT hostname FROM equipos WHERE uuid = '" +
                              uuid + "'"),
            "B");

  // A duplicate key is a plain failure: running it again cannot help.
  ASSERT_FALSE(
      two->execute("INSERT INTO equipos (uuid, hostname, "
                   "dominio_workgroup, marca, modelo, numero_serie) "
                   "VALUES (:uuid, 'D', '', '', '', '')",
                   machine));
  EXPECT_FALSE(two->last_failure_was_conflict());
}

// A report whose transaction another node's commit overruns is stored by
// the second attempt. Node 2 holds the snapshot inserts of the machine
// back (a locking read of its snapshots), so the report's transaction
// waits there with the machine row updated; node 1 then commits a change
// of that row, which the cluster applies on node 2 by aborting the
// waiting transaction. Node 2's lock ends a moment later.
TEST(ClusterConflict, AReportOverrunByAnotherNodeIsStoredOnTheSecondTry) {
  const std::string uuid = new_uuid();
  NodeSql(1).run(
      "INSERT INTO equipos (uuid, hostname, dominio_workgroup, marca, "
      "modelo, numero_serie) VALUES ('" +
      uuid + "', 'A', '', '', '', '')");
  const std::string id =
      NodeSql(2)
          .scalar("SELECT id FROM equipos WHERE uuid = '" + uuid + "'")
          .value();
  NodeSql holder(2);
  // Gap locks, which READ COMMITTED (the nodes' level) never takes.
  holder.run("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  holder.run("START TRANSACTION");
  holder.run("SELECT id FROM auditorias_snapshot WHERE equipo_id = " + id +
             " FOR UPDATE");

  AuditReport report = testing::quiet_report();
  report.system.uuid = uuid;
  DbSettings settings = node_settings(2);
  settings.custody_key = "cluster-custody-key";
  auto pool = open_db_pool(settings, testing::host_sockets());
  ASSERT_TRUE(pool) << pool.error().message;
  std::optional<Status> stored;
  std::thread agent([&] {
    testing::CaptureConsole console;
    stored = persist_audit(*pool.value(), report, Custody(settings.custody_key),
                           console);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  NodeSql(1).run("UPDATE equipos SET hostname = 'B' WHERE uuid = '" + uuid +
                 "'");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  holder.run("ROLLBACK");
  agent.join();
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(*stored) << stored->error().message;
  EXPECT_EQ(snapshots_on(3, uuid), "1");
}

}  // namespace
}  // namespace quilmor
