/*
 * Starts the shared MariaDB server once per process and gives the tests their ways onto it.
 * AdminSql opens administrator sessions over the Unix socket, and TestDatabase makes a throwaway
 * database with its own account. Other helpers load db/ scripts and read a start script's
 * connection.env. MariaDbServer::get() starts the server on first use, from the folder that
 * use_server_dir() may set, and everything that connects calls it.
 */
#include "support/mariadb_server.h"

#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/sim/posix_sockets.h"
#include "support/shell_run.h"

namespace quilmor::testing {
namespace {

// The server's state folder: the tests' own, or the one a benchmark names
// through use_server_dir() before the server starts.
std::string& server_dir() {
  static std::string dir = QUILMOR_MARIADB_DIR;
  return dir;
}

[[noreturn]] void fail(MYSQL* mysql, const std::string& what) {
  throw std::runtime_error(what + ": " + mysql_error(mysql));
}

}  // namespace

std::string db_script(const std::string& name) {
  std::ifstream in(std::string(QUILMOR_SOURCE_DIR) + "/db/" + name);
  if (!in) throw std::runtime_error("db/" + name + " not found");
  // The mariadb client's DELIMITER lines (around procedures) are the
  // client's, not the server's: each is dropped and the statements it
  // ends get the ";" the server splits a multi-statement text on.
  std::string script;
  std::string delimiter = ";";
  std::string line;
  while (std::getline(in, line)) {
    // A line "DELIMITER //" makes "//" the delimiter and is left out; a later line "END//" becomes
    // "END;", and "DELIMITER ;" brings back plain lines.
    if (line.rfind("DELIMITER ", 0) == 0) {
      delimiter = line.substr(10);
      continue;
    }
    if (delimiter != ";" && line.size() >= delimiter.size() &&
        line.compare(line.size() - delimiter.size(), delimiter.size(),
                     delimiter) == 0) {
      line.replace(line.size() - delimiter.size(), delimiter.size(), ";");
    }
    script += line + "\n";
  }
  // A file that opens but holds no lines counts as not found too.
  if (script.empty()) throw std::runtime_error("db/" + name + " not found");
  return script;
}

std::map<std::string, std::string> read_env_file(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    // Splits at the first '='; the value keeps any quotes and spaces. Lines without '=' are
    // skipped, a repeated key keeps its last value, and an unreadable file gives an empty map.
    if (eq != std::string::npos)
      values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::map<std::string, std::string> start_state_script(
    const std::string& script, const std::string& state_variable,
    const std::string& state_dir) {
  // The state folder reaches the script through `state_variable` in its environment; 2>&1 puts the
  // script's errors into the failure message.
  const std::string command = state_variable + "='" + state_dir + "' '" +
                              QUILMOR_SOURCE_DIR "/scripts/" + script +
                              "' start 2>&1";
  const ShellRun run = run_shell(command);
  if (run.status != 0) {
    throw std::runtime_error("scripts/" + script + " start failed:\n" +
                             run.out);
  }
  return read_env_file(state_dir + "/connection.env");
}

std::uint16_t env_port(const std::map<std::string, std::string>& env,
                       const std::string& key) {
  // at() throws on a missing key, and stoi throws on text that is no number.
  return static_cast<std::uint16_t>(std::stoi(env.at(key)));
}

void use_server_dir(std::string state_dir) {
  // Only takes effect before the first get(), since the server reads this folder once, when it
  // starts.
  server_dir() = std::move(state_dir);
}

const MariaDbServer& MariaDbServer::get() {
  // Started by the first caller; one that throws leaves it to the next.
  static const MariaDbServer server = [] {
    auto env =
        start_state_script("mariadb", "QUILMOR_MARIADB_DIR", server_dir());
    MariaDbServer started;
    started.socket = env["QUILMOR_MARIADB_SOCKET"];
    started.port = env_port(env, "QUILMOR_MARIADB_PORT");
    started.admin = env["QUILMOR_MARIADB_ADMIN"];
    started.ca = env["QUILMOR_MARIADB_CA"];
    started.other_ca = env["QUILMOR_MARIADB_OTHER_CA"];
    return started;
  }();
  return server;
}

std::string random_hex(std::size_t length) {
  static std::random_device device;
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // One random_device draw per digit, reduced modulo 16.
  for (std::size_t i = 0; i < length; ++i) text += digits[device() % 16];
  return text;
}

AdminSql::AdminSql(const std::string& database)
    : AdminSql(MariaDbServer::get().socket, MariaDbServer::get().admin,
               database) {}

AdminSql::AdminSql(const std::string& socket, const std::string& admin,
                   const std::string& database) {
  mysql_ = mysql_init(nullptr);
  mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // With no password, port 0 and the socket path, the administrator logs in over the Unix socket.
  // CLIENT_MULTI_STATEMENTS lets run() take a whole script, and an empty database name logs in
  // with none selected.
  if (mysql_real_connect(mysql_, nullptr, admin.c_str(), nullptr,
                         database.empty() ? nullptr : database.c_str(), 0,
                         socket.c_str(), CLIENT_MULTI_STATEMENTS) == nullptr) {
    const std::string error = mysql_error(mysql_);
    // The handle is closed here because a throwing constructor runs no destructor.
    mysql_close(mysql_);
    throw std::runtime_error("admin login failed: " + error);
  }
}

AdminSql::~AdminSql() { mysql_close(mysql_); }

void AdminSql::run(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size())) fail(mysql_, sql);
  // Every result of a multi-statement text is read before the connection can take another query. A
  // statement meant to return rows that gave none throws with the whole text, and so does an error
  // in any later statement (next > 0); -1 means none is left.
  do {
    if (MYSQL_RES* result = mysql_store_result(mysql_)) {
      mysql_free_result(result);
    } else if (mysql_field_count(mysql_) != 0) {
      fail(mysql_, sql);
    }
    const int next = mysql_next_result(mysql_);
    if (next > 0) fail(mysql_, sql);
    if (next < 0) break;
  } while (true);
}

std::vector<SqlRow> AdminSql::rows(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size())) fail(mysql_, sql);
  MYSQL_RES* result = mysql_store_result(mysql_);
  if (result == nullptr) fail(mysql_, sql);
  std::vector<SqlRow> rows;
  const unsigned count = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    // Cells start empty, so a NULL stays nullopt, and the lengths keep any bytes after an embedded
    // zero.
    SqlRow values(count);
    for (unsigned i = 0; i < count; ++i) {
      if (row[i] != nullptr) values[i] = std::string(row[i], lengths[i]);
    }
    rows.push_back(std::move(values));
  }
  mysql_free_result(result);
  return rows;
}

std::optional<std::string> AdminSql::scalar(const std::string& sql) {
  const auto all = rows(sql);
  if (all.empty() || all[0].empty()) return std::nullopt;
  // Also nullopt when the first cell is NULL.
  return all[0][0];
}

std::string AdminSql::dump_all_tables() {
  std::string text;
  for (const SqlRow& table :
       rows("SELECT table_name FROM information_schema.tables WHERE "
            "table_schema = DATABASE()")) {
    // Takes views too, and rows in whatever order the server gives them.
    for (const SqlRow& row : rows("SELECT * FROM `" + *table[0] + "`")) {
      for (const auto& value : row) text += value.value_or("NULL") + "\n";
    }
  }
  return text;
}

TestDatabase::TestDatabase() {
  static std::atomic<int> counter{0};
  // The process id, a counter and random digits keep names apart between parallel test processes
  // and within one.
  name_ = "qt_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
          "_" + random_hex(6);
  password_ = random_hex(32);
  custody_key_ = "ck-" + random_hex(20);
  {
    AdminSql setup;
    setup.run("CREATE DATABASE `" + name_ +
              "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    setup.run("CREATE USER '" + name_ + "'@'127.0.0.1' IDENTIFIED BY '" +
              password_ + "'");
    // The account may read, insert and update, but not delete or change the schema.
    setup.run("GRANT SELECT, INSERT, UPDATE ON `" + name_ + "`.* TO '" + name_ +
              "'@'127.0.0.1'");
  }
  // The schema is loaded as administrator, after the setup session has closed.
  sql_ = new AdminSql(name_);
  sql_->run(db_script("schema.sql"));
}

TestDatabase::~TestDatabase() {
  // The database's own session goes first; then the account and the database are dropped.
  delete sql_;
  try {
    AdminSql cleanup;
    cleanup.run("DROP USER IF EXISTS '" + name_ + "'@'127.0.0.1'");
    cleanup.run("DROP DATABASE IF EXISTS `" + name_ + "`");
  } catch (const std::exception&) {
    // A server gone at the end of a test leaves nothing worth reporting.
  }
}

DbSettings TestDatabase::settings() const {
  DbSettings s;
  s.host = "127.0.0.1";
  s.port = MariaDbServer::get().port;
  s.user = name_;
  s.password = password_;
  s.database = name_;
  s.custody_key = custody_key_;
  return s;
}

std::map<std::string, std::string> TestDatabase::agent_env() const {
  return {{"DB_HOST", "127.0.0.1"},
          {"DB_PORT", std::to_string(MariaDbServer::get().port)},
          {"DB_USER", name_},
          {"DB_PASSWORD", password_},
          {"DB_NAME", name_},
          {"DB_CUSTODY_KEY", custody_key_}};
}

int TestDatabase::open_sessions(int expected) {
  int seen = -1;
  // Up to 200 polls 50 ms apart, about 10 seconds; returns the last count seen, which may differ
  // from `expected`.
  for (int attempt = 0; attempt < 200; ++attempt) {
    seen = std::stoi(
        sql_->scalar("SELECT COUNT(*) FROM information_schema.processlist "
                     "WHERE user = '" +
                     name_ + "'")
            .value_or("0"));
    if (seen == expected) break;
    ::usleep(50'000);
  }
  return seen;
}

Sockets& host_sockets() {
  // One socket layer for the whole process, built on first use.
  static sim::PosixSockets sockets;
  return sockets;
}

}  // namespace quilmor::testing
