// The console's server over HTTP against the private MariaDB: the login,
// the session and its connection, expiry, the CSRF and Origin checks, the
// throttle, /salud, the headers and the log. The pages are a test route of
// its own, so the server is tested without the pages package.
#include "console/console_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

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

// The page behind the login: who the database says the session is, and the
// session's form token.
Reply whoami(const PageRequest& request) {
  // The body's account comes from the session, not from this query; CURRENT_USER() only proves
  // that the session's own connection still answers. When no row comes back, or the row tests
  // false, the status becomes 500 instead of 200.
  auto row = request.db.first_row("SELECT CURRENT_USER()", {});
  Reply reply;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = "cuenta " + std::string(request.account) + " csrf " +
               std::string(request.csrf_token) + " silencio " +
               std::to_string(request.silent_days);
  if (!row || !*row) reply.status = 500;
  return reply;
}

// A reply written in pieces, each asking the session's connection.
Reply counted(const PageRequest& request) {
  // Each of the 200 chunks runs a query on the session's connection before it is written. A stream
  // that reaches the client therefore shows the connection stayed usable for as long as the reply
  // was open.
  Reply reply;
  reply.content_type = "text/csv; charset=utf-8";
  DbConnection* db = &request.db;
  // The lambda runs after counted has returned, so it captures the connection's address rather
  // than the request. It stops early when a query gives nothing or when write returns false, for
  // example when the client has gone.
  reply.stream = [db](const std::function<bool(std::string_view)>& write) {
    for (int i = 0; i < 200; ++i) {
      auto row = db->first_row("SELECT 1", {});
      if (!row || !write("fila " + std::to_string(i) + "\n")) return;
    }
  };
  return reply;
}

// Owns a ConsoleServer on a thread of its own, with a manual clock, an error stream and a scratch
// folder. Tests move the clock and read the stream and the folder directly. The constructor
// returns only once bind has succeeded, so a test never talks to a server that is not listening.
struct Running {
  Running(ConsoleSettings settings, DbSettings location,
          std::function<bool()> answers = {},
          std::vector<PageRoute> pages = {{"/prueba", whoami},
                                          {"/flujo", counted}},
          std::vector<ActionRoute> actions = {})
      : folder(std::make_unique<TempDir>()) {
    // Whatever the caller passed, these three settings are forced. Port 0 lets the system choose a
    // free port, which origin() and Browser read back through server->port(). Nine silent days is
    // the value whoami reports as "silencio 9".
    settings.db = location;
    settings.listen_port = 0;
    settings.silent_days = 9;
    // By default /salud asks the real host for the database at `location`; a test can pass its own
    // answer instead.
    if (!answers) answers = testing::host_db_probe(location);
    server = std::make_unique<ConsoleServer>(
        settings,
        ServerParts{testing::host_sockets(), clock, answers, folder->str(), err,
                    std::move(pages), std::move(actions)});
    // Binding happens before the thread starts, so a port or TLS failure throws here with the
    // server's message rather than surfacing inside run().
    const Status bound = server->bind();
    if (!bound) throw std::runtime_error(bound.error().message);
    thread = std::thread([this] { server->run(); });
  }
  // The destructor joins the thread; destroying a joinable std::thread would terminate the
  // program.
  ~Running() { finish(); }
  // Stops the server and waits until it has ended.
  void finish() {
    // stop() comes first so that run() returns and join() can end; finish() may be called twice,
    // because the joinable check skips a second join.
    server->stop();
    if (thread.joinable()) thread.join();
  }
  // The value a same-site browser sends as Origin. The posts in
  // PostsWithoutTokenOrFromElsewhereChangeNothing show that scheme, host and port must all match
  // it.
  std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(server->port());
  }

  ManualClock clock;
  std::ostringstream err;
  std::unique_ptr<TempDir> folder;
  std::unique_ptr<ConsoleServer> server;
  std::thread thread;
};

// User, password and custody key are cleared, so the server holds no database account of its own.
// Every connection it opens uses the account typed into the login form.
DbSettings location_of(const TestDatabase& db) {
  DbSettings location = db.settings();
  location.user.clear();
  location.password.clear();
  location.custody_key.clear();
  location.connect_timeout_seconds = 5;
  return location;
}

// Pulls the hidden form token out of a page. For `name="csrf" value="ab12"` it returns "ab12", and
// it returns "" when the page has no such field.
std::string form_token(const std::string& html) {
  std::smatch match;
  if (!std::regex_search(html, match,
                         std::regex("name=\"csrf\" value=\"([^\"]+)\""))) {
    return "";
  }
  return match[1];
}

// Returns the session id only when Set-Cookie starts with the session cookie's name. For
// "<name>=ab12; Path=/" it yields "ab12". With no ';' the length underflows, and substr then takes
// the rest of the header.
std::string session_cookie(const httplib::Result& res) {
  const std::string header = res->get_header_value("Set-Cookie");
  const std::string prefix = std::string(kSessionCookie) + "=";
  if (header.rfind(prefix, 0) != 0) return "";
  return header.substr(prefix.size(), header.find(';') - prefix.size());
}

// A browser of one site: its cookie and the pages it asks for.
class Browser {
 public:
  explicit Browser(const Running& console)
      : origin_(console.origin()),
        client_("127.0.0.1", console.server->port()) {}

  // Plain GETs carry the cookie but never an Origin header.
  httplib::Result get(const std::string& path) {
    return client_.Get(path.c_str(), headers(""));
  }
  // A form posted from `origin` ("" for none; the console's by default).
  httplib::Result post(const std::string& path, const httplib::Params& form,
                       std::optional<std::string> origin = std::nullopt) {
    // Passing "" explicitly suppresses the header, because headers() skips an empty origin.
    // Leaving the argument out sends the console's own origin.
    return client_.Post(path.c_str(), headers(origin.value_or(origin_)), form);
  }
  httplib::Result login(const std::string& account,
                        const std::string& password) {
    // The login form is fetched first because its token must accompany the post; a post without it
    // is refused with 403.
    const auto form = get("/entrar");
    auto res = post("/entrar", {{"usuario", account},
                                {"contrasena", password},
                                {"csrf", form_token(form->body)}});
    // The cookie is replaced only on a 303. A refused login leaves any earlier session id in
    // place, which AWrongAccountOrPasswordGetsOneMessage relies on.
    if (res && res->status == 303) cookie = session_cookie(res);
    return res;
  }
  // Reads the session's token from whoami's body: the 64 characters after "csrf ". This works only
  // while logged in, since otherwise /prueba answers 303 with no such text.
  std::string csrf() {
    const auto page = get("/prueba");
    const std::size_t at = page->body.find("csrf ");
    return page->body.substr(at + 5, 64);
  }

  // Public so that a test can put back an older session id and check that the server no longer
  // accepts it.
  std::string cookie;

 private:
  httplib::Headers headers(const std::string& origin) const {
    httplib::Headers h;
    if (!cookie.empty())
      h.emplace("Cookie", std::string(kSessionCookie) + "=" + cookie);
    if (!origin.empty()) h.emplace("Origin", origin);
    return h;
  }
  std::string origin_;
  httplib::Client client_;
};

// Members are built before the constructor body runs, so the server is already listening when the
// test account gets its default role. The role is still in place before any login.
class ConsoleServerTest : public ::testing::Test {
 protected:
  ConsoleServerTest() { testing::grant_default_role(db, "quilmor_informes"); }
  TestDatabase db;
  Running console{ConsoleSettings{}, location_of(db)};
};

TEST_F(ConsoleServerTest, LoginOpensASessionAsTheAccount) {
  Browser browser(console);
  // Without a session, "/" sends the browser to the login page and a protected page answers 303.
  EXPECT_EQ(browser.get("/")->get_header_value("Location"), "/entrar");
  EXPECT_EQ(browser.get("/prueba")->status, 303);
  const auto form = browser.get("/entrar");
  EXPECT_NE(form->body.find("Usuario"), std::string::npos);
  EXPECT_NE(form->body.find("Contraseña"), std::string::npos);
  EXPECT_NE(form->body.find("Entrar"), std::string::npos);

  const auto res = browser.login(db.name(), db.password());
  ASSERT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/panel");
  // The exact cookie attributes: sent only over HTTPS, hidden from scripts, and never sent on
  // cross-site requests.
  EXPECT_EQ(res->get_header_value("Set-Cookie"),
            std::string(kSessionCookie) + "=" + browser.cookie +
                "; Path=/; Secure; HttpOnly; SameSite=Strict");
  EXPECT_TRUE(std::regex_match(browser.cookie, std::regex("[0-9a-f]{64}")));

  const auto page = browser.get("/prueba");
  ASSERT_EQ(page->status, 200);
  // The body's text up to " csrf" is exactly "cuenta " plus the test account's name.
  EXPECT_EQ(page->body.substr(0, page->body.find(" csrf")),
            "cuenta " + db.name());
  EXPECT_NE(page->body.find("silencio 9"), std::string::npos);
  EXPECT_EQ(browser.get("/")->get_header_value("Location"), "/panel");
  // The database itself shows one open connection for the account, the one this session holds.
  EXPECT_EQ(db.open_sessions(1), 1);
}

TEST_F(ConsoleServerTest, EachLoginGetsANewIdAndEndsTheOldSession) {
  Browser browser(console);
  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  const std::string first = browser.cookie;
  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  // A second login issues a fresh id and leaves one session in the store; the first id then leads
  // back to the login page.
  EXPECT_NE(browser.cookie, first);
  EXPECT_EQ(console.server->sessions().size(), 1u);
  browser.cookie = first;
  EXPECT_EQ(browser.get("/prueba")->status, 303);
}

TEST_F(ConsoleServerTest, AWrongAccountOrPasswordGetsOneMessage) {
  // An unknown account and a wrong password are answered alike: 401, the same message and no
  // cookie. Neither leaves a session behind.
  for (const auto& [account, password] :
       {std::pair{db.name(), std::string("no-es-la-clave")},
        std::pair{std::string("nadie_" + db.name()), db.password()}}) {
    Browser browser(console);
    const auto res = browser.login(account, password);
    ASSERT_EQ(res->status, 401) << account;
    EXPECT_NE(res->body.find(kLoginRefused), std::string::npos);
    EXPECT_TRUE(res->get_header_value("Set-Cookie").empty());
    EXPECT_EQ(browser.get("/prueba")->status, 303);
  }
  EXPECT_EQ(console.server->sessions().size(), 0u);
}

TEST_F(ConsoleServerTest, IdleAndOldSessionsExpireOnTheServer) {
  Browser browser(console);
  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  // Used every ten minutes, it lives up to its eight hours.
  for (int i = 0; i < 47; ++i) {
    console.clock.advance(10min);
    ASSERT_EQ(browser.get("/prueba")->status, 200) << i;
  }
  console.clock.advance(10min);
  EXPECT_EQ(browser.get("/prueba")->status, 303);
  EXPECT_EQ(db.open_sessions(0), 0);

  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  // Idle for 14 minutes the session survives, and that request renews it; 15 more minutes of
  // silence ends it.
  console.clock.advance(14min);
  ASSERT_EQ(browser.get("/prueba")->status, 200);
  console.clock.advance(15min);
  EXPECT_EQ(browser.get("/prueba")->status, 303);
  EXPECT_EQ(db.open_sessions(0), 0);
}

TEST_F(ConsoleServerTest, SweepClosesTheConnectionsOfExpiredSessions) {
  Browser browser(console);
  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  ASSERT_EQ(db.open_sessions(1), 1);
  console.clock.advance(16min);
  // sweep() ends expired sessions and closes their database connections without any request
  // arriving.
  console.server->sessions().sweep();
  EXPECT_EQ(console.server->sessions().size(), 0u);
  EXPECT_EQ(db.open_sessions(0), 0);
}

TEST_F(ConsoleServerTest, LogoutClosesTheConnection) {
  Browser browser(console);
  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  ASSERT_EQ(db.open_sessions(1), 1);
  const auto res = browser.post("/salir", {{"csrf", browser.csrf()}});
  ASSERT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/entrar");
  // Logout clears the browser's cookie with Max-Age=0 as well as closing the session's connection.
  EXPECT_NE(res->get_header_value("Set-Cookie").find("Max-Age=0"),
            std::string::npos);
  EXPECT_EQ(db.open_sessions(0), 0);
  EXPECT_EQ(browser.get("/prueba")->status, 303);
}

TEST_F(ConsoleServerTest, PostsWithoutTokenOrFromElsewhereChangeNothing) {
  Browser browser(console);
  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  const std::string token = browser.csrf();
  struct Case {
    const char* what;
    httplib::Params form;
    std::string origin;
  };
  // Each case fails one check: the token is missing or wrong, or the Origin has another host, port
  // or scheme, or is absent. Each one must get 403 and leave the session alive.
  const Case cases[] = {
      {"no token", {}, console.origin()},
      {"wrong token", {{"csrf", std::string(64, 'a')}}, console.origin()},
      {"foreign origin", {{"csrf", token}}, "http://evil.example"},
      {"other port", {{"csrf", token}}, "http://127.0.0.1:1"},
      {"https for http",
       {{"csrf", token}},
       "https://127.0.0.1:" + std::to_string(console.server->port())},
      {"no origin", {{"csrf", token}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser.post("/salir", c.form, c.origin)->status, 403) << c.what;
    EXPECT_EQ(browser.get("/prueba")->status, 200) << c.what;
  }
  EXPECT_EQ(db.open_sessions(1), 1);

  // The login form checks its origin and its token too.
  Browser other(console);
  const auto form = other.get("/entrar");
  const httplib::Params login = {{"usuario", db.name()},
                                 {"contrasena", db.password()},
                                 {"csrf", form_token(form->body)}};
  // The login post also needs the console's Origin, and "1.abc" shows that a malformed token is
  // refused like a wrong one. The single session counted at the end is this test's first login.
  EXPECT_EQ(other.post("/entrar", login, "http://evil.example")->status, 403);
  EXPECT_EQ(other.post("/entrar", login, "")->status, 403);
  EXPECT_EQ(other
                .post("/entrar", {{"usuario", db.name()},
                                  {"contrasena", db.password()},
                                  {"csrf", "1.abc"}})
                ->status,
            403);
  EXPECT_EQ(console.server->sessions().size(), 1u);
}

TEST_F(ConsoleServerTest, FailedLoginsSlowDownPerAccountAndAddress) {
  Browser browser(console);
  // After three failed logins the next attempt waits one second, and even the right password is
  // not checked.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(browser.login(db.name(), "mal")->status, 401) << i;
  }
  // Delayed: not even the right password is tried.
  auto res = browser.login(db.name(), db.password());
  EXPECT_EQ(res->status, 429);
  EXPECT_NE(res->body.find("Demasiados intentos fallidos. Espere 1 segundo"),
            std::string::npos);
  console.clock.advance(1s);
  // One more failure after that second raises the wait to two seconds. The delay also applies to a
  // different account from the same address.
  EXPECT_EQ(browser.login(db.name(), "mal")->status, 401);
  res = browser.login(db.name(), db.password());
  EXPECT_EQ(res->status, 429);
  EXPECT_NE(res->body.find("Espere 2 segundos"), std::string::npos);
  // The address is delayed for another account as well.
  EXPECT_EQ(browser.login("otra_cuenta", "x")->status, 429);
  console.clock.advance(2s);
  EXPECT_EQ(browser.login(db.name(), db.password())->status, 303);
}

TEST_F(ConsoleServerTest, EveryReplyCarriesTheSecurityHeaders) {
  Browser browser(console);
  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  // Every kind of reply gets the same headers: a page, a protected page, a 404, the health probe
  // and a static file.
  for (const char* path :
       {"/entrar", "/prueba", "/no-existe", "/salud", "/static/console.css"}) {
    const auto res = browser.get(path);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
              kContentSecurityPolicy)
        << path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "same-origin");
    // Exactly one Cache-Control header is sent. Static files may be cached for a day (86400
    // seconds); everything else is no-store.
    EXPECT_EQ(res->get_header_value_count("Cache-Control"), 1u) << path;
    EXPECT_EQ(res->get_header_value("Cache-Control"),
              std::string(path).starts_with("/static/")
                  ? "public, max-age=86400"
                  : "no-store")
        << path;
    // Over plain HTTP no Strict-Transport-Security header is sent.
    EXPECT_FALSE(res->has_header("Strict-Transport-Security")) << path;
  }
  EXPECT_EQ(browser.get("/no-existe")->status, 404);
  const auto css = browser.get("/static/console.css");
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_NE(css->body.find(".chart"), std::string::npos);
}

TEST_F(ConsoleServerTest, AStreamedReplyHoldsTheSessionsConnection) {
  Browser browser(console);
  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  const auto res = browser.get("/flujo");
  ASSERT_EQ(res->status, 200);
  // A reply with a stream goes out chunked and arrives whole, all 200 lines in order.
  EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "fila " + std::to_string(i) + "\n";
  EXPECT_EQ(res->body, expected);
  // The connection was let go when the stream ended.
  EXPECT_EQ(browser.get("/prueba")->status, 200);
}

TEST_F(ConsoleServerTest, ALostConnectionEndsTheSession) {
  Browser browser(console);
  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  // The session's server-side connection is found by the account's name in the process list and
  // killed from outside the console.
  const auto id = db.sql().scalar(
      "SELECT id FROM information_schema.processlist WHERE user = '" +
      db.name() + "'");
  ASSERT_TRUE(id);
  db.sql().run("KILL CONNECTION " + *id);
  ASSERT_EQ(db.open_sessions(0), 0);
  // The next request notices the lost connection, sends the browser to log in again and removes
  // the session from the store.
  EXPECT_EQ(browser.get("/prueba")->get_header_value("Location"), "/entrar");
  EXPECT_EQ(console.server->sessions().size(), 0u);
}

TEST_F(ConsoleServerTest, TheLogHasOneLinePerRequestAndNoSecret) {
  Browser browser(console);
  ASSERT_EQ(browser.login(db.name(), "clave-equivocada")->status, 401);
  ASSERT_EQ(browser.login(db.name(), db.password())->status, 303);
  const std::string token = browser.csrf();
  ASSERT_EQ(browser.get("/prueba?q=secreto")->status, 200);
  ASSERT_EQ(browser.post("/salir", {{"csrf", token}})->status, 303);
  // The server is stopped before the log is read, so every request line has been written.
  console.finish();

  const std::string log = console.folder->read("quilmor-console.log");
  // The log file and the error stream receive the same text.
  EXPECT_EQ(log, console.err.str());
  const std::string time = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\dZ ";
  const std::string account = db.name();
  // Each request gives one line: time, account or "-" before login, address, method, path, status
  // and duration. A failed login adds a line naming the account and the address.
  for (const std::string& line : std::vector<std::string>{
           std::string("- 127\\.0\\.0\\.1 GET /entrar 200 \\d+ms"),
           "inicio de sesión fallido: cuenta " + account +
               " desde 127\\.0\\.0\\.1",
           "- 127\\.0\\.0\\.1 POST /entrar 401 \\d+ms",
           account + " 127\\.0\\.0\\.1 POST /entrar 303 \\d+ms",
           account + " 127\\.0\\.0\\.1 GET /prueba 200 \\d+ms",
           account + " 127\\.0\\.0\\.1 POST /salir 303 \\d+ms"}) {
    EXPECT_TRUE(
        std::regex_search(log, std::regex("(^|\n)" + time + line + "\n")))
        << line << "\n"
        << log;
  }
  // Neither password, nor the cookie, nor the form token, nor the query string ("?q=secreto")
  // appear anywhere in the log.
  for (const std::string& secret :
       {db.password(), std::string("clave-equivocada"), browser.cookie, token,
        std::string("secreto")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(ConsoleHealth, AnswersWhetherTheDatabaseGreets) {
  TestDatabase db;
  Running up(ConsoleSettings{}, location_of(db));
  auto res = Browser(up).get("/salud");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok\n");

  DbSettings closed = location_of(db);
  // A port with nothing listening stands for a database that is down: /salud answers 503 with a
  // message in its body.
  closed.port = testing::closed_port();
  Running down(ConsoleSettings{}, closed);
  res = Browser(down).get("/salud");
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "la base de datos no responde\n");
  // And a login then says so, without counting a failure.
  Browser browser(down);
  const auto login = browser.login(db.name(), db.password());
  EXPECT_EQ(login->status, 503);
  EXPECT_NE(login->body.find(kDatabaseDown), std::string::npos);
}

TEST(ConsoleTls, ACertificateThatDoesNotLoadIsRefusedAtStart) {
  TempDir tls;
  tls.write("console.crt", "no es un certificado");
  tls.write("console.key", "ni una clave");
  ConsoleSettings settings;
  settings.tls_cert = tls.str() + "/console.crt";
  settings.tls_key = tls.str() + "/console.key";
  std::ostringstream err;
  ManualClock clock;
  // The health check always answers true and no folder is given, so only the certificate can fail.
  // bind() refuses the files and names the setting to correct.
  ConsoleServer server(
      settings,
      {testing::host_sockets(), clock, [] { return true; }, "", err, {}});
  const Status bound = server.bind();
  ASSERT_FALSE(bound);
  EXPECT_NE(bound.error().message.find("CONSOLE_TLS_CERT"), std::string::npos);
}

// The console's own pages and actions over HTTP, on a database with the
// views and roles: an action needs the session's form token and the
// console's Origin, answers 303 with a notice the next page shows once, and
// 403 when the database refuses the account; logins and failed logins go
// to the audit trail as the account.
class ConsoleActionsTest : public ::testing::Test {
 protected:
  // The database gets its views and accounts scripts, one machine and one high-severity alert. The
  // alert's id is kept as a string for use in forms and queries.
  ConsoleActionsTest() {
    db.sql().run(testing::db_script("views.sql"));
    db.sql().run(testing::db_script("accounts.sql"));
    db.sql().run(
        "INSERT INTO equipos (uuid, hostname, dominio_workgroup, marca, "
        "modelo, numero_serie) VALUES ('U-1', 'PC-1', 'W', 'M', 'X', 'S');"
        "INSERT INTO alertas_infraestructura (equipo_id, tipo_alerta, "
        "severidad, titulo, descripcion) SELECT id, 'BITLOCKER_DESACTIVADO', "
        "'ALTA', 't', 'd' FROM equipos");
    alert = *db.sql().scalar("SELECT MAX(id) FROM alertas_infraestructura");
    // Pointers to the members let the loop store each random account name. Both accounts share one
    // password and may connect only from 127.0.0.1.
    for (auto [name, role] : {std::pair{&operator_name, "quilmor_operador"},
                              std::pair{&reporter_name, "quilmor_informes"}}) {
      *name = "ca_" + testing::random_hex(8);
      const std::string account = "'" + *name + "'@'127.0.0.1'";
      db.sql().run("CREATE USER " + account + " IDENTIFIED BY '" + password +
                   "'; GRANT " + role + " TO " + account +
                   "; SET DEFAULT ROLE " + std::string(role) + " FOR " +
                   account);
    }
  }
  // The server is stopped before the two accounts are dropped, while db still exists.
  ~ConsoleActionsTest() override {
    console.finish();
    for (const std::string& name : {operator_name, reporter_name}) {
      db.sql().run("DROP USER IF EXISTS '" + name + "'@'127.0.0.1'");
    }
  }
  // Gives the alert's state and who it is assigned to, with "-" for no one: "PENDIENTE -" before
  // any action.
  std::string state() {
    return *db.sql().scalar(
        "SELECT CONCAT(estado, ' ', IFNULL(asignada_a, '-')) FROM "
        "alertas_infraestructura WHERE id = " +
        alert);
  }

  TestDatabase db;
  std::string alert;
  std::string operator_name;
  std::string reporter_name;
  const std::string password = testing::random_hex(20);
  // Unlike the other fixture, this server runs the console's real pages and actions, not the test
  // routes.
  Running console{ConsoleSettings{},
                  location_of(db),
                  {},
                  console_pages(),
                  console_actions()};
};

TEST_F(ConsoleActionsTest, OperatorAcknowledgesWithTheFormsTokenOnly) {
  Browser browser(console);
  ASSERT_EQ(browser.login(operator_name, password)->status, 303);
  const std::string token = form_token(browser.get("/alertas")->body);
  ASSERT_FALSE(token.empty());
  const httplib::Params form = {{"accion", "asignar"},
                                {"alerta", alert},
                                {"volver", "/alertas?estado=PENDIENTE"}};

  // Without the token, with another's, or from another site: nothing.
  httplib::Params wrong = form;
  wrong.emplace("csrf", std::string(64, 'a'));
  // The form is sent with no token, with a well-formed token that is not the session's, and with
  // the right token from another site. All three get 403, and the alert's state is left unchanged.
  EXPECT_EQ(browser.post("/alertas/cambiar", form)->status, 403);
  EXPECT_EQ(browser.post("/alertas/cambiar", wrong)->status, 403);
  httplib::Params right = form;
  right.emplace("csrf", token);
  EXPECT_EQ(
      browser.post("/alertas/cambiar", right, "https://otro.example")->status,
      403);
  EXPECT_EQ(state(), "PENDIENTE -");

  const auto done = browser.post("/alertas/cambiar", right);
  // The action redirects to the form's "volver" target. Assigning leaves the alert PENDIENTE but
  // records the operator as its holder.
  ASSERT_EQ(done->status, 303);
  EXPECT_EQ(done->get_header_value("Location"), "/alertas?estado=PENDIENTE");
  EXPECT_EQ(state(), "PENDIENTE " + operator_name);
  const std::string notice = "1 alerta asignada a usted.";
  // The notice appears on the first page after the action and is gone from the next one.
  EXPECT_NE(browser.get("/alertas?estado=PENDIENTE")->body.find(notice),
            std::string::npos);
  EXPECT_EQ(browser.get("/alertas")->body.find(notice), std::string::npos)
      << "shown once";
  // The audit trail names the account and address for the login and for the acknowledgement, in
  // that order.
  EXPECT_EQ(*db.sql().scalar("SELECT GROUP_CONCAT(CONCAT(cuenta, ' ', tipo, "
                             "' ', direccion) ORDER BY id) FROM "
                             "auditoria_consola"),
            operator_name + " INICIO_SESION 127.0.0.1," + operator_name +
                " ALERTA_RECONOCIDA 127.0.0.1");
}

TEST_F(ConsoleActionsTest, ReportingAccountsForgedChangeIsForbidden) {
  Browser browser(console);
  ASSERT_EQ(browser.login(reporter_name, password)->status, 303);
  const std::string page = browser.get("/alertas")->body;
  // The reporting account's page offers no change form. A post it forges anyway is refused with
  // 403 by the database, the state stays as it was, and the audit page is forbidden to it too.
  EXPECT_EQ(page.find("/alertas/cambiar"), std::string::npos);
  const auto res =
      browser.post("/alertas/cambiar", {{"csrf", form_token(page)},
                                        {"accion", "resolver"},
                                        {"alerta", alert},
                                        {"comentario", "forzado"}});
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(state(), "PENDIENTE -");
  EXPECT_EQ(browser.get("/auditoria")->status, 403);
}

TEST_F(ConsoleActionsTest, FailedLoginsAreRecordedAtTheNextLogin) {
  Browser browser(console);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(browser.login(operator_name, "no es")->status, 401);
  }
  // Failed logins write nothing to the audit trail at the time they happen.
  EXPECT_EQ(*db.sql().scalar("SELECT COUNT(*) FROM auditoria_consola"), "0");
  console.clock.advance(std::chrono::minutes(10));
  // The successful login first writes one summary row: the number of failures and the address of
  // the last one. It then writes its own INICIO_SESION row, and the operator can see both on
  // /auditoria.
  ASSERT_EQ(browser.login(operator_name, password)->status, 303);
  EXPECT_EQ(*db.sql().scalar(
                "SELECT GROUP_CONCAT(CONCAT(cuenta, ' ', tipo, ': ', detalle) "
                "ORDER BY id SEPARATOR ' | ') FROM auditoria_consola"),
            operator_name +
                " INICIO_SESION_FALLIDO: 2 intentos fallidos "
                "antes de este inicio de sesión; el último desde "
                "127.0.0.1 | " +
                operator_name + " INICIO_SESION: ");
  const std::string trail = browser.get("/auditoria")->body;
  EXPECT_NE(trail.find("INICIO_SESION_FALLIDO"), std::string::npos);
}

}  // namespace
}  // namespace quilmor::console
