// The console's sessions: each a database connection logged in as its
// account, found by an unguessable id, ended when idle too long, when too
// old, at logout or when the server stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "storage_db/db_connection.h"

namespace quilmor::console {

struct Session {
  std::string id;    // 64 hexadecimal digits: 32 random bytes
  std::string csrf;  // the token of its forms
  std::string account;
  std::uint64_t created_ms = 0;
  // One request of the session at a time: held while a request (and the
  // stream of its reply) uses the connection.
  std::mutex use;
  // Closed (null) once the session has ended; read and reset under `use`.
  std::unique_ptr<DbConnection> db;
  // The notice of the last action, shown by the next page; under `use`.
  std::string notice;
};

class SessionStore {
 public:
  SessionStore(Clock& clock, std::chrono::minutes idle, std::chrono::hours max);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // A new session with a fresh id and token.
  std::shared_ptr<Session> create(std::string account,
                                  std::unique_ptr<DbConnection> db);
  // The live session of `id`, its idle time restarted; null when there is
  // none or it has expired (which ends it).
  std::shared_ptr<Session> find(std::string_view id);
  // Ends the session and closes its connection (waiting for a request of
  // it that is running to finish).
  void end(std::string_view id);
  // Ends every expired session.
  void sweep();
  // Ends every session.
  void end_all();
  std::size_t size();

 private:
  struct Entry {
    std::shared_ptr<Session> session;
    std::uint64_t last_used_ms = 0;
  };
  bool expired(const Entry& entry, std::uint64_t now) const;
  static void close(const std::shared_ptr<Session>& session);

  Clock& clock_;
  std::uint64_t idle_ms_;
  std::uint64_t max_ms_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> sessions_;
};

}  // namespace quilmor::console
