// What the console's server hands a page behind the login, and what the
// page hands back. The server (sessions, TLS, the log) and the pages (what
// each shows) meet here and nowhere else.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/html.h"
#include "storage_db/db_connection.h"

namespace quilmor::console {

// The decoded parameters of a request: the query string of a GET, the
// form of a POST. A name may come more than once.
using RequestParams = std::multimap<std::string, std::string, std::less<>>;

// The first value of a parameter, or empty when it is absent.
inline std::string_view param(const RequestParams& params,
                              std::string_view name) {
  auto it = params.find(name);
  return it == params.end() ? std::string_view() : std::string_view(it->second);
}

// The answer of asking for the password again.
enum class PasswordCheck { kConfirmed, kRefused, kThrottled, kDatabaseDown };

struct PageRequest {
  // The session's own connection, logged in as its account; the server lets
  // one request of the session use it at a time.
  DbConnection& db;
  std::string_view account;     // the session's database account
  std::string_view csrf_token;  // goes into every form that changes something
  std::string_view path;        // as requested, without the query ("/equipo")
  const RequestParams& params;
  // CONSOLE_SILENT_DAYS: a machine is "not reporting" past this many days.
  unsigned silent_days = 7;
  // The client's address as the console saw it: the audit trail records it.
  std::string_view address = {};
  // What the session's last action said ("3 alertas resueltas."), shown
  // once on the page that follows it; empty when there is nothing.
  std::string_view notice = {};
  // Asks the database again for the session's account with `password`
  // (a second connection, opened within the connect limit, then closed),
  // under the login's throttle; `password` is wiped. Set for actions only.
  std::function<PasswordCheck(std::string& password)> confirm_password = {};
};

struct Reply {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  // Further headers (Content-Disposition of a download): names and values
  // the console writes itself; an outside text in one is percent-encoded.
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is written in pieces by this function instead of
  // `body` (the CSV of the whole fleet). `write` returns false once the
  // client has gone; the function then stops. It runs while the session's
  // connection is still held for this request.
  std::function<void(const std::function<bool(std::string_view)>& write)>
      stream;
  // Of an action: the text the next page of the session shows once.
  std::string notice;
};

using PageHandler = std::function<Reply(const PageRequest&)>;

// A page reached with GET behind the login.
struct PageRoute {
  std::string path;  // exact, from the root ("/equipos")
  PageHandler handler;
};

// Every page of the console, in the order of its navigation.
std::vector<PageRoute> console_pages();

// An action reached with POST behind the login: the server checks the
// Origin and the form's CSRF token first, and the handler answers 303 back
// to the page it came from (with a notice), or 403 when the database
// refuses the account the change.
struct ActionRoute {
  std::string path;  // exact, from the root ("/alertas/cambiar")
  PageHandler handler;
};

// Every action of the console.
std::vector<ActionRoute> console_actions();

}  // namespace quilmor::console
