/*
 * Starts the shared cluster through the galera state script and copies each node's socket and
 * port, the admin name and the agent's account file into one static record. NodeSql reads that
 * record to open an administrator session on the chosen node.
 */
#include "cluster/galera_cluster.h"

namespace quilmor::testing {

const GaleraCluster& GaleraCluster::get() {
  // Started by the first caller; one that throws leaves it to the next.
  static const GaleraCluster cluster = [] {
    auto env =
        start_state_script("galera", "QUILMOR_GALERA_DIR", QUILMOR_GALERA_DIR);
    GaleraCluster started;
    // Node numbers 1 to 3 fill slots 0 to 2, which is the mapping node(n) reads back.
    for (int n = 1; n <= 3; ++n) {
      const std::string i = std::to_string(n);
      started.nodes[n - 1].socket = env["QUILMOR_GALERA_SOCKET_" + i];
      started.nodes[n - 1].port = env_port(env, "QUILMOR_GALERA_PORT_" + i);
    }
    started.admin = env["QUILMOR_GALERA_ADMIN"];
    started.agent_env =
        read_env_file(std::string(QUILMOR_GALERA_DIR) + "/agent.env");
    return started;
  }();
  return cluster;
}

NodeSql::NodeSql(int node)
    : NodeSql(node, GaleraCluster::get().agent_env.at("DB_NAME")) {}

NodeSql::NodeSql(int node, const std::string& database)
    : AdminSql(GaleraCluster::get().node(node).socket,
               GaleraCluster::get().admin, database) {
  // Set once per session in the constructor, so even the first query through a NodeSql waits for
  // the cluster.
  run("SET SESSION wsrep_sync_wait = 1");
}

}  // namespace quilmor::testing
