// The private MariaDB server of the database tests (scripts/mariadb), and
// fresh databases on it. Nothing here mocks the server: when it cannot be
// started the fixture throws and the test fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_port.h"
#include "storage_db/db_settings.h"

struct st_mysql;

namespace quilmor::testing {

struct MariaDbServer {
  std::string socket;
  std::uint16_t port = 0;
  std::string admin;     // authenticated by the system over the socket
  std::string ca;        // the authority that signed the server certificate
  std::string other_ca;  // an authority that signed nothing of this server
  // Starts the server on first use in this process (or finds it running).
  static const MariaDbServer& get();
};

// The state folder of the server get() starts: the build's test server
// unless a program (a benchmark) names its own before the first get().
void use_server_dir(std::string state_dir);

using SqlRow = std::vector<std::optional<std::string>>;

// A connection of the administrator through the plain text protocol, so
// that checks read the rows by another path than the one under test.
class AdminSql {
 public:
  // On the tests' server, in `database` (none when empty).
  explicit AdminSql(const std::string& database = "");
  // On the server of `socket`, as `admin`, in `database`.
  AdminSql(const std::string& socket, const std::string& admin,
           const std::string& database);
  ~AdminSql();
  AdminSql(const AdminSql&) = delete;
  AdminSql& operator=(const AdminSql&) = delete;

  // Runs one or more statements; throws with the server's text on error.
  void run(const std::string& sql);
  std::vector<SqlRow> rows(const std::string& sql);
  // The first column of the first row; absent for NULL or no row.
  std::optional<std::string> scalar(const std::string& sql);
  // Text with the value of every column of every row of every table.
  std::string dump_all_tables();

 private:
  st_mysql* mysql_;
};

// The administrator's SQL script db/`name`, as it ships.
std::string db_script(const std::string& name);

// A database created for one test with the schema loaded, and an account of
// its own with the agent's rights (SELECT, INSERT, UPDATE) and a random
// password. Both are dropped when the test ends.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }
  const std::string& custody_key() const { return custody_key_; }
  // Over TCP to 127.0.0.1 with this database's account.
  DbSettings settings() const;
  // DB_HOST .. DB_CUSTODY_KEY for an agent process.
  std::map<std::string, std::string> agent_env() const;
  AdminSql& sql() { return *sql_; }
  // Sessions the account has open. The server ends a session a moment
  // after the client closes it, so this waits (up to ten seconds) for the
  // count to reach `expected` and returns the count it last saw.
  int open_sessions(int expected);

 private:
  std::string name_;
  std::string password_;
  std::string custody_key_;
  AdminSql* sql_ = nullptr;
};

// The database of a test, which each case of a table may swap for an
// empty one.
class FreshDatabases {
 public:
  TestDatabase& current() { return *db_; }
  // Drops the current database and makes an empty one.
  void next() {
    db_.reset();
    db_ = std::make_unique<TestDatabase>();
  }

 private:
  std::unique_ptr<TestDatabase> db_ = std::make_unique<TestDatabase>();
};

// The host's own sockets, through which the tests' pools connect (the
// simulated machine's, as the agent's).
Sockets& host_sockets();

// Random lower-case hexadecimal text.
std::string random_hex(std::size_t length);

// KEY=VALUE lines of a state folder's .env file.
std::map<std::string, std::string> read_env_file(const std::string& path);

// The TCP port a connection.env gives under `key`.
std::uint16_t env_port(const std::map<std::string, std::string>& env,
                       const std::string& key);

// Runs "scripts/<script> start" with its state folder in `state_variable`
// (a server started once per folder, or the one running kept) and returns
// the folder's connection.env; throws with the script's output when it
// fails.
std::map<std::string, std::string> start_state_script(
    const std::string& script, const std::string& state_variable,
    const std::string& state_dir);

}  // namespace quilmor::testing
