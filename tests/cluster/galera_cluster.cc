#include "cluster/galera_cluster.h"

#include <mutex>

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

}  // namespace

const GaleraCluster& GaleraCluster::get() {
  static std::once_flag once;
  static GaleraCluster cluster;
  std::call_once(once, [] { cluster = start_cluster(); });
  return cluster;
}

NodeSql::NodeSql(int node)
    : AdminSql(GaleraCluster::get().node(node).socket,
               GaleraCluster::get().admin,
               GaleraCluster::get().agent_env.at("DB_NAME")) {
  run("SET SESSION wsrep_sync_wait = 1");
}

}  // namespace quilmor::testing
