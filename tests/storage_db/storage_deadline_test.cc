// A login or a statement ends within its limit whatever the server sends:
// servers that answer a byte at a time, each byte far within the client's
// time-out for one read.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "storage_db/db_pool.h"
#include "storage_db/persist_audit.h"
#include "support/capture_console.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"
#include "support/mariadb_trickle.h"

namespace quilmor {
namespace {

using testing::ends_within;
using testing::host_sockets;
using testing::MariaDbServer;
using testing::TestDatabase;
using testing::TricklingListener;
using testing::TricklingProxy;

constexpr unsigned kLimitSeconds = 2;
// Only a guard against a hang.
constexpr std::chrono::seconds kGuard{10 * kLimitSeconds};

const std::string kLoginPastLimit =
    "el inicio de sesión no terminó dentro del tiempo límite (2 s)";
const std::string kStatementPastLimit =
    "la sentencia no terminó dentro del tiempo límite (2 s)";

DbSettings limited(DbSettings settings, std::uint16_t port) {
  settings.port = port;
  settings.connect_timeout_seconds = kLimitSeconds;
  settings.read_write_timeout_seconds = kLimitSeconds;
  return settings;
}

// Before the greeting is whole, or in the TLS handshake after it: the
// login fails at its limit.
TEST(StorageDeadline, ALoginThatTricklesFailsAtItsLimit) {
  TestDatabase db;
  TricklingListener listener;
  TricklingProxy handshake(MariaDbServer::get().port);
  handshake.trickle_after_greeting();
  struct Case {
    const char* what;
    std::uint16_t port;
  };
  for (const Case& c : {Case{"the greeting", listener.port()},
                        Case{"the TLS handshake", handshake.port()}}) {
    SCOPED_TRACE(c.what);
    std::optional<Error> failed;
    ends_within(kGuard, [&] {
      auto pool = open_db_pool(limited(db.settings(), c.port), host_sockets());
      if (!pool) failed = pool.error();
    });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->kind, ErrorKind::kIo);
    EXPECT_EQ(failed->message, kLoginPastLimit);
  }
}

// The limit is each host's: a trickling first host costs its limit, and
// the next one logs in.
TEST(StorageDeadline, EachHostTriedHasItsOwnLimit) {
  TestDatabase db;
  TricklingListener listener;
  DbSettings settings = limited(db.settings(), 0);
  settings.host = "127.0.0.1:" + std::to_string(listener.port()) +
                  ",127.0.0.1:" + std::to_string(MariaDbServer::get().port);
  ends_within(kGuard, [&] {
    auto pool = open_db_pool(settings, host_sockets());
    ASSERT_TRUE(pool.ok()) << pool.error().message;
    EXPECT_EQ(pool.value()->endpoint_index(), 1u);
  });
}

// Past the login over TLS, the server's answers trickle: the statement
// fails at its limit, and so does at once every later call on the
// connection, rollback included. Nothing of the transaction stays.
TEST(StorageDeadline, AStatementThatTricklesFailsAtItsLimit) {
  TestDatabase db;
  TricklingProxy proxy(MariaDbServer::get().port);
  auto pool =
      open_db_pool(limited(db.settings(), proxy.port()), host_sockets());
  ASSERT_TRUE(pool.ok()) << pool.error().message;
  auto lease = pool.value()->acquire();
  ASSERT_TRUE(lease.ok());
  DbConnection& connection = *lease.value();
  EXPECT_NE(connection.tls_cipher(), "");
  ASSERT_TRUE(connection.begin_transaction().ok());
  const Status inserted = connection.execute(
      "INSERT INTO equipos (uuid, hostname, dominio_workgroup, marca, modelo, "
      "numero_serie) VALUES (:uuid, :name, :name, :name, :name, :name)",
      {{"uuid", std::string("trickled-uuid")},
       {"name", std::string("TRICKLED")}});
  ASSERT_TRUE(inserted.ok()) << inserted.error().message;
  proxy.trickle();
  ends_within(kGuard, [&] {
    const auto row = connection.first_row("SELECT REPEAT('x', 4000)", {});
    ASSERT_FALSE(row.ok());
    EXPECT_EQ(row.error().kind, ErrorKind::kIo);
    EXPECT_EQ(row.error().message, kStatementPastLimit);
    const Status commit = connection.commit();
    EXPECT_FALSE(commit.ok());
    EXPECT_FALSE(connection.rollback().ok());
  });
  EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM equipos"), "0");
}

// Storing a report the way the driver does, over a connection whose
// answers trickle: it fails and stores nothing.
TEST(StorageDeadline, StoringOverATricklingConnectionStoresNothing) {
  TestDatabase db;
  TricklingProxy proxy(MariaDbServer::get().port);
  auto pool =
      open_db_pool(limited(db.settings(), proxy.port()), host_sockets());
  ASSERT_TRUE(pool.ok()) << pool.error().message;
  proxy.trickle();
  ends_within(kGuard, [&] {
    testing::CaptureConsole console;
    const Status stored =
        persist_audit(*pool.value(), testing::db_sample_report(),
                      Custody(db.custody_key()), console);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().message, kStatementPastLimit);
  });
  pool.value().reset();
  EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot"), "0");
  EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM equipos"), "0");
}

}  // namespace
}  // namespace quilmor
