// The cluster's own traffic in TLS: the group port of a node answers a TLS
// handshake with a certificate of the cluster's CA, and a node that lost its
// state joins again by a full copy sent through stunnel, the rows written
// while it was away included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cluster/galera_cluster.h"
#include "support/shell_run.h"

namespace quilmor {
namespace {

using testing::GaleraCluster;
using testing::NodeSql;
using testing::run_shell;
using testing::shell_quote;

const std::string kState = QUILMOR_GALERA_DIR;

std::string galera(const std::string& args) {
  return "QUILMOR_GALERA_DIR=" + shell_quote(kState) + " " +
         shell_quote(std::string(QUILMOR_SOURCE_DIR) + "/scripts/galera") +
         " " + args + " 2>&1";
}

std::string node_log(int node) {
  return kState + "/node" + std::to_string(node) + "/mariadbd.log";
}

std::uintmax_t size_of(const std::string& file) {
  return std::filesystem::file_size(file);
}

// What the file gained past `from`.
std::string tail_from(const std::string& file, std::uintmax_t from) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The group (replication) port of node N: the second of its four ports.
std::string group_port(int node) {
  std::ifstream in(kState + "/ports");
  std::string port;
  for (int i = 0; i < (node - 1) * 4 + 2; ++i) in >> port;
  return port;
}

TEST(ClusterTls, GroupTrafficAndAFullCopyGoInTls) {
  GaleraCluster::get();
  NodeSql one(1);
  EXPECT_NE(one.scalar("SELECT @@wsrep_provider_options")
                .value_or("")
                .find("socket.ssl = YES"),
            std::string::npos);
  // The group port speaks TLS with a certificate of the cluster's CA, to a
  // peer that shows one too (a node asks for it).
  const std::string tls = kState + "/tls/";
  const testing::ShellRun handshake = run_shell(
      "openssl s_client -brief -verify_return_error -connect 127.0.0.1:" +
      group_port(1) + " -CAfile " + shell_quote(tls + "ca.pem") + " -cert " +
      shell_quote(tls + "server-cert.pem") + " -key " +
      shell_quote(tls + "server-key.pem") + " </dev/null 2>&1");
  EXPECT_EQ(handshake.status, 0) << handshake.out;
  EXPECT_NE(handshake.out.find("Verification: OK"), std::string::npos)
      << handshake.out;

  // Node 3 goes down and forgets its state; a row is written meanwhile.
  ASSERT_EQ(run_shell(galera("kill 3")).status, 0);
  std::filesystem::remove(kState + "/node3/data/grastate.dat");
  one.run(
      "CREATE TABLE IF NOT EXISTS copia_tls (marca VARCHAR(40) PRIMARY KEY); "
      "DELETE FROM copia_tls; INSERT INTO copia_tls VALUES ('escrita-sin-3')");
  std::uintmax_t before[4];
  for (int n = 1; n <= 3; ++n) before[n] = size_of(node_log(n));

  const testing::ShellRun started = run_shell(galera("start"));
  ASSERT_EQ(started.status, 0) << started.out;
  const std::string joiner = tail_from(node_log(3), before[3]);
  EXPECT_NE(joiner.find("Using stunnel for SSL encryption"), std::string::npos)
      << joiner;
  EXPECT_NE(joiner.find("rsync SST completed on joiner"), std::string::npos)
      << joiner;
  const std::string donors =
      tail_from(node_log(1), before[1]) + tail_from(node_log(2), before[2]);
  EXPECT_NE(donors.find("Using stunnel for SSL encryption"), std::string::npos);
  EXPECT_NE(donors.find("rsync SST completed on donor"), std::string::npos);

  NodeSql three(3);
  EXPECT_EQ(three.scalar("SELECT marca FROM copia_tls"), "escrita-sin-3");
  one.run("DROP TABLE copia_tls");
}

}  // namespace
}  // namespace quilmor
