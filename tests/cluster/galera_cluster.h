// The private three-node Galera cluster of the cluster tests
// (scripts/galera). Nothing here mocks a node: when the cluster cannot be
// started the fixture throws and the test fails.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/mariadb_server.h"

namespace quilmor::testing {

struct GaleraNode {
  std::string socket;
  std::uint16_t port = 0;
};

struct GaleraCluster {
  GaleraNode nodes[3];
  std::string admin;  // authenticated by the system over each socket
  // DB_HOST .. DB_NAME of the agent's account (DB_HOST lists every node).
  std::map<std::string, std::string> agent_env;
  const GaleraNode& node(int n) const { return nodes[n - 1]; }
  // Starts the cluster on first use in this process (or finds it running).
  static const GaleraCluster& get();
};

// The administrator on one node, in the agent's database (or in
// `database`, none when empty). Every read waits until the node has
// applied what the cluster committed before it, so a row committed on
// another node is seen at once.
class NodeSql : public AdminSql {
 public:
  explicit NodeSql(int node);
  NodeSql(int node, const std::string& database);
};

}  // namespace quilmor::testing
