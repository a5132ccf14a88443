/*
 * Keeps a bounded, mutex-guarded set of open database connections. open_db_pool logs in once and
 * records that login's host. acquire hands out the connection given back last, or reserves a slot
 * and opens a new one while unlocked. A DbLease returns its connection through give_back when
 * destroyed, which wakes one waiting acquire. open_ counts every open connection, idle or leased.
 */
#include "storage_db/db_pool.h"

namespace quilmor {

// A moved-from lease holds no connection and gives nothing back.
DbLease::~DbLease() {
  if (connection_) pool_->give_back(std::move(connection_));
}

Result<std::unique_ptr<DbPool>> open_db_pool(const DbSettings& settings,
                                             Sockets& sockets,
                                             const DbLoginWatch& watch) {
  // This uses new rather than make_unique, because the constructor is private and reachable only
  // from this friend.
  std::unique_ptr<DbPool> pool(new DbPool(settings, sockets));
  for (std::size_t i = 0; i < DbPool::kInitialConnections; ++i) {
    auto connection = DbConnection::open(settings, sockets, watch);
    // Returning drops the pool, which closes what was opened so far.
    if (!connection) return connection.error();
    if (i == 0) {
      pool->endpoint_ = connection.value()->endpoint();
      pool->endpoint_index_ = connection.value()->endpoint_index();
    }
    pool->idle_.push_back(std::move(connection.value()));
    ++pool->open_;
  }
  return pool;
}

Result<DbLease> DbPool::acquire() {
  std::unique_lock lock(mutex_);
  // Sleeps until a connection is idle or fewer than kMaxConnections are open.
  returned_.wait(lock,
                 [&] { return !idle_.empty() || open_ < kMaxConnections; });
  if (!idle_.empty()) {
    std::unique_ptr<DbConnection> connection = std::move(idle_.back());
    idle_.pop_back();
    return DbLease(this, std::move(connection));
  }
  ++open_;  // reserved before the slow login, which runs unlocked
  lock.unlock();
  auto connection = DbConnection::open(settings_, sockets_);
  if (!connection) {
    lock.lock();
    // The reserved slot is released, and one waiter is woken to use it.
    --open_;
    returned_.notify_one();
    return connection.error();
  }
  return DbLease(this, std::move(connection.value()));
}

// The connection stays open, so open_ is unchanged.
void DbPool::give_back(std::unique_ptr<DbConnection> connection) {
  {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }
  returned_.notify_one();
}

std::size_t DbPool::open_connections() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace quilmor
