// The console's web server: HTTPS (or plain HTTP on loopback), the login
// and the sessions, the security headers, the log, the static files and
// /salud, and in front of every page of console_pages() the session it
// needs.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "console/console_settings.h"
#include "console/page.h"
#include "console/session_store.h"
#include "platform/platform.h"
#include "platform/socket_port.h"

namespace quilmor::console {

// The session cookie: "__Host-" binds it to this host and path "/" over a
// secure context.
inline constexpr std::string_view kSessionCookie = "__Host-quilmor_sesion";

// Every reply carries these; over TLS also HSTS.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// What the server is given beside its settings.
struct ServerParts {
  Sockets& sockets;  // the host's, for the database connections
  Clock& clock;      // its monotonic time ends sessions and delays logins
  // Whether the database answers (/salud, and telling a refused login from
  // a server that is not there).
  std::function<bool()> database_answers;
  // The folder of quilmor-console.log; empty: standard error only.
  std::string log_folder;
  std::ostream& err;
  // The pages behind the login: console_pages() in the program; tests
  // give their own.
  std::vector<PageRoute> pages;
  // The actions behind the login (POST): console_actions() in the program.
  std::vector<ActionRoute> actions = {};
};

class ConsoleServer {
 public:
  ConsoleServer(ConsoleSettings settings, ServerParts parts);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Loads the certificate and binds the listen address (port 0: any free
  // port, for tests). Fails with a Spanish line saying what went wrong;
  // kAlreadyExists when another process already listens on the address.
  Status bind();
  // The port bound.
  int port() const;
  // Serves until stop(); then lets the open requests finish and ends every
  // session.
  void run();
  // From any thread.
  void stop();

  SessionStore& sessions();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quilmor::console
