/*
 * Keeps the live sessions in a map keyed by id under one mutex, each entry with its last use in
 * the clock's monotonic milliseconds. find, end, sweep and end_all take sessions out of the map
 * under that lock and close them after releasing it. close waits on the session's own use mutex,
 * so a running request finishes before the connection is reset. A caller holding the shared_ptr
 * keeps a valid session whose db is null.
 */
#include "console/session_store.h"

#include <utility>

#include "console/random_token.h"

namespace quilmor::console {
namespace {

// 32 bytes give the 64 hexadecimal digits of both the id and the csrf token.
constexpr std::size_t kIdBytes = 32;

}  // namespace

SessionStore::SessionStore(Clock& clock, std::chrono::minutes idle,
                           std::chrono::hours max)
    : clock_(clock),
      idle_ms_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(idle).count())),
      max_ms_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(max).count())) {
}

// Ends every session so every connection is closed when the store goes away.
SessionStore::~SessionStore() { end_all(); }

// At the limit a session already counts as expired. With idle at 30 minutes, idle_ms_ is
// 1,800,000: last used at 1,000 and now at 1,801,000 means expired.
bool SessionStore::expired(const Entry& entry, std::uint64_t now) const {
  return now - entry.last_used_ms >= idle_ms_ ||
         now - entry.session->created_ms >= max_ms_;
}

// Waits on use for a request still running, then drops the connection under it.
void SessionStore::close(const std::shared_ptr<Session>& session) {
  const std::lock_guard use(session->use);
  session->db.reset();
}

std::shared_ptr<Session> SessionStore::create(
    std::string account, std::unique_ptr<DbConnection> db) {
  auto session = std::make_shared<Session>();
  session->id = random_hex_token(kIdBytes);
  session->csrf = random_hex_token(kIdBytes);
  session->account = std::move(account);
  session->db = std::move(db);
  // created_ms is also the first last_used_ms, so a new session's idle time starts at creation.
  const std::lock_guard lock(mutex_);
  session->created_ms = clock_.monotonic_ms();
  sessions_[session->id] = Entry{session, session->created_ms};
  return session;
}

std::shared_ptr<Session> SessionStore::find(std::string_view id) {
  std::shared_ptr<Session> ended;
  {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    const std::uint64_t now = clock_.monotonic_ms();
    if (!expired(it->second, now)) {
      it->second.last_used_ms = now;
      return it->second.session;
    }
    ended = std::move(it->second.session);
    sessions_.erase(it);
  }
  // Closed outside the store's lock, so waiting on a long request does not block other lookups.
  close(ended);
  return nullptr;
}

void SessionStore::end(std::string_view id) {
  std::shared_ptr<Session> ended;
  {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    ended = std::move(it->second.session);
    sessions_.erase(it);
  }
  close(ended);
}

void SessionStore::sweep() {
  std::vector<std::shared_ptr<Session>> ended;
  {
    const std::lock_guard lock(mutex_);
    const std::uint64_t now = clock_.monotonic_ms();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (expired(it->second, now)) {
        ended.push_back(std::move(it->second.session));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& session : ended) close(session);
}

void SessionStore::end_all() {
  std::map<std::string, Entry, std::less<>> all;
  {
    const std::lock_guard lock(mutex_);
    // The swap empties the map under the lock; the sessions are then closed one by one without it.
    all.swap(sessions_);
  }
  for (const auto& [id, entry] : all) close(entry.session);
}

std::size_t SessionStore::size() {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace quilmor::console
