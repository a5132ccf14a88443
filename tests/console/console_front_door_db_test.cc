// The console's front door over HTTP against the private MariaDB: the names
// it answers to (a page of another site pointed at its address by DNS
// rebinding gets 421, and its forms are refused) and a login of an account
// that holds none of the console's roles.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "console/console_server.h"
#include "console/login.h"
#include "console/page.h"
#include "support/console_support.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_server.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace quilmor::console {
namespace {

using testing::ManualClock;
using testing::TempDir;
using testing::TestDatabase;

Reply whoami(const PageRequest& request) {
  Reply reply;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = "cuenta " + std::string(request.account);
  return reply;
}

DbSettings location_of(const TestDatabase& db) {
  DbSettings location = db.settings();
  location.user.clear();
  location.password.clear();
  location.custody_key.clear();
  location.connect_timeout_seconds = 5;
  return location;
}

struct Running {
  Running(ConsoleSettings settings, DbSettings location)
      : folder(std::make_unique<TempDir>()) {
    settings.db = location;
    settings.listen_port = 0;
    server = std::make_unique<ConsoleServer>(
        settings,
        ServerParts{testing::host_sockets(), clock,
                    testing::host_db_probe(location), folder->str(), err,
                    std::vector<PageRoute>{{"/prueba", whoami}}});
    const Status bound = server->bind();
    if (!bound) throw std::runtime_error(bound.error().message);
    thread = std::thread([this] { server->run(); });
  }
  ~Running() { finish(); }
  void finish() {
    server->stop();
    if (thread.joinable()) thread.join();
  }
  std::string port() const { return std::to_string(server->port()); }

  ManualClock clock;
  std::ostringstream err;
  std::unique_ptr<TempDir> folder;
  std::unique_ptr<ConsoleServer> server;
  std::thread thread;
};

std::string form_token(const std::string& html) {
  std::smatch match;
  if (!std::regex_search(html, match,
                         std::regex("name=\"csrf\" value=\"([^\"]+)\""))) {
    return "";
  }
  return match[1];
}

// A browser that sends the Host and Origin it is told (as one does at a
// name whose DNS answer is the console's address).
struct Client {
  explicit Client(const Running& console)
      : http("127.0.0.1", console.server->port()) {}
  httplib::Result get(const std::string& path, const std::string& host) {
    return http.Get(path.c_str(), {{"Host", host}});
  }
  // The login form read as `host`, then posted from `origin`.
  httplib::Result login(const std::string& host, const std::string& origin,
                        const std::string& account,
                        const std::string& password) {
    const auto form = http.Get("/entrar");
    const std::string token = form ? form_token(form->body) : "";
    return http.Post(
        "/entrar", {{"Host", host}, {"Origin", origin}},
        httplib::Params{
            {"usuario", account}, {"contrasena", password}, {"csrf", token}});
  }
  httplib::Client http;
};

class ConsoleHostsTest : public ::testing::Test {
 protected:
  ConsoleHostsTest() { testing::grant_default_role(db, "quilmor_informes"); }
  TestDatabase db;
  Running console{ConsoleSettings{}, location_of(db)};
};

TEST_F(ConsoleHostsTest, OnlyTheConsolesNamesAreAnswered) {
  const std::string port = console.port();
  struct Case {
    std::string host;
    bool answered;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, true},
      {"127.0.0.1", true},
      {"localhost:" + port, true},
      {"LocalHost:" + port, true},
      {"attacker.example:" + port, false},
      {"attacker.example", false},
      {"localhost.attacker.example:" + port, false},
      {"127.0.0.2:" + port, false},
      {"[::1]:" + port, false},
      {"", false},
  };
  Client client(console);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto salud = client.get("/salud", c.host);
    ASSERT_TRUE(salud);
    const auto form = client.get("/entrar", c.host);
    ASSERT_TRUE(form);
    if (c.answered) {
      EXPECT_EQ(salud->status, 200);
      EXPECT_EQ(form->status, 200);
      EXPECT_NE(form->body.find("Contraseña"), std::string::npos);
    } else {
      EXPECT_EQ(salud->status, 421);
      EXPECT_EQ(form->status, 421);
      EXPECT_NE(form->body.find("La consola no atiende a ese nombre"),
                std::string::npos);
      EXPECT_EQ(form->body.find("Contraseña"), std::string::npos);
    }
  }
}

// A page of attacker.example whose name now points at 127.0.0.1 posts the
// login form: its Host and its Origin are its own name.
TEST_F(ConsoleHostsTest, AFormOfAnotherNameLogsNobodyIn) {
  const std::string port = console.port();
  struct Case {
    std::string host;
    std::string origin;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 303},
      {"localhost:" + port, "http://localhost:" + port, 303},
      // The Origin is compared with the console's names, not with Host.
      {"localhost:" + port, "http://127.0.0.1:" + port, 303},
      {"attacker.example:" + port, "http://attacker.example:" + port, 421},
      {"127.0.0.1:" + port, "http://attacker.example:" + port, 403},
      {"127.0.0.1:" + port, "http://127.0.0.1:1", 403},
      {"127.0.0.1:" + port, "http://127.0.0.1", 403},
      {"127.0.0.1:" + port, "https://127.0.0.1:" + port, 403},
      {"127.0.0.1:" + port, "null", 403},
  };
  Client client(console);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.origin);
    const auto res = client.login(c.host, c.origin, db.name(), db.password());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 403) {
      EXPECT_NE(res->body.find("La petición no viene de la consola."),
                std::string::npos);
    }
    EXPECT_EQ(res->get_header_value("Set-Cookie").empty(), c.status != 303);
  }
}

TEST(ConsoleHostsSetting, ANamedConsoleAnswersToItsNamesOnly) {
  TestDatabase db;
  ConsoleSettings settings;
  settings.hosts = {"consola.example.org", "::1"};
  Running console(settings, location_of(db));
  const std::string port = console.port();
  Client client(console);
  EXPECT_EQ(client.get("/salud", "consola.example.org:" + port)->status, 200);
  EXPECT_EQ(client.get("/salud", "CONSOLA.example.org")->status, 200);
  EXPECT_EQ(client.get("/salud", "[::1]:" + port)->status, 200);
  EXPECT_EQ(client.get("/salud", "127.0.0.1:" + port)->status, 421);
  EXPECT_EQ(client.get("/salud", "localhost:" + port)->status, 421);
}

// An account of scripts/console-user with the notifier's role: its password
// is right, and it still opens no session.
class RolelessLoginTest : public ::testing::Test {
 protected:
  RolelessLoginTest() {
    db.sql().run(testing::db_script("views.sql"));
    db.sql().run(testing::db_script("accounts.sql"));
    const auto& server = testing::MariaDbServer::get();
    {
      std::ofstream defaults(folder.str() + "/admin.cnf");
      defaults << "[client]\nsocket=" << server.socket
               << "\nuser=" << server.admin << "\n";
    }
    const testing::ShellRun made = testing::run_shell(
        "'" QUILMOR_SOURCE_DIR "/scripts/console-user' --admin-defaults " +
        testing::shell_quote(folder.str() + "/admin.cnf") + " " + name +
        " quilmor_avisos 2>&1");
    EXPECT_EQ(made.status, 0) << made.out;
    const std::size_t at = made.out.rfind("password=");
    if (at != std::string::npos) password = made.out.substr(at + 9);
    while (!password.empty() && password.back() == '\n') password.pop_back();
  }
  ~RolelessLoginTest() override {
    console.finish();
    testing::AdminSql().run("DROP USER IF EXISTS '" + name + "'@'127.0.0.1'");
  }

  TempDir folder;
  TestDatabase db;
  const std::string name = "fd_" + testing::random_hex(8);
  std::string password;
  Running console{ConsoleSettings{}, location_of(db)};
};

TEST_F(RolelessLoginTest, IsRefusedWithItsLineAndLogged) {
  ASSERT_FALSE(password.empty());
  Client client(console);
  const std::string own = "127.0.0.1:" + console.port();
  const auto res = client.login(own, "http://" + own, name, password);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_NE(res->body.find(kNoConsoleRole), std::string::npos) << res->body;
  EXPECT_EQ(res->body.find(kLoginRefused), std::string::npos);
  EXPECT_TRUE(res->get_header_value("Set-Cookie").empty());
  EXPECT_EQ(console.server->sessions().size(), 0u);
  // Its connection closed with the refusal (the server may take a moment
  // to drop it from its list).
  std::string open = "?";
  for (int i = 0; i < 200 && open != "0"; ++i) {
    open = testing::AdminSql()
               .scalar(
                   "SELECT COUNT(*) FROM information_schema.processlist "
                   "WHERE user = '" +
                   name + "'")
               .value_or("?");
    if (open != "0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(open, "0");
  // A wrong password of the same account is still just a wrong password.
  const auto wrong = client.login(own, "http://" + own, name, "no es");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_NE(wrong->body.find(kLoginRefused), std::string::npos);

  console.finish();
  // The account may not call the procedure that records logins, so the
  // refusal is in the console's log, with the account and the address.
  EXPECT_NE(console.err.str().find(
                "[!] Inicio de sesión rechazado: la cuenta " + name +
                " no tiene ninguno de los roles de la "
                "consola (desde 127.0.0.1)."),
            std::string::npos)
      << console.err.str();
}

}  // namespace
}  // namespace quilmor::console
