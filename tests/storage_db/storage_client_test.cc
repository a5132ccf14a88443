// The connection pool and the statement layer against the real server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <cstdlib>
#include <future>
#include <limits>

#include "storage_db/db_pool.h"
#include "support/loopback_listener.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::closed_port;

using testing::MariaDbServer;
using testing::TestDatabase;

// Opens one connection outside any pool and turns a failed open into an exception, so a test can
// use the result in a single expression and the client's error text becomes the exception message.
std::unique_ptr<DbConnection> connect(const DbSettings& settings) {
  auto connection = DbConnection::open(settings, testing::host_sockets());
  if (!connection) throw std::runtime_error(connection.error().message);
  return std::move(connection.value());
}

std::string scalar(DbConnection& db, std::string_view sql,
                   const DbParams& params = {}) {
  auto row = db.first_row(sql, params);
  if (!row) throw std::runtime_error(row.error().message);
  // The outer optional is the row and the inner optional is the column, which is empty for SQL
  // NULL.
  if (!row.value() || !(*row.value())[0]) return "<none>";
  return *(*row.value())[0];
}

// Opening the pool logs in once, so one session and one open connection exist before any lease is
// taken.
TEST(StorageClient, PoolLogsInOnceAndClosesWhatItOpened) {
  TestDatabase db;
  auto pool = open_db_pool(db.settings(), testing::host_sockets());
  ASSERT_TRUE(pool.ok()) << pool.error().message;
  EXPECT_EQ(db.open_sessions(1), 1);
  EXPECT_EQ(pool.value()->open_connections(), 1u);
  {
    // The one login serves every lease taken one after another.
    DbConnection* first = nullptr;
    // Each lease ends with its loop iteration and hands its connection back before the next
    // acquire. Comparing addresses shows that all three leases got the same object.
    for (int i = 0; i < 3; ++i) {
      auto lease = pool.value()->acquire();
      ASSERT_TRUE(lease.ok());
      if (first == nullptr) first = &*lease.value();
      EXPECT_EQ(&*lease.value(), first);
    }
    EXPECT_EQ(db.open_sessions(1), 1);
    // A second lease held at the same time opens a second login.
    auto held = pool.value()->acquire();
    // With `held` still alive the idle list is empty, so this acquire must log in again. Both
    // leases live until the end of the block.
    auto second = pool.value()->acquire();
    ASSERT_TRUE(held.ok() && second.ok());
    EXPECT_NE(&*held.value(), &*second.value());
    EXPECT_EQ(db.open_sessions(2), 2);
    // Each connection has the default database selected.
    EXPECT_EQ(scalar(*second.value(), "SELECT DATABASE()"), db.name());
  }
  // Destroying the pool closes both logins it opened, which brings the server's session count to
  // zero.
  pool.value().reset();
  EXPECT_EQ(db.open_sessions(0), 0);
}

TEST(StorageClient, ARefusedExtraLoginLeavesThePoolUsable) {
  TestDatabase db;
  // The second login of the account is refused by the server.
  db.sql().run("ALTER USER '" + db.name() +
               "'@'127.0.0.1' WITH MAX_USER_CONNECTIONS 1");
  auto pool = open_db_pool(db.settings(), testing::host_sockets());
  ASSERT_TRUE(pool.ok()) << pool.error().message;
  {
    auto held = pool.value()->acquire();
    ASSERT_TRUE(held.ok());
    auto refused = pool.value()->acquire();
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("max_user_connections"),
              std::string::npos)
        << refused.error().message;
    // The refused login is not counted, so the pool still holds just the connection it opened at
    // start.
    EXPECT_EQ(pool.value()->open_connections(), 1u);
  }
  // `held` was released when the block closed, so this acquire reuses the idle connection and
  // needs no second login.
  auto again = pool.value()->acquire();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(scalar(*again.value(), "SELECT 1"), "1");
}

// Each case breaks one setting and must fail in open_db_pool with the client's own text. No
// message may contain the account's real password, even in the cases that still send it.
TEST(StorageClient, LoginFailuresCarryTheClientText) {
  TestDatabase db;
  struct Case {
    const char* what;
    DbSettings settings;
    const char* fragment;
  };
  DbSettings wrong_password = db.settings();
  wrong_password.password = "not-the-password";
  DbSettings other_database = db.settings();
  other_database.database = "no_such_database";
  DbSettings no_server = db.settings();
  no_server.port = closed_port();
  DbSettings unknown_host = db.settings();
  // The reserved .invalid domain never resolves, so this exercises a name lookup failure rather
  // than a refused TCP connection.
  unknown_host.host = "no-such-host.invalid";
  const Case cases[] = {
      {"wrong password", wrong_password, "Access denied for user"},
      {"database not granted", other_database, "no_such_database"},
      {"nothing listening", no_server,
       "Can't connect to server on '127.0.0.1'"},
      {"unknown host", unknown_host, "no-such-host.invalid"},
  };
  for (const Case& c : cases) {
    auto pool = open_db_pool(c.settings, testing::host_sockets());
    ASSERT_FALSE(pool.ok()) << c.what;
    EXPECT_NE(pool.error().message.find(c.fragment), std::string::npos)
        << c.what << ": " << pool.error().message;
    EXPECT_EQ(pool.error().message.find(db.password()), std::string::npos);
  }
  // An empty password is a password like any other.
  db.sql().run("ALTER USER '" + db.name() + "'@'127.0.0.1' IDENTIFIED BY ''");
  DbSettings empty = db.settings();
  empty.password = "";
  EXPECT_TRUE(open_db_pool(empty, testing::host_sockets()).ok());
}

TEST(StorageClient, PoolGrowsToItsMaximumAndThenWaits) {
  TestDatabase db;
  auto opened = open_db_pool(db.settings(), testing::host_sockets());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  DbPool& pool = *opened.value();
  std::vector<DbLease> leases;
  // Fills the pool to DbPool::kMaxConnections, which the assertions below fix at 100, with each
  // login held open by a lease kept in `leases`.
  for (std::size_t i = 0; i < DbPool::kMaxConnections; ++i) {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease.ok()) << i << ": " << lease.error().message;
    leases.push_back(std::move(lease.value()));
  }
  EXPECT_EQ(pool.open_connections(), 100u);
  EXPECT_EQ(db.open_sessions(100), 100);

  // Runs acquire on another thread, where it must block because every connection is leased. The
  // thread returns the address of the connection it got, or null on failure.
  auto waiting = std::async(std::launch::async, [&pool] {
    auto lease = pool.acquire();
    return lease.ok() ? &*lease.value() : nullptr;
  });
  // If the call is still pending after 300 ms, acquire is waiting rather than failing or opening a
  // 101st login.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)),
            std::future_status::timeout);
  // The address is taken before pop_back destroys the lease. The blocked acquire must be handed
  // exactly that connection, and the count must stay at 100.
  DbConnection* returned = &*leases.back();
  leases.pop_back();
  EXPECT_EQ(waiting.get(), returned);
  EXPECT_EQ(pool.open_connections(), 100u);
}

TEST(StorageClient, ValuesArriveWithTheirKinds) {
  TestDatabase db;
  db.sql().run(
      "CREATE TABLE kinds (t LONGTEXT, s BIGINT, u BIGINT UNSIGNED, "
      "f DOUBLE, n INT NULL)");
  auto conn = connect(db.settings());
  using namespace std::string_literals;
  // The std::string literal suffix keeps the embedded NUL. Built from a plain const char*, the
  // string would stop at "a". The text also carries a 4-byte UTF-8 character, both quote kinds and
  // a backslash.
  const std::string text = "a\0b 😀 'q' \"d\" \\ ñ"s;
  const Status inserted = conn->execute(
      "INSERT INTO kinds VALUES (:t, :s, :u, :f, :n)",
      {{"t", db_text(text)},
       {"s", db_signed(std::numeric_limits<std::int64_t>::min())},
       {"u", db_unsigned(std::numeric_limits<std::uint64_t>::max())},
       {"f", db_float(0.1f)},
       {"n", db_null()}});
  ASSERT_TRUE(inserted.ok()) << inserted.error().message;
  // Reads back through the test's own SQL client, so the stored values are checked independently
  // of the connection that wrote them.
  const auto rows = db.sql().rows("SELECT t, s, u, f, n, HEX(t) FROM kinds");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], text);
  // The smallest int64 must reach the BIGINT column unchanged.
  EXPECT_EQ(rows[0][1], "-9223372036854775808");
  // Without the unsigned flag this would have been -1 and refused.
  EXPECT_EQ(rows[0][2], "18446744073709551615");
  // The float's own value, 0.100000001490116..., not the double 0.1.
  EXPECT_EQ(rows[0][3], "0.10000000149011612");
  EXPECT_EQ(rows[0][4], std::nullopt);
  // And back through the prepared path, byte for byte.
  EXPECT_EQ(scalar(*conn, "SELECT t FROM kinds"), text);
  EXPECT_EQ(scalar(*conn, "SELECT u FROM kinds"), "18446744073709551615");
}

TEST(StorageClient, NamedValuesThroughTheServer) {
  TestDatabase db;
  db.sql().run("CREATE TABLE notes (a TEXT, b TEXT)");
  auto conn = connect(db.settings());
  const Status ok = conn->execute(
      "INSERT INTO notes VALUES (CONCAT('C:\\\\x :no ', :a /* :b */), "
      "-- :c\n :a)",
      {{"a", db_text("uno")}, {"unused", db_signed(7)}});
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  const auto rows = db.sql().rows("SELECT a, b FROM notes");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "C:\\x :no uno");
  EXPECT_EQ(rows[0][1], "uno");

  // A placeholder without a value is refused before anything is sent, with the message naming :b.
  const Status missing =
      conn->execute("INSERT INTO notes VALUES (:a, :b)", {{"a", db_text("x")}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "falta el valor del parámetro :b");
  // A name given twice is refused even when it also has a use in the statement.
  const Status doubled = conn->execute(
      "INSERT INTO notes VALUES (:a, :b)",
      {{"a", db_text("x")}, {"b", db_text("y")}, {"a", db_text("z")}});
  ASSERT_FALSE(doubled.ok());
  EXPECT_EQ(doubled.error().message, "valor repetido para el parámetro :a");
  // Neither refused call inserted anything, so the one row from the first insert is still the only
  // one.
  EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM notes"), "1");
  // The same text runs fine once every value is there.
  EXPECT_TRUE(conn->execute("INSERT INTO notes VALUES (:a, :b)",
                            {{"a", db_text("x")}, {"b", db_text("y")}})
                  .ok());
}

TEST(StorageClient, EachStatementTextIsPreparedOncePerConnection) {
  TestDatabase db;
  db.sql().run("CREATE TABLE notes (a BIGINT)");
  auto conn = connect(db.settings());
  // This counter belongs to this connection's session. The first scalar call prepares the status
  // query itself before reading the counter, so `before` already includes that prepare. The later
  // call reuses the cached statement, which leaves the INSERT as the only new prepare.
  const std::string_view prepares =
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'";
  const std::string before = scalar(*conn, prepares);
  for (std::int64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(
        conn->execute("INSERT INTO notes VALUES (:a)", {{"a", db_signed(i)}})
            .ok());
  }
  EXPECT_EQ(std::stoi(scalar(*conn, prepares)) - std::stoi(before), 1);
  // The five inserted values are 0+1+2+3+4, which sum to 10.
  EXPECT_EQ(db.sql().scalar("SELECT SUM(a) FROM notes"), "10");
}

TEST(StorageClient, LastInsertIdAndRows) {
  TestDatabase db;
  // The starting value 9000000000 does not fit in 32 bits, so last_insert_id must carry the full
  // 64-bit id.
  db.sql().run(
      "CREATE TABLE seq (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, v INT) "
      "AUTO_INCREMENT = 9000000000");
  auto conn = connect(db.settings());
  ASSERT_TRUE(
      conn->execute("INSERT INTO seq (v) VALUES (:v)", {{"v", db_signed(1)}})
          .ok());
  EXPECT_EQ(conn->last_insert_id(), 9000000000u);
  ASSERT_TRUE(
      conn->execute("INSERT INTO seq (v) VALUES (:v)", {{"v", db_signed(2)}})
          .ok());
  EXPECT_EQ(conn->last_insert_id(), 9000000001u);
  // A query that matches nothing succeeds with an empty optional. It does not report an error.
  auto none =
      conn->first_row("SELECT v FROM seq WHERE v = :v", {{"v", db_signed(3)}});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
  // A SQL NULL column arrives as std::nullopt inside the row.
  auto all = conn->all_rows("SELECT id, v, NULL FROM seq ORDER BY id", {});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1], (DbRow{"9000000001", "2", std::nullopt}));
  // A server error comes back as the server's text.
  const Status bad = conn->execute("INSERT INTO missing_table VALUES (:v)",
                                   {{"v", db_signed(1)}});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("missing_table' doesn't exist"),
            std::string::npos)
      << bad.error().message;
}

// Which failures are the server refusing the values themselves (refused
// again on every try) and which may pass another time.
TEST(StorageClient, DataRefusalsAreToldFromEveryOtherFailure) {
  TestDatabase db;
  // Each column of t exists to be violated by one case: a NOT NULL DATETIME, a 4-character
  // VARCHAR, a TINYINT, and a CHECK requiring valid JSON.
  db.sql().run(
      "CREATE TABLE t (d DATETIME NOT NULL, s VARCHAR(4), n TINYINT, "
      "j TEXT CHECK (JSON_VALID(j)))");
  db.sql().run("CREATE TABLE ro (v INT)");
  // INSERT is revoked database-wide and then granted on t alone. Inserts into t therefore reach
  // the data checks, while inserts into ro fail on rights.
  db.sql().run("REVOKE INSERT ON `" + db.name() + "`.* FROM '" + db.name() +
               "'@'127.0.0.1'");
  db.sql().run("GRANT INSERT ON `" + db.name() + "`.t TO '" + db.name() +
               "'@'127.0.0.1'");
  auto conn = connect(db.settings());
  struct Case {
    const char* what;
    std::string sql;
    DbParams params;
    bool data_refusal;
  };
  // Only the five rejections of the values themselves count as data refusals. A missing table, a
  // missing right and a syntax error do not.
  const Case cases[] = {
      {"a date the column cannot take",
       "INSERT INTO t (d) VALUES (:v)", {{"v", db_text("no es una fecha")}},
       true},
      {"a text too long", "INSERT INTO t (d, s) VALUES (NOW(), :v)",
       {{"v", db_text("demasiado")}}, true},
      {"a number out of range", "INSERT INTO t (d, n) VALUES (NOW(), :v)",
       {{"v", db_signed(1000)}}, true},
      {"no value where one is needed", "INSERT INTO t (d) VALUES (:v)",
       {{"v", DbNull{}}}, true},
      {"a CHECK constraint", "INSERT INTO t (d, j) VALUES (NOW(), :v)",
       {{"v", db_text("{no")}}, true},
      {"a missing table", "INSERT INTO missing_table VALUES (:v)",
       {{"v", db_signed(1)}}, false},
      {"a missing right", "INSERT INTO ro VALUES (:v)", {{"v", db_signed(1)}},
       false},
      {"a statement the server cannot parse", "INSERT INTO t VALUES (:v",
       {{"v", db_signed(1)}}, false},
  };
  // After each failure the refusal flag must match the case, and no case may be reported as a
  // conflict.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status s = conn->execute(c.sql, c.params);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(conn->last_failure_was_data_refusal(), c.data_refusal)
        << s.error().message;
    EXPECT_FALSE(conn->last_failure_was_conflict());
  }
  // A lost connection is a client error, never the data's fault.
  db.sql().run("KILL " + scalar(*conn, "SELECT CONNECTION_ID()"));
  const Status lost = conn->execute("INSERT INTO t (d) VALUES (:v)",
                                    {{"v", db_text("no es una fecha")}});
  ASSERT_FALSE(lost.ok());
  EXPECT_FALSE(conn->last_failure_was_data_refusal()) << lost.error().message;
}

TEST(StorageClient, LocalhostStillMeansTheTcpPort) {
  TestDatabase db;
  DbSettings settings = db.settings();
  settings.host = "localhost";
  auto conn = connect(settings);
  EXPECT_EQ(scalar(*conn, "SELECT CURRENT_USER()"), db.name() + "@127.0.0.1");
}

TEST(StorageClient, TlsWhenOfferedAndVerifiedWhenAskedFor) {
  TestDatabase db;
  const MariaDbServer& server = MariaDbServer::get();
  // An empty CA path means the shared server runs without TLS, and none of the checks below could
  // hold.
  ASSERT_FALSE(server.ca.empty()) << "the test server runs without TLS";

  // No authority given: encrypted anyway, because the server offers it.
  EXPECT_NE(connect(db.settings())->tls_cipher(), "");

  DbSettings verified = db.settings();
  // Setting ssl_ca asks the client to verify the server's certificate against that authority.
  verified.ssl_ca = server.ca;
  auto conn = connect(verified);
  EXPECT_NE(conn->tls_cipher(), "");
  EXPECT_NE(scalar(*conn, "SHOW SESSION STATUS LIKE 'Ssl_version'"), "");

  // The certificate names localhost and 127.0.0.1; "127.1" reaches the
  // same server under a name the certificate does not carry.
  DbSettings other_name = verified;
  other_name.host = "127.1";
  auto mismatch = open_db_pool(other_name, testing::host_sockets());
  ASSERT_FALSE(mismatch.ok());
  EXPECT_NE(mismatch.error().message.find("TLS/SSL error"), std::string::npos)
      << mismatch.error().message;
  // Without a CA nothing is verified, so the mismatched name still gets an encrypted session.
  other_name.ssl_ca.reset();
  EXPECT_NE(connect(other_name)->tls_cipher(), "");

  DbSettings wrong_authority = db.settings();
  // The certificate was not signed by other_ca, so verification fails during the handshake.
  wrong_authority.ssl_ca = server.other_ca;
  auto refused = open_db_pool(wrong_authority, testing::host_sockets());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("TLS/SSL error"), std::string::npos)
      << refused.error().message;

  DbSettings missing_file = db.settings();
  // A CA file that does not exist must make the open fail. Only the failure is checked, not its
  // text.
  missing_file.ssl_ca = server.ca + ".missing";
  EXPECT_FALSE(open_db_pool(missing_file, testing::host_sockets()).ok());
}

// A second private server, without TLS, for the one case the shared server
// cannot show: a required TLS connection to a server that offers none.
class PlainServer {
 public:
  // The directory is made unique per process by appending the pid. The constructor starts the
  // server with TLS turned off, then loads the KEY=VALUE lines the script leaves in agent.env.
  PlainServer()
      : dir_(std::string(QUILMOR_MARIADB_DIR) + "-plain-" +
             std::to_string(::getpid())) {
    if (script("QUILMOR_MARIADB_TLS=off", "start") != 0) {
      throw std::runtime_error("the plain server did not start");
    }
    std::ifstream in(dir_ + "/agent.env");
    std::string line;
    while (std::getline(in, line)) {
      // Each line is split at its first '=', so a value may itself contain '='.
      const auto eq = line.find('=');
      env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  // Stops the server before removing its directory. The exit status of stop is not checked.
  ~PlainServer() {
    script("", "stop");
    std::filesystem::remove_all(dir_);
  }
  // Keys missing from agent.env read as empty strings, because map::operator[] inserts them, and
  // std::stoi throws on an empty port. ssl_ca stays unset.
  DbSettings settings() {
    DbSettings s;
    s.host = env_["DB_HOST"];
    s.port = static_cast<std::uint16_t>(std::stoi(env_["DB_PORT"]));
    s.user = env_["DB_USER"];
    s.password = env_["DB_PASSWORD"];
    s.database = env_["DB_NAME"];
    return s;
  }

 private:
  // Builds one shell line: the optional environment assignment, the quoted data directory, the
  // quoted script path and the command, with output discarded. The std::system status is nonzero
  // when the script fails.
  int script(const std::string& env, const std::string& command) {
    const std::string line = env + " QUILMOR_MARIADB_DIR='" + dir_ + "' '" +
                             QUILMOR_SOURCE_DIR "/scripts/mariadb' " + command +
                             " >/dev/null";
    return std::system(line.c_str());
  }
  std::string dir_;
  std::map<std::string, std::string> env_;
};

TEST(StorageClient, RequiredTlsRefusesAServerWithoutIt) {
  PlainServer plain;
  auto conn = connect(plain.settings());  // TLS requested, not required
  EXPECT_EQ(conn->tls_cipher(), "");

  DbSettings required = plain.settings();
  // Any CA path makes TLS required. The shared server's CA serves here because the plain server
  // refuses before any certificate is checked.
  required.ssl_ca = MariaDbServer::get().ca;
  auto refused = open_db_pool(required, testing::host_sockets());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find(
                "SSL is required, but the server does not support it"),
            std::string::npos)
      << refused.error().message;
}

}  // namespace
}  // namespace quilmor
