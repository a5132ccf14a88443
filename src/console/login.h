// A login: the account and password of the form open a database connection
// as that account, which becomes the session's. The database decides who
// may log in and what each account may read; the console keeps no
// password, and wipes its copy once the connection is open or refused.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "console/login_throttle.h"
#include "console/page.h"
#include "console/request_log.h"
#include "platform/socket_port.h"
#include "storage_db/db_connection.h"
#include "storage_db/db_settings.h"

namespace quilmor::console {

inline constexpr std::string_view kLoginRefused =
    "Usuario o contraseña incorrectos.";
inline constexpr std::string_view kNoConsoleRole =
    "La cuenta no tiene ninguno de los roles de la consola.";
inline constexpr std::string_view kDatabaseDown =
    "La base de datos no responde. Inténtelo de nuevo en unos minutos.";

// "Demasiados intentos fallidos. Espere 4 segundos y vuelva a intentarlo."
std::string throttled_message(std::uint64_t wait_ms);

// The longest user name the database keeps (mysql.global_priv's User is
// CHAR(128)); the server cuts a longer name it is sent to this many
// characters, so it logs in the account the first 128 name.
inline constexpr std::size_t kMaxAccountChars = 128;

// The name as the database reads it: the client library sends a C string,
// so up to a NUL, and the server keeps its first kMaxAccountChars
// characters. No case or Unicode folding: the server compares user names
// byte for byte ("Ab" and "ab" are two accounts), so folding would merge
// accounts the database keeps apart and give an attacker nothing.
std::string account_as_read(std::string_view account);

// Whether `account` may be sent to the database: not empty, valid UTF-8
// of characters the server's user names can hold (none past U+FFFF), no
// control character (C0, DEL, C1) and no longer than kMaxAccountChars.
bool valid_account_name(std::string_view account);

struct LoginOutcome {
  enum Kind {
    kOpened,
    kRefused,
    kNoRole,  // the password is right, but the account has no console role
    kThrottled,
    kDatabaseDown
  } kind = kRefused;
  std::unique_ptr<DbConnection> db;  // kOpened
  std::uint64_t wait_ms = 0;         // kThrottled
};

class Login {
 public:
  // `location`: where the database is (no account); `database_answers`
  // tells a refused login from a server that is not there.
  Login(DbSettings location, Sockets& sockets, LoginThrottle& throttle,
        RequestLog& log, std::function<bool()> database_answers);

  // Tries the account unless the throttle delays it (then the password is
  // not tried). A name the database would read otherwise than typed (see
  // valid_account_name) is refused without asking it, as a wrong password
  // is, and counted against the account it would read. A refusal counts a
  // failure of the account and the address and is logged with both.
  // `password` is wiped whatever happens.
  //
  // A login that opens is written into the audit trail as that account,
  // after one row for the failed attempts of the account since its last
  // login: a failed login has no connection to write with, so the console
  // remembers it (the count and the last address, for a bounded number of
  // accounts) until the account next logs in. When the list is full, the
  // name whose last failure is oldest goes, among names that never logged
  // in first, so made-up names cannot push out a real account's failures.
  // Failures of an account that never logs in stay in the console's log
  // only. A login the database
  // does not let record still opens, with a line in the log.
  //
  // An account whose session holds none of the console's roles (the
  // agents', the notifier's, one made by hand) opens no session: kNoRole.
  // It cannot write its row in the trail (only the console's roles may
  // call the procedure that records logins), so the refusal goes to the
  // console's log, with the account and the address.
  LoginOutcome attempt(std::string_view account, std::string& password,
                       std::string_view address);

  // The password of an account already logged in, asked again before a
  // sensitive action: a connection opened as the account and closed at
  // once. A refusal counts a failure for the throttle as a login's does.
  // `password` is wiped whatever happens.
  PasswordCheck confirm(std::string_view account, std::string& password,
                        std::string_view address);

 private:
  DbSettings location_;
  Sockets& sockets_;
  LoginThrottle& throttle_;
  RequestLog& log_;
  std::function<bool()> database_answers_;

  struct Failures {
    std::uint64_t count = 0;
    std::string last_address;
    std::uint64_t last_ms = 0;
  };
  // A connection as `account`; `password` is wiped.
  Result<std::unique_ptr<DbConnection>> open_as(std::string_view account,
                                                std::string& password);
  void remember_failure(std::string_view account, std::string_view address);
  void record_login(DbConnection& db, std::string_view account,
                    std::string_view address);
  std::mutex failures_mutex_;
  std::map<std::string, Failures, std::less<>> failures_;
  // Accounts that logged in since the console started: real ones.
  std::set<std::string, std::less<>> logged_in_;
};

}  // namespace quilmor::console
