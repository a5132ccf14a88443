#include "storage_db/db_deadline.h"

#include <algorithm>
#include <system_error>

namespace quilmor {
namespace {

// The scope of the client call running on this thread, for the hook,
// which the client calls with nothing but the socket.
thread_local DbDeadline::Scope* current_scope = nullptr;

}  // namespace

Result<std::unique_ptr<DbDeadline>> DbDeadline::start(Sockets& sockets) {
  std::unique_ptr<DbDeadline> deadline(new DbDeadline(sockets));
  try {
    deadline->watchdog_ = std::thread([d = deadline.get()] { d->watch(); });
  } catch (const std::system_error& e) {
    return Error{ErrorKind::kIo, e.what()};
  }
  return deadline;
}

DbDeadline::~DbDeadline() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  watchdog_.join();
}

bool DbDeadline::install_hook(MYSQL* mysql) {
  return mysql_optionsv(mysql, MARIADB_OPT_IO_WAIT,
                        reinterpret_cast<void*>(&DbDeadline::wait_hook)) == 0;
}

void DbDeadline::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (armed_ && Clock::now() >= end_) {
      if (held_) held_->cut();
      armed_ = false;  // a socket held later in this scope is cut by hold()
    }
    wake_ = armed_ ? end_ : Clock::time_point::max();
    if (wake_ == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, wake_);
    }
  }
}

void DbDeadline::arm(Clock::time_point end) {
  bool wake_now = false;
  {
    const std::lock_guard lock(mutex_);
    armed_ = true;
    end_ = end;
    // A watchdog that would wake before this end wakes anyway and sees
    // it; only one waiting for longer (or for ever) must be told. So a run
    // of short statements costs no wake-up each.
    wake_now = wake_ > end;
  }
  if (wake_now) changed_.notify_one();
}

void DbDeadline::disarm() {
  const std::lock_guard lock(mutex_);
  armed_ = false;
}

void DbDeadline::hold(std::uint64_t socket) {
  const std::lock_guard lock(mutex_);
  held_ = sockets_.hold(socket);
  if (held_ && current_scope != nullptr && &current_scope->owner_ == this &&
      current_scope->passed()) {
    held_->cut();
  }
}

void DbDeadline::release() {
  const std::lock_guard lock(mutex_);
  held_.reset();
}

DbDeadline::Scope::Scope(DbDeadline& deadline, std::chrono::milliseconds limit,
                         Phase phase)
    : owner_(deadline),
      end_(Clock::now() + limit),
      phase_(phase),
      outer_(current_scope) {
  current_scope = this;
  owner_.arm(end_);
}

DbDeadline::Scope::~Scope() {
  owner_.disarm();
  current_scope = outer_;
}

// The client's wait, bounded by the deadline of the call running on this
// thread. Anything but "ready" is -1, which every caller in the client
// takes as a failure (on Windows the connect takes 0 as done). Outside a
// scope nothing is waited for: every client call of the database layer
// runs in one, and one that did not would fail instead of hanging.
int DbDeadline::wait_hook(my_socket socket, my_bool is_read, int timeout_ms) {
  Scope* scope = current_scope;
  if (scope == nullptr) return -1;
  DbDeadline& owner = scope->owner_;
  const auto as_number = static_cast<std::uint64_t>(socket);
  if (scope->phase_ == Phase::kLogin) owner.hold(as_number);
  // Rounded up, so that a wait that ends at the deadline ends after it.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(scope->end_ - Clock::now());
  if (left.count() <= 0) {
    scope->reached_ = true;
    return -1;
  }
  // The client's own bound: milliseconds, where 0 or less means none.
  const bool to_deadline = timeout_ms <= 0 || left.count() <= timeout_ms;
  const std::chrono::milliseconds bound =
      to_deadline ? left : std::chrono::milliseconds(timeout_ms);
  const int ready = owner.sockets_.wait(as_number, is_read != 0, bound);
  if (ready > 0) return 1;
  if (ready == 0 && to_deadline) scope->reached_ = true;
  return -1;
}

}  // namespace quilmor
