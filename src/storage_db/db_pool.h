// Connection pool to the central database, alive for one database stage.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/result.h"
#include "storage_db/db_connection.h"
#include "storage_db/db_settings.h"

namespace quilmor {

class DbPool;

// A connection taken from the pool; it goes back when the lease ends.
class DbLease {
 public:
  DbLease(DbLease&& other) noexcept = default;
  DbLease& operator=(DbLease&&) = delete;
  ~DbLease();
  DbConnection& operator*() const { return *connection_; }
  DbConnection* operator->() const { return connection_.get(); }

 private:
  friend class DbPool;
  DbLease(DbPool* pool, std::unique_ptr<DbConnection> connection)
      : pool_(pool), connection_(std::move(connection)) {}
  DbPool* pool_;
  std::unique_ptr<DbConnection> connection_;
};

class DbPool {
 public:
  // One login when the pool is created: a run stores its report over a
  // single connection, and a fleet that reports at the same minute must
  // not spend the server's connection limit on idle logins.
  static constexpr std::size_t kInitialConnections = 1;
  static constexpr std::size_t kMaxConnections = 100;

  // Every lease must end before the pool does. Dropping the pool closes
  // all its connections.
  ~DbPool() = default;

  // An idle connection; the one given back last comes out first. When all
  // are taken, a new one is opened up to the maximum; beyond it the call
  // waits for a lease to end.
  Result<DbLease> acquire();

  std::size_t open_connections() const;

  // The host of the pool's first login and its place in the host list.
  const DbEndpoint& endpoint() const { return endpoint_; }
  std::size_t endpoint_index() const { return endpoint_index_; }

 private:
  friend Result<std::unique_ptr<DbPool>> open_db_pool(const DbSettings&,
                                                      Sockets&,
                                                      const DbLoginWatch&);
  friend class DbLease;
  DbPool(DbSettings settings, Sockets& sockets)
      : settings_(std::move(settings)), sockets_(sockets) {}
  void give_back(std::unique_ptr<DbConnection> connection);

  // Kept to open more connections on demand.
  const DbSettings settings_;
  Sockets& sockets_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<DbConnection>> idle_;
  std::size_t open_ = 0;
  DbEndpoint endpoint_;
  std::size_t endpoint_index_ = 0;
};

// Opens the initial connection (a full login). More are opened only when a
// caller takes more than are idle. If a login fails, those already open are
// closed and the client's text of that failure is the error. Prints
// nothing. Every connection's waits go through `sockets`, which must
// outlive the pool. `watch` is the initial login's (DbConnection::open).
Result<std::unique_ptr<DbPool>> open_db_pool(const DbSettings& settings,
                                             Sockets& sockets,
                                             const DbLoginWatch& watch = {});

}  // namespace quilmor
