#include "storage_db/db_connection.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "storage_db/db_deadline.h"
#include "storage_db/db_statement.h"
#include "storage_db/named_sql.h"

namespace quilmor {

struct DbConnection::Prepared {
  MYSQL_STMT* stmt = nullptr;
  std::vector<std::string> names;
  // The array size last set for a bulk execution; 0 for one row.
  unsigned array_size = 0;
  ~Prepared() {
    if (stmt != nullptr) mysql_stmt_close(stmt);
  }
};

namespace {

Error client_error(MYSQL* mysql) {
  return Error{ErrorKind::kIo, mysql_error(mysql)};
}

// Sets the options of one login. Returns false only when the client
// refuses an option, which leaves its reason in mysql_error.
bool set_options(MYSQL* mysql, const DbSettings& settings) {
  // Texts cross byte for byte only when both ends speak utf8mb4.
  if (mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4")) return false;
  // The settings name a TCP port. Without this the client would take
  // "localhost" for its local socket and ignore the port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  if (mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol)) return false;
  // The client's own bound on each wait. The bound on a whole login or
  // statement is the deadline's (db_deadline.h), whose hook takes over the
  // client's waits.
  if (!DbDeadline::install_hook(mysql)) return false;
  unsigned connect = settings.connect_timeout_seconds;
  unsigned read_write = settings.read_write_timeout_seconds;
  if (mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect) ||
      mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &read_write) ||
      mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &read_write)) {
    return false;
  }
  // The recovery and custody keys travel as bound values: ask for TLS.
  // Without a trusted authority the client still falls back to a plain
  // connection when the server offers no TLS.
  my_bool on = 1;
  if (mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on)) return false;
  if (settings.ssl_ca) {
    if (mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, settings.ssl_ca->c_str()) ||
        mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on)) {
      return false;
    }
  }
  return true;
}

using Phase = DbDeadline::Phase;

// What the client gives back for a socket it does not have.
const my_socket kNoSocket = static_cast<my_socket>(-1);

// Whole seconds, rounded up: a login cut to what is left of the stage
// (1.98 s of 2) names the limit it was given.
std::string limit_text(std::chrono::milliseconds limit) {
  return std::to_string(
             std::chrono::ceil<std::chrono::seconds>(limit).count()) +
         " s";
}

// Whether the server of a logged-in connection takes the rows of one
// execution as arrays, as the client library itself decides before it
// sends them.
bool server_takes_bulk(MYSQL* mysql) {
  unsigned long capabilities = 0;
  unsigned long extended = 0;
  if (mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES,
                        &capabilities) ||
      mariadb_get_infov(mysql, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES,
                        &extended)) {
    return false;
  }
  return (capabilities & CLIENT_MYSQL) == 0 &&
         (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

// The bytes of one bulk execution stay well below the server's smallest
// max_allowed_packet (1 MiB before MariaDB 10.2, 16 MiB since).
constexpr std::size_t kBulkBytes = 512 * 1024;

// About what one element adds to a bulk execution's packet.
std::size_t element_bytes(const DbParams& params) {
  std::size_t bytes = 0;
  for (const DbParam& p : params) {
    const auto* text = std::get_if<std::string>(&p.value);
    bytes += 9 + (text != nullptr ? text->size() : 0);
  }
  return bytes;
}

// The node's place in a Galera cluster, in one text-protocol query (one
// round trip): wsrep_on tells a cluster node from a plain server, whose
// wsrep_ready is OFF as well. Absent variables (a server built without
// the cluster) read as NULL.
constexpr std::string_view kClusterState =
    "SELECT (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_VARIABLES"
    " WHERE VARIABLE_NAME = 'WSREP_ON'),"
    " (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS"
    " WHERE VARIABLE_NAME = 'WSREP_READY'),"
    " (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS"
    " WHERE VARIABLE_NAME = 'WSREP_LOCAL_STATE_COMMENT')";

// Nothing on a plain server or a node ready for work; otherwise why the
// node must not be used. A node cut off from the cluster may refuse the
// query itself (ER_UNKNOWN_COM_ERROR): that is the reason then.
std::optional<std::string> cluster_node_unready(MYSQL* mysql) {
  if (mysql_real_query(mysql, kClusterState.data(),
                       static_cast<unsigned long>(kClusterState.size()))) {
    return std::string("el nodo no acepta consultas: ") + mysql_error(mysql);
  }
  MYSQL_RES* result = mysql_store_result(mysql);
  if (result == nullptr) {
    return std::string("el nodo no acepta consultas: ") + mysql_error(mysql);
  }
  std::optional<std::string> unready;
  const MYSQL_ROW row = mysql_fetch_row(result);
  const auto field = [&](unsigned i) {
    return row != nullptr && row[i] != nullptr ? std::string(row[i])
                                               : std::string();
  };
  if (field(0) == "ON" && (field(1) != "ON" || field(2) != "Synced")) {
    unready = "el nodo no está listo en el clúster (wsrep_ready=" + field(1) +
              ", wsrep_local_state_comment=" + field(2) + ")";
  }
  mysql_free_result(result);
  return unready;
}

// Every transaction of the session reads and locks at READ COMMITTED,
// whatever the server's default. At REPEATABLE READ a statement that
// searches a range locks the gaps it passes, and the stores of many
// machines at once (the summary triggers of db/views.sql delete and insert
// each machine's rows at the end of the same indexes) deadlock on them.
// The cluster nodes run at that level already; one round trip.
std::optional<std::string> read_committed_refused(MYSQL* mysql) {
  constexpr std::string_view kReadCommitted =
      "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED";
  if (mysql_real_query(mysql, kReadCommitted.data(),
                       static_cast<unsigned long>(kReadCommitted.size()))) {
    return std::string("el servidor no acepta la sesión: ") +
           mysql_error(mysql);
  }
  return std::nullopt;
}

}  // namespace

bool login_failure_can_pass(unsigned code, std::string_view message,
                            bool deadline_passed) {
  if (deadline_passed) return true;
  switch (code) {
    case 1040:  // ER_CON_COUNT_ERROR: too many connections
    case 1041:  // ER_OUT_OF_RESOURCES
    case 1203:  // ER_TOO_MANY_USER_CONNECTIONS
    case 1226:  // ER_USER_LIMIT_REACHED
    case 2002:  // CR_CONNECTION_ERROR
    case 2003:  // CR_CONN_HOST_ERROR: refused, timed out, unreachable
    case 2006:  // CR_SERVER_GONE_ERROR
    case 2012:  // CR_SERVER_HANDSHAKE_ERR
    case 2013:  // CR_SERVER_LOST: reset or closed during the login
    case 2055:  // CR_SERVER_LOST_EXTENDED
      return true;
    case 2026: {  // CR_SSL_CONNECTION_ERROR
      // A handshake cut off passes; a certificate refused does not. The
      // client says "certificate" (OpenSSL: "certificate verify failed";
      // its own checks: "Certificate verification failure", "Validation
      // of SSL server certificate failed") whenever the certificate is
      // the reason.
      std::string lower(message);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return lower.find("certificate") == std::string::npos &&
             lower.find("verif") == std::string::npos;
    }
    default:
      return false;
  }
}

Result<std::unique_ptr<DbConnection>> DbConnection::open(
    const DbSettings& settings, Sockets& sockets, const DbLoginWatch& watch) {
  // mysql_init would run the library set-up implicitly, but not safely
  // from two threads at once.
  static std::once_flag library_ready;
  std::call_once(library_ready,
                 [] { mysql_library_init(0, nullptr, nullptr); });

  // One host per login: the client's own list moves on only when a TCP
  // connection fails, not when a host accepts and then does not log in (a
  // node at its connection limit, stalled in the handshake, refusing TLS).
  const std::vector<DbEndpoint> endpoints =
      db_endpoints(settings.host, settings.port);
  auto deadline = DbDeadline::start(sockets);
  if (!deadline) return deadline.error();
  const std::chrono::milliseconds login_limit =
      std::chrono::seconds(settings.connect_timeout_seconds);
  const std::chrono::milliseconds statement_limit =
      std::chrono::seconds(settings.read_write_timeout_seconds);
  Error last{ErrorKind::kIo, ""};
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    std::chrono::milliseconds limit = login_limit;
    if (watch.time_left) {
      const std::chrono::milliseconds left = watch.time_left();
      if (left <= std::chrono::milliseconds::zero()) break;
      limit = std::min(limit, left);
    }
    MYSQL* mysql = mysql_init(nullptr);
    if (mysql == nullptr) {
      return Error{ErrorKind::kIo, "sin memoria para la conexión"};
    }
    bool logged_in = false;
    bool can_pass = false;
    {
      const DbDeadline::Scope scope(*deadline.value(), limit, Phase::kLogin);
      logged_in = set_options(mysql, settings) &&
                  mysql_real_connect(
                      mysql, endpoints[i].host.c_str(), settings.user.c_str(),
                      settings.password.c_str(), settings.database.c_str(),
                      endpoints[i].port, nullptr, 0) != nullptr;
      if (logged_in) {
        // The socket the statements' deadlines cut.
        deadline.value()->hold(mysql_get_socket(mysql));
        // Why this session must not be used: a cluster node not ready, or
        // a server that refuses the session's isolation level.
        auto refused = cluster_node_unready(mysql);
        if (!refused) refused = read_committed_refused(mysql);
        if (refused) {
          logged_in = false;
          can_pass = true;
          last = scope.passed()
                     ? Error{ErrorKind::kIo,
                             "el inicio de sesión no terminó dentro del "
                             "tiempo límite (" +
                                 limit_text(limit) + ")"}
                     : Error{ErrorKind::kIo, *refused};
        }
      } else {
        can_pass = login_failure_can_pass(mysql_errno(mysql),
                                          mysql_error(mysql), scope.passed());
        last = scope.passed()
                   ? Error{ErrorKind::kIo,
                           "el inicio de sesión no terminó dentro del tiempo "
                           "límite (" +
                               limit_text(limit) + ")"}
                   : client_error(mysql);
      }
      if (!logged_in) {
        mysql_close(mysql);
        deadline.value()->release();
      }
    }
    if (!logged_in && watch.failed) {
      watch.failed(DbLoginFailure{endpoints[i], last.message, can_pass});
    }
    if (logged_in) {
      std::unique_ptr<DbConnection> connection(
          new DbConnection(mysql, std::move(deadline).value(), statement_limit,
                           endpoints[i], i));
      connection->bulk_execution_ =
          settings.bulk_execution && server_takes_bulk(mysql);
      return connection;
    }
  }
  if (last.message.empty()) {
    last.message = "no quedó tiempo para iniciar sesión en ningún servidor";
  }
  return last;
}

DbConnection::DbConnection(st_mysql* mysql,
                           std::unique_ptr<DbDeadline> deadline,
                           std::chrono::milliseconds statement_limit,
                           DbEndpoint endpoint, std::size_t index)
    : mysql_(mysql),
      deadline_(std::move(deadline)),
      statement_limit_(statement_limit),
      endpoint_(std::move(endpoint)),
      endpoint_index_(index) {}

Error DbConnection::failure(bool deadline_passed, Error client) {
  if (mysql_get_socket(mysql_) == kNoSocket) deadline_->release();
  if (!deadline_passed) return client;
  return Error{ErrorKind::kIo,
               "la sentencia no terminó dentro del tiempo límite (" +
                   limit_text(statement_limit_) + ")"};
}

bool DbConnection::last_failure_was_conflict() const {
  constexpr unsigned kLockWaitTimeout = 1205;  // ER_LOCK_WAIT_TIMEOUT
  constexpr unsigned kDeadlock = 1213;         // ER_LOCK_DEADLOCK
  return last_error_code_ == kDeadlock || last_error_code_ == kLockWaitTimeout;
}

bool DbConnection::last_failure_was_denied() const {
  constexpr unsigned kDenials[] = {
      1044,  // ER_DBACCESS_DENIED_ERROR
      1142,  // ER_TABLEACCESS_DENIED_ERROR
      1143,  // ER_COLUMNACCESS_DENIED_ERROR
      1227,  // ER_SPECIFIC_ACCESS_DENIED_ERROR
      1370,  // ER_PROCACCESS_DENIED_ERROR
  };
  for (unsigned code : kDenials) {
    if (last_error_code_ == code) return true;
  }
  return false;
}

bool DbConnection::last_failure_was_data_refusal() const {
  // The server's refusals of a value, by their error numbers; a list of
  // what is known to be the data's fault rather than everything that is
  // not a connection error, so that a server or schema problem of the
  // moment never condemns a good report.
  constexpr unsigned kDataRefusals[] = {
      1048,  // ER_BAD_NULL_ERROR: column cannot be null
      1264,  // ER_WARN_DATA_OUT_OF_RANGE: out of range value
      1265,  // WARN_DATA_TRUNCATED: data truncated for column
      1292,  // ER_TRUNCATED_WRONG_VALUE: incorrect datetime value
      1366,  // ER_TRUNCATED_WRONG_VALUE_FOR_FIELD: incorrect value
      1367,  // ER_ILLEGAL_VALUE_FOR_TYPE
      1406,  // ER_DATA_TOO_LONG: data too long for column
      1411,  // ER_WRONG_VALUE_FOR_TYPE
      1690,  // ER_DATA_OUT_OF_RANGE
      1918,  // ER_BAD_DATA: illegal value when converting
      4025,  // ER_CONSTRAINT_FAILED: CHECK constraint failed
  };
  for (const unsigned code : kDataRefusals) {
    if (last_error_code_ == code) return true;
  }
  return false;
}

DbConnection::~DbConnection() {
  // Closing sends the server a last word, under the same deadline.
  const DbDeadline::Scope scope(*deadline_, statement_limit_,
                                Phase::kStatement);
  cache_.clear();  // statements close before their connection
  mysql_close(mysql_);
}

std::string DbConnection::tls_cipher() const {
  const char* cipher = mysql_get_ssl_cipher(mysql_);
  return cipher != nullptr ? cipher : "";
}

Status DbConnection::begin_transaction() {
  last_error_code_ = 0;
  const DbDeadline::Scope scope(*deadline_, statement_limit_,
                                Phase::kStatement);
  if (mysql_real_query(mysql_, "START TRANSACTION", 17)) {
    last_error_code_ = mysql_errno(mysql_);
    return failure(scope.passed(), client_error(mysql_));
  }
  return Status::Ok();
}

Status DbConnection::commit() {
  last_error_code_ = 0;
  const DbDeadline::Scope scope(*deadline_, statement_limit_,
                                Phase::kStatement);
  if (mysql_commit(mysql_)) {
    last_error_code_ = mysql_errno(mysql_);
    return failure(scope.passed(), client_error(mysql_));
  }
  return Status::Ok();
}

Status DbConnection::rollback() {
  const DbDeadline::Scope scope(*deadline_, statement_limit_,
                                Phase::kStatement);
  if (mysql_rollback(mysql_)) {
    return failure(scope.passed(), client_error(mysql_));
  }
  return Status::Ok();
}

Result<DbConnection::Prepared*> DbConnection::prepare(std::string_view sql) {
  if (const auto it = cache_.find(sql); it != cache_.end()) {
    return it->second.get();
  }
  auto positional = to_positional(sql);
  if (!positional) return positional.error();
  auto prepared = std::make_unique<Prepared>();
  prepared->stmt = mysql_stmt_init(mysql_);
  if (prepared->stmt == nullptr) return client_error(mysql_);
  const std::string& text = positional->text;
  if (mysql_stmt_prepare(prepared->stmt, text.data(),
                         static_cast<unsigned long>(text.size()))) {
    // The server's refusal lives on the statement, not on the connection.
    last_error_code_ = mysql_stmt_errno(prepared->stmt);
    return statement_error(prepared->stmt);
  }
  if (mysql_stmt_param_count(prepared->stmt) != positional->names.size()) {
    return Error{ErrorKind::kInvalid,
                 "la sentencia no tiene un marcador por parámetro"};
  }
  my_bool on = 1;
  mysql_stmt_attr_set(prepared->stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &on);
  prepared->names = std::move(positional.value().names);
  Prepared* raw = prepared.get();
  cache_.emplace(std::string(sql), std::move(prepared));
  return raw;
}

Result<std::vector<DbRow>> DbConnection::run(std::string_view sql,
                                             const DbParams& params,
                                             bool keep_rows) {
  last_insert_id_ = 0;
  warning_count_ = 0;
  last_error_code_ = 0;
  // Prepare, execute and fetch: one statement, one deadline.
  const DbDeadline::Scope scope(*deadline_, statement_limit_,
                                Phase::kStatement);
  auto prepared = prepare(sql);
  if (!prepared) {
    if (last_error_code_ == 0) last_error_code_ = mysql_errno(mysql_);
    return failure(scope.passed(), prepared.error());
  }
  MYSQL_STMT* stmt = prepared.value()->stmt;
  if (prepared.value()->array_size != 0) {
    unsigned one_row = 0;
    if (mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &one_row)) {
      return statement_error(stmt);
    }
    prepared.value()->array_size = 0;
  }
  BoundParams bound;
  if (Status s = bind_params(stmt, prepared.value()->names, params, bound);
      !s) {
    return s.error();
  }
  if (mysql_stmt_execute(stmt)) {
    last_error_code_ = mysql_stmt_errno(stmt);
    return failure(scope.passed(), statement_error(stmt));
  }
  last_insert_id_ = mysql_stmt_insert_id(stmt);
  std::vector<DbRow> rows;
  if (mysql_stmt_field_count(stmt) > 0) {
    auto fetched = fetch_rows(stmt);
    if (!fetched) last_error_code_ = mysql_stmt_errno(stmt);
    mysql_stmt_free_result(stmt);
    if (!fetched) return failure(scope.passed(), fetched.error());
    if (keep_rows) rows = std::move(fetched.value());
  }
  warning_count_ = mysql_warning_count(mysql_);
  return rows;
}

Status DbConnection::execute(std::string_view sql, const DbParams& params) {
  auto rows = run(sql, params, false);
  if (!rows) return rows.error();
  return Status::Ok();
}

Result<std::optional<DbRow>> DbConnection::first_row(std::string_view sql,
                                                     const DbParams& params) {
  auto rows = run(sql, params, true);
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<DbRow>();
  return std::optional<DbRow>(std::move(rows.value().front()));
}

Result<std::vector<DbRow>> DbConnection::all_rows(std::string_view sql,
                                                  const DbParams& params) {
  return run(sql, params, true);
}

Status DbConnection::run_bulk(Prepared& prepared,
                              const std::vector<DbParams>& rows,
                              std::size_t first, std::size_t count) {
  const DbDeadline::Scope scope(*deadline_, statement_limit_,
                                Phase::kStatement);
  BoundArrays bound;
  prepared.array_size = static_cast<unsigned>(count);
  if (Status s = bind_param_arrays(prepared.stmt, prepared.names, rows, first,
                                   count, bound);
      !s) {
    return s;
  }
  if (mysql_stmt_execute(prepared.stmt)) {
    last_error_code_ = mysql_stmt_errno(prepared.stmt);
    return failure(scope.passed(), statement_error(prepared.stmt));
  }
  last_insert_id_ = mysql_stmt_insert_id(prepared.stmt);
  warning_count_ += mysql_warning_count(mysql_);
  return Status::Ok();
}

Status DbConnection::execute_each(std::string_view sql,
                                  const std::vector<DbParams>& rows) {
  last_insert_id_ = 0;
  warning_count_ = 0;
  last_error_code_ = 0;
  if (rows.empty()) return Status::Ok();
  Prepared* prepared = nullptr;
  {
    const DbDeadline::Scope scope(*deadline_, statement_limit_,
                                  Phase::kStatement);
    auto found = prepare(sql);
    if (!found) {
      if (last_error_code_ == 0) last_error_code_ = mysql_errno(mysql_);
      return failure(scope.passed(), found.error());
    }
    prepared = found.value();
  }
  // Every element's names are checked before the first is sent. A
  // statement without markers has nothing to send as arrays, and a marker
  // whose values change kind from row to row cannot be one array.
  auto uniform = one_kind_per_marker(prepared->names, rows);
  if (!uniform) return uniform.error();
  if (!bulk_execution_ || rows.size() == 1 || prepared->names.empty() ||
      !*uniform) {
    unsigned warnings = 0;
    for (const DbParams& params : rows) {
      if (Status s = execute(sql, params); !s) return s;
      warnings += warning_count_;
    }
    warning_count_ = warnings;
    return Status::Ok();
  }
  std::size_t first = 0;
  while (first < rows.size()) {
    std::size_t count = 0;
    std::size_t bytes = 0;
    while (first + count < rows.size()) {
      bytes += element_bytes(rows[first + count]);
      if (count > 0 && bytes > kBulkBytes) break;
      ++count;
    }
    if (Status s = run_bulk(*prepared, rows, first, count); !s) return s;
    first += count;
  }
  return Status::Ok();
}

}  // namespace quilmor
