// One logged-in connection to the central database, running server-side
// prepared statements with named placeholders.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/socket_port.h"
#include "storage_db/db_hosts.h"
#include "storage_db/db_row.h"
#include "storage_db/db_settings.h"
#include "storage_db/db_value.h"

struct st_mysql;

namespace quilmor {

class DbDeadline;

// One host of the list that did not log in, or logged in to a cluster node
// that is not ready for work.
struct DbLoginFailure {
  DbEndpoint endpoint;
  std::string message;    // the client's text, or the node's state
  bool can_pass = false;  // a later try may log in (login_failure_can_pass)
};

// What a walk over the host list reports and how long it may last.
struct DbLoginWatch {
  // The time left for the logins; each host's login ends within the lesser
  // of this and the settings' connect limit, and a host met with no time
  // left is not tried. Empty: the connect limit alone.
  std::function<std::chrono::milliseconds()> time_left;
  // Told of each host that did not log in, in the order tried.
  std::function<void(const DbLoginFailure&)> failed;
};

// Whether a failed login may pass on another try: the server refused,
// reset or never completed the connection (the login limit included), had
// no connection free ("Too many connections", the account's own limit), or
// the TLS handshake was cut off. A refused account or password, a database
// that does not exist or may not be used, an unknown host and a server
// certificate that does not verify (or does not name the host) fail the
// same way every time. `code` is the client's error number.
bool login_failure_can_pass(unsigned code, std::string_view message,
                            bool deadline_passed);

class DbConnection {
 public:
  // Logs in over TCP with the settings' host, port, account and default
  // database, in utf8mb4. TLS is requested whenever the server offers it;
  // with ssl_ca set it is required and the server's certificate must chain
  // to that authority and name the host. Fails with the client's own text.
  // A host list (db_endpoints) is tried in its order, each host with the
  // connect time-out; the first that logs in is used, and when none does
  // the error is the last host's. A host that logs in and turns out to be
  // a Galera node that is not ready and synced (wsrep_ready,
  // wsrep_local_state_comment: cut off from the cluster, joining) counts
  // as one that did not; finding out costs a plain server one query.
  //
  // A login (TCP, handshake, TLS, authentication) ends within the connect
  // limit of the settings for each host tried, and every call below within
  // the read and write limit, whatever the server sends: past it the
  // connection is cut and the call fails (kIo) saying so. A connection cut
  // or lost fails every later call.
  static Result<std::unique_ptr<DbConnection>> open(
      const DbSettings& settings, Sockets& sockets,
      const DbLoginWatch& watch = {});

  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // Each statement text is prepared on the server the first time it is
  // run on this connection and reused afterwards. Every name of the text
  // must be in `params`; a missing or doubled name fails before anything is
  // sent. Outside a transaction each call commits on its own (the
  // server's autocommit).

  // Runs the statement and discards any rows.
  Status execute(std::string_view sql, const DbParams& params);
  // The first row, or nothing when there is none.
  Result<std::optional<DbRow>> first_row(std::string_view sql,
                                         const DbParams& params);
  Result<std::vector<DbRow>> all_rows(std::string_view sql,
                                      const DbParams& params);
  // Runs the statement, one that returns no rows (an INSERT), once for
  // each element of `rows`, in their order, each as `execute` would; an
  // empty list sends nothing, and a name missing or doubled in any element
  // fails before the first is sent. With bulk
  // execution (below) every element goes in one round trip (a few when
  // they are very long), else one each; the rows stored are the same.
  // A failure leaves the transaction to be rolled back: how many elements
  // ran before it is not told. last_insert_id is then the id of the first
  // element of the last round trip, not of the last element.
  Status execute_each(std::string_view sql, const std::vector<DbParams>& rows);
  // Whether execute_each sends its elements together: the settings allow
  // it and the server takes bulk execution (a MariaDB server does since
  // 10.2; a MySQL server does not).
  bool bulk_execution() const { return bulk_execution_; }

  // A transaction: the statements run after begin_transaction become
  // visible to others only with commit, and rollback undoes them all. A
  // connection lost before the commit is rolled back by the server.
  Status begin_transaction();
  Status commit();
  Status rollback();

  // The auto-increment id generated by the last statement run (0 if none).
  std::uint64_t last_insert_id() const { return last_insert_id_; }
  // Warnings the server reported for the last statement run.
  unsigned warning_count() const { return warning_count_; }
  // The TLS cipher in use, or empty on a plain connection.
  std::string tls_cipher() const;
  // The host that answered, and its place in the host list (0: the first).
  const DbEndpoint& endpoint() const { return endpoint_; }
  std::size_t endpoint_index() const { return endpoint_index_; }
  // Whether the last failure was the server refusing the transaction for a
  // conflict with another one (a deadlock, a cluster's certification
  // failure at commit, a lock wait that timed out): the transaction was
  // rolled back and may succeed when run again.
  bool last_failure_was_conflict() const;
  // Whether the last failure was the server refusing a value of the
  // statement itself: a date or number it cannot take, a text longer than
  // its column, a missing value for a column that must have one, a CHECK
  // constraint. The same values are refused again on every later try.
  // Lost connections, client errors, conflicts, missing rights or tables
  // and every other server error are not: they may pass another time.
  bool last_failure_was_data_refusal() const;
  // Whether the last failure was the server refusing the account a right:
  // a table, view, column or routine it may not use, or a database it may
  // not reach. The console shows such a page as forbidden, not as broken.
  bool last_failure_was_denied() const;

 private:
  struct Prepared;
  DbConnection(st_mysql* mysql, std::unique_ptr<DbDeadline> deadline,
               std::chrono::milliseconds statement_limit, DbEndpoint endpoint,
               std::size_t index);
  // The error of a client call that failed: the deadline's when it had
  // passed, else the client's. A socket the client no longer has (it closes
  // a connection it lost) is let go.
  Error failure(bool deadline_passed, Error client);
  Result<Prepared*> prepare(std::string_view sql);
  Result<std::vector<DbRow>> run(std::string_view sql, const DbParams& params,
                                 bool keep_rows);
  // One bulk execution of rows[first, first + count).
  Status run_bulk(Prepared& prepared, const std::vector<DbParams>& rows,
                  std::size_t first, std::size_t count);

  st_mysql* mysql_;
  std::unique_ptr<DbDeadline> deadline_;
  std::chrono::milliseconds statement_limit_;
  std::map<std::string, std::unique_ptr<Prepared>, std::less<>> cache_;
  bool bulk_execution_ = false;
  std::uint64_t last_insert_id_ = 0;
  unsigned warning_count_ = 0;
  unsigned last_error_code_ = 0;  // the server's error number, 0 for none
  DbEndpoint endpoint_;
  std::size_t endpoint_index_ = 0;
};

}  // namespace quilmor
