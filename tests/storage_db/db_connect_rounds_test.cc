// The first login of a database stage, tried again in rounds when it fails
// in a way that may pass, against the real server behind loopback ports
// that reset, refuse or never answer.
#include "storage_db/db_connect_rounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "storage_db/persist_audit.h"
#include "support/capture_console.h"
#include "support/loopback_listener.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"
#include "support/resetting_proxy.h"

namespace quilmor {
namespace {

using std::chrono::milliseconds;
using testing::MariaDbServer;
using testing::TestDatabase;

// Real time for the logins, none for the pauses: a pause only moves the
// clock on. Picks the longest pause allowed, the worst case for the limit.
class TestPacing : public DbPacing {
 public:
  milliseconds elapsed() override {
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::steady_clock::now() - start_) +
           paused_;
  }
  void pause(milliseconds length) override {
    pauses.push_back(length);
    paused_ += length;
  }
  milliseconds pick(milliseconds low, milliseconds high) override {
    asked.push_back({low, high});
    return high;
  }
  std::vector<milliseconds> pauses;
  std::vector<std::pair<milliseconds, milliseconds>> asked;

 private:
  const std::chrono::steady_clock::time_point start_ =
      std::chrono::steady_clock::now();
  milliseconds paused_{0};
};

struct Rounds {
  Result<std::unique_ptr<DbPool>> pool = Error{ErrorKind::kIo, ""};
  std::vector<std::string> attempts;  // for the run log
  std::vector<std::string> rounds;    // for the console
  TestPacing pacing;
};

void open_in_rounds(const DbSettings& settings, Rounds& r) {
  DbConnectNotes notes;
  notes.attempt = [&](const std::string& line) { r.attempts.push_back(line); };
  notes.round = [&](const std::string& line) { r.rounds.push_back(line); };
  r.pool = open_db_pool_in_rounds(settings, testing::host_sockets(), r.pacing,
                                  notes);
}

TEST(DbConnectRounds, PausesGrowAndStayAFewSeconds) {
  EXPECT_EQ(db_round_pause_low(2), std::chrono::seconds(1));
  EXPECT_EQ(db_round_pause_high(2), std::chrono::seconds(3));
  EXPECT_EQ(db_round_pause_low(3), std::chrono::seconds(2));
  EXPECT_EQ(db_round_pause_high(3), std::chrono::seconds(6));
}

TEST(DbConnectRounds, WhichLoginFailuresMayPass) {
  struct Case {
    unsigned code;
    const char* message;
    bool deadline_passed;
    bool can_pass;
  };
  const Case cases[] = {
      {1040, "Too many connections", false, true},
      {1203, "User x already has more than 'max_user_connections'", false,
       true},
      {2003, "Can't connect to server on '127.0.0.1' (111)", false, true},
      {2013,
       "Lost connection to server at 'handshake: reading initial "
       "communication packet', system error: 104",
       false, true},
      {2026, "TLS/SSL error: unexpected eof while reading", false, true},
      {2026, "TLS/SSL error: Connection reset by peer", false, true},
      {0, "", true, true},  // the login limit ran out
      {1045, "Access denied for user 'x'@'127.0.0.1'", false, false},
      {1044, "Access denied for user 'x' to database 'y'", false, false},
      {1049, "Unknown database 'y'", false, false},
      {2005, "Unknown server host 'no-such-host.invalid' (-2)", false, false},
      {2026, "TLS/SSL error: certificate verify failed", false, false},
      {2026, "TLS/SSL error: Validation of SSL server certificate failed",
       false, false},
      {2026,
       "Certificate verification failure: The certificate is NOT "
       "trusted.",
       false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(login_failure_can_pass(c.code, c.message, c.deadline_passed),
              c.can_pass)
        << c.code << " " << c.message;
  }
}

// A server that resets the first connections of a storm: each reset round
// is one line for the console and one per host for the log, and the report
// is stored once a round gets through. Three resets are every round.
TEST(DbConnectRounds, ResetConnectionsAreTriedAgainWithinTheLimit) {
  struct Case {
    int resets;
    bool stored;
    std::size_t pauses;
  };
  const Case cases[] = {{0, true, 0}, {2, true, 2}, {3, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resets);
    TestDatabase db;
    const testing::ResettingProxy proxy(MariaDbServer::get().port, c.resets);
    DbSettings settings = db.settings();
    settings.port = proxy.port();
    Rounds r;
    open_in_rounds(settings, r);
    ASSERT_EQ(r.pool.ok(), c.stored)
        << (r.pool.ok() ? "" : r.pool.error().message);
    EXPECT_EQ(proxy.connections(), std::min(c.resets + 1, kDbConnectRounds));
    EXPECT_EQ(r.pacing.pauses.size(), c.pauses);
    EXPECT_EQ(r.attempts.size(), static_cast<std::size_t>(c.resets));
    EXPECT_EQ(r.rounds.size(), c.pauses);
    for (std::size_t i = 0; i < r.pacing.asked.size(); ++i) {
      const int next = static_cast<int>(i) + 2;
      EXPECT_EQ(r.pacing.asked[i].first, db_round_pause_low(next));
      EXPECT_EQ(r.pacing.asked[i].second, db_round_pause_high(next));
    }
    EXPECT_LE(r.pacing.elapsed(),
              milliseconds(std::chrono::seconds(settings.stage_limit_seconds)));
    if (!r.attempts.empty()) {
      EXPECT_TRUE(
          r.attempts[0].starts_with("[!] MariaDB: ronda 1 de 3, 127.0.0.1:" +
                                    std::to_string(proxy.port()) + ": "))
          << r.attempts[0];
    }
    if (!r.rounds.empty()) {
      EXPECT_TRUE(r.rounds[0].starts_with(
          "[!] No se pudo conectar a MariaDB (ronda 1 de 3): "))
          << r.rounds[0];
      EXPECT_TRUE(r.rounds[0].ends_with(". Nuevo intento en 3.0 s..."))
          << r.rounds[0];
    }
    if (!c.stored) {
      EXPECT_TRUE(r.rounds.back().find("ronda 2 de 3") != std::string::npos);
      continue;
    }
    testing::CaptureConsole console;
    AuditReport report = testing::quiet_report();
    ASSERT_TRUE(persist_audit(*r.pool.value(), report,
                              Custody(db.custody_key()), console));
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot"), "1");
  }
}

// What fails the same way every time goes offline after one attempt, with
// nothing on the console: the caller says it went offline.
TEST(DbConnectRounds, ARefusedLoginIsNotTriedAgain) {
  TestDatabase db;
  DbSettings wrong_password = db.settings();
  wrong_password.password = "not-the-password";
  DbSettings other_database = db.settings();
  other_database.database = "no_such_database";
  DbSettings wrong_authority = db.settings();
  wrong_authority.ssl_ca = MariaDbServer::get().other_ca;
  const std::pair<const char*, DbSettings> cases[] = {
      {"wrong password", wrong_password},
      {"unknown database", other_database},
      {"certificate not verified", wrong_authority},
  };
  for (const auto& [what, settings] : cases) {
    SCOPED_TRACE(what);
    Rounds r;
    open_in_rounds(settings, r);
    ASSERT_FALSE(r.pool.ok());
    ASSERT_EQ(r.attempts.size(), 1u);
    EXPECT_TRUE(r.attempts[0].ends_with(" (sin reintento)")) << r.attempts[0];
    EXPECT_TRUE(r.pacing.pauses.empty());
    EXPECT_TRUE(r.pacing.asked.empty());
    EXPECT_TRUE(r.rounds.empty());
  }
}

// Hosts that accept and never answer: each login is cut at the time left,
// and no pause starts that would end past the limit. With a 5 s stage and
// 1 s logins over two hosts: a round (2 s), a pause (1 s, the shortest,
// as picked here), a second round (2 s), and the limit is spent.
TEST(DbConnectRounds, SilentHostsEndWithinTheStageLimit) {
  TestDatabase db;
  const testing::LoopbackListener first;
  const testing::LoopbackListener second;
  DbSettings settings = db.settings();
  settings.host = "127.0.0.1:" + std::to_string(first.port()) +
                  ",127.0.0.1:" + std::to_string(second.port());
  settings.connect_timeout_seconds = 1;
  settings.stage_limit_seconds = 5;
  class Shortest : public TestPacing {
    milliseconds pick(milliseconds low, milliseconds high) override {
      TestPacing::pick(low, high);
      return low;
    }
  };
  Shortest pacing;
  std::vector<std::string> attempts;
  DbConnectNotes notes;
  notes.attempt = [&](const std::string& line) { attempts.push_back(line); };
  const auto pool =
      open_db_pool_in_rounds(settings, testing::host_sockets(), pacing, notes);
  ASSERT_FALSE(pool.ok());
  EXPECT_NE(pool.error().message.find("tiempo límite"), std::string::npos)
      << pool.error().message;
  EXPECT_EQ(pacing.pauses, std::vector<milliseconds>{std::chrono::seconds(1)});
  EXPECT_EQ(attempts.size(), 4u);
  // The watchdog's cut comes a moment after each deadline.
  EXPECT_LE(pacing.elapsed(), milliseconds(5'500));
  EXPECT_TRUE(first.contacted());
}

}  // namespace
}  // namespace quilmor
