#include "cluster/galera_cluster.h"

#include <mysql.h>

#include <mutex>
#include <stdexcept>

#include "support/mariadb_server.h"

namespace quilmor::testing {
namespace {

GaleraCluster start_cluster() {
  const std::string dir = QUILMOR_GALERA_DIR;
  auto env = start_state_script("galera", "QUILMOR_GALERA_DIR", dir);
  GaleraCluster cluster;
  for (int n = 1; n <= 3; ++n) {
    const std::string i = std::to_string(n);
    cluster.nodes[n - 1].socket = env["QUILMOR_GALERA_SOCKET_" + i];
    cluster.nodes[n - 1].port =
        static_cast<std::uint16_t>(std::stoi(env["QUILMOR_GALERA_PORT_" + i]));
  }
  cluster.admin = env["QUILMOR_GALERA_ADMIN"];
  cluster.agent_env = read_env_file(dir + "/agent.env");
  return cluster;
}

[[noreturn]] void fail(MYSQL* mysql, const std::string& what) {
  throw std::runtime_error(what + ": " + mysql_error(mysql));
}

}  // namespace

const GaleraCluster& GaleraCluster::get() {
  static std::once_flag once;
  static GaleraCluster cluster;
  std::call_once(once, [] { cluster = start_cluster(); });
  return cluster;
}

NodeSql::NodeSql(int node) {
  const GaleraCluster& cluster = GaleraCluster::get();
  mysql_ = mysql_init(nullptr);
  mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (mysql_real_connect(mysql_, nullptr, cluster.admin.c_str(), nullptr,
                         cluster.agent_env.at("DB_NAME").c_str(), 0,
                         cluster.node(node).socket.c_str(), 0) == nullptr) {
    const std::string error = mysql_error(mysql_);
    mysql_close(mysql_);
    throw std::runtime_error("admin login failed: " + error);
  }
  run("SET SESSION wsrep_sync_wait = 1");
}

NodeSql::~NodeSql() { mysql_close(mysql_); }

void NodeSql::run(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size())) fail(mysql_, sql);
  if (MYSQL_RES* result = mysql_store_result(mysql_)) mysql_free_result(result);
}

std::optional<std::string> NodeSql::scalar(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size())) fail(mysql_, sql);
  MYSQL_RES* result = mysql_store_result(mysql_);
  if (result == nullptr) fail(mysql_, sql);
  std::optional<std::string> value;
  if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0]) {
    value = std::string(row[0], mysql_fetch_lengths(result)[0]);
  }
  mysql_free_result(result);
  return value;
}

}  // namespace quilmor::testing
