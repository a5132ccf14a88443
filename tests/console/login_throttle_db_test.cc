// The login's throttle over HTTP against the private MariaDB: names the
// database would read otherwise than typed never reach it and count against
// the account it would read, another account's login does not reset an
// address, attempts sent together after a delay go one at a time, and a
// flood of made-up names neither frees a real account from the throttle nor
// keeps its failures out of the audit trail.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console_server.h"
#include "console/csrf.h"
#include "console/login.h"
#include "console/page.h"
#include "support/console_support.h"
#include "support/loopback_listener.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace quilmor::console {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::TempDir;
using testing::TestDatabase;

Reply whoami(const PageRequest& request) {
  Reply reply;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = "cuenta " + std::string(request.account);
  return reply;
}

struct Running {
  Running(DbSettings location, std::function<bool()> answers = {})
      : folder(std::make_unique<TempDir>()) {
    ConsoleSettings settings;
    settings.db = location;
    settings.listen_port = 0;
    if (!answers) answers = testing::host_db_probe(location);
    server = std::make_unique<ConsoleServer>(
        settings, ServerParts{testing::host_sockets(),
                              clock,
                              answers,
                              folder->str(),
                              err,
                              {{"/prueba", whoami}},
                              {}});
    const Status bound = server->bind();
    if (!bound) throw std::runtime_error(bound.error().message);
    thread = std::thread([this] { server->run(); });
  }
  ~Running() {
    server->stop();
    if (thread.joinable()) thread.join();
  }

  ManualClock clock;
  std::ostringstream err;
  std::unique_ptr<TempDir> folder;
  std::unique_ptr<ConsoleServer> server;
  std::thread thread;
};

DbSettings location_of(const TestDatabase& db) {
  DbSettings location = db.settings();
  location.user.clear();
  location.password.clear();
  location.custody_key.clear();
  location.connect_timeout_seconds = 5;
  return location;
}

std::string form_token(const std::string& html) {
  std::smatch match;
  if (!std::regex_search(html, match,
                         std::regex("name=\"csrf\" value=\"([^\"]+)\""))) {
    return "";
  }
  return match[1];
}

// A browser at one loopback address (127.0.0.1 unless told).
class Browser {
 public:
  explicit Browser(const Running& console,
                   const std::string& address = "127.0.0.1")
      : origin_("http://127.0.0.1:" + std::to_string(console.server->port())),
        client_("127.0.0.1", console.server->port()) {
    client_.set_interface(address);
  }
  // The login form, then its post: the status of the answer (0: none).
  int login(const std::string& account, const std::string& password) {
    prepare();
    return send(account, password);
  }
  // The form only, so that the post can be sent later.
  void prepare() {
    const auto form = client_.Get("/entrar");
    token_ = form ? form_token(form->body) : "";
  }
  int send(const std::string& account, const std::string& password) {
    const auto res = client_.Post(
        "/entrar", {{"Origin", origin_}},
        httplib::Params{
            {"usuario", account}, {"contrasena", password}, {"csrf", token_}});
    if (!res) return 0;
    body = res->body;
    return res->status;
  }

  std::string body;

 private:
  std::string origin_;
  httplib::Client client_;
  std::string token_;
};

TEST(LoginNames, NamesTheDatabaseWouldReadOtherwiseNeverReachIt) {
  // A database that listens and never answers: a login that reaches it is
  // a connection waiting there.
  testing::LoopbackListener database;
  DbSettings location;
  location.host = "127.0.0.1";
  location.port = database.port();
  location.connect_timeout_seconds = 1;
  location.read_write_timeout_seconds = 1;
  Running console(location, [] { return true; });
  Browser browser(console);
  const std::string cases[] = {
      "victim" + std::string(1, '\0') + "7",
      "victim\tN",
      "victim\x7f",
      "victim\u0085",
      "victim\xff",
      std::string(129, 'v'),  // the server keeps 128 characters
      "",
  };
  for (const std::string& name : cases) {
    console.clock.advance(10min);
    EXPECT_EQ(browser.login(name, "una contraseña"), 401) << name;
    EXPECT_NE(browser.body.find(kLoginRefused), std::string::npos) << name;
    EXPECT_FALSE(database.contacted()) << name;
  }
  // What the test would see of a name that is sent.
  console.clock.advance(10min);
  EXPECT_EQ(browser.login("victim", "una contraseña"), 401);
  EXPECT_TRUE(database.contacted());
}

class LoginThrottleDbTest : public ::testing::Test {
 protected:
  LoginThrottleDbTest() { testing::grant_default_role(db, "quilmor_informes"); }
  TestDatabase db;
  Running console{location_of(db)};
};

TEST_F(LoginThrottleDbTest, NulSuffixedNamesAreGuessesAtTheAccount) {
  Browser browser(console);
  // The right password after a NUL opens nothing.
  EXPECT_EQ(
      browser.login(db.name() + std::string(1, '\0') + "x", db.password()),
      401);
  for (int n = 0; n < 20; ++n) {
    console.clock.advance(10min);
    EXPECT_EQ(
        browser.login(db.name() + std::string(1, '\0') + std::to_string(n),
                      "adivinada" + std::to_string(n)),
        401)
        << n;
  }
  // From another address (which is not waiting itself) the account waits.
  Browser elsewhere(console, "127.0.0.2");
  ASSERT_EQ(browser.login("otra_cuenta", "x"), 429);
  ASSERT_EQ(elsewhere.login("otra_cuenta", "x"), 401);
  EXPECT_EQ(elsewhere.login(db.name(), db.password()), 429);
  console.clock.advance(10min);
  EXPECT_EQ(elsewhere.login(db.name(), db.password()), 303);
}

TEST_F(LoginThrottleDbTest, AnotherAccountsLoginKeepsTheAddressesFailures) {
  Browser browser(console);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(browser.login("custodia_x", "a"), 401);
  // The insider logs in with their own account between guesses.
  EXPECT_EQ(browser.login(db.name(), db.password()), 303);
  EXPECT_EQ(browser.login("custodia_x", "b"), 401);
  // Three failures from the address: it waits, whatever the account.
  EXPECT_EQ(browser.login("otra_cuenta", "c"), 429);
  EXPECT_EQ(browser.login(db.name(), db.password()), 429);
}

TEST_F(LoginThrottleDbTest, AttemptsSentTogetherAfterADelayGoOneAtATime) {
  Browser first(console);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first.login(db.name(), "mal"), 401);
  console.clock.advance(1s);
  constexpr int kTogether = 6;
  std::vector<std::unique_ptr<Browser>> browsers;
  for (int i = 0; i < kTogether; ++i) {
    browsers.push_back(std::make_unique<Browser>(console));
    browsers.back()->prepare();
  }
  std::atomic<int> ready{0};
  std::vector<int> statuses(kTogether, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTogether; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kTogether) std::this_thread::yield();
      statuses[static_cast<std::size_t>(i)] =
          browsers[static_cast<std::size_t>(i)]->send(
              db.name(), "mal" + std::to_string(i));
    });
  }
  for (std::thread& t : threads) t.join();
  int tried = 0;
  for (const int status : statuses) {
    EXPECT_TRUE(status == 401 || status == 429) << status;
    if (status == 401) ++tried;
  }
  EXPECT_LE(tried, 1);
}

// A real account with a console role, so its logins write the trail.
class LoginTrailDbTest : public ::testing::Test {
 protected:
  LoginTrailDbTest() {
    db.sql().run(testing::db_script("views.sql"));
    db.sql().run(testing::db_script("accounts.sql"));
    const std::string account = "'" + name + "'@'127.0.0.1'";
    db.sql().run("CREATE USER " + account + " IDENTIFIED BY '" + password +
                 "'; GRANT quilmor_operador TO " + account +
                 "; SET DEFAULT ROLE quilmor_operador FOR " + account);
  }
  ~LoginTrailDbTest() override {
    console.reset();
    db.sql().run("DROP USER IF EXISTS '" + name + "'@'127.0.0.1'");
  }

  TestDatabase db;
  const std::string name = "lt_" + testing::random_hex(8);
  const std::string password = testing::random_hex(20);
  std::unique_ptr<Running> console = std::make_unique<Running>(location_of(db));
};

TEST_F(LoginTrailDbTest, MadeUpNamesPushOutNoRealAccountsFailures) {
  Browser browser(*console);
  for (int i = 0; i < 1000; ++i) {
    console->clock.advance(10min);
    ASSERT_EQ(browser.login("inventada_" + std::to_string(i), "x"), 401) << i;
  }
  for (int i = 0; i < 3; ++i) {
    console->clock.advance(10min);
    EXPECT_EQ(browser.login(name, "no es"), 401) << i;
  }
  // Still throttled, from anywhere.
  Browser elsewhere(*console, "127.0.0.2");
  EXPECT_EQ(elsewhere.login(name, password), 429);
  console->clock.advance(1s);
  ASSERT_EQ(elsewhere.login(name, password), 303);
  EXPECT_EQ(*db.sql().scalar(
                "SELECT GROUP_CONCAT(CONCAT(cuenta, ' ', tipo, ': ', detalle) "
                "ORDER BY id SEPARATOR ' | ') FROM auditoria_consola"),
            name +
                " INICIO_SESION_FALLIDO: 3 intentos fallidos antes de este "
                "inicio de sesión; el último desde 127.0.0.1 | " +
                name + " INICIO_SESION: ");
}

}  // namespace
}  // namespace quilmor::console
