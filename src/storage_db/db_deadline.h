// One overall deadline for each login and each statement of a database
// connection, whatever the server (or anything on the way) sends.
// Internal to the database layer: only its .cc files include this header.
//
// The client's own time-outs (MYSQL_OPT_READ_TIMEOUT and the others) bound
// one wait for one read or write: a server that sends a byte every half
// second never reaches them, and holds the run for ever. Of the ways
// Connector/C 3.3 offers to do better, only one covers every path:
//
// - Its wait hook (MARIADB_OPT_IO_WAIT, called with the socket) is called
//   only where the client polls a non-blocking socket: the TCP connect
//   everywhere, and plain reads and writes on POSIX, which pass
//   MSG_DONTWAIT. After the connect the client makes the socket blocking
//   again; OpenSSL's handshake and reads (POSIX) and every read on Windows
//   (no MSG_DONTWAIT there, SChannel's handshake included) then block in
//   recv, bounded only by SO_RCVTIMEO for that one call.
// - Its non-blocking API (mysql_real_connect_start/_cont) reads past TLS
//   when the client is built with SChannel, as the Windows one is: no TLS.
// - So a watchdog thread cuts the connection at the deadline (shutdown, and
//   on Windows cancelling the socket's pending I/O), which wakes whatever
//   call is blocked on the socket, TLS or not, on either system; that call
//   then fails like a lost connection. The wait hook serves twice: it
//   bounds the waits it sees by the deadline, and during a login it tells
//   the watchdog which socket to cut, on the client's own thread (the
//   first thing a login waits for is the TCP connect). The watchdog cuts
//   through a handle of its own on the socket (Sockets::hold), so a socket
//   the client has just closed, whose number may already name another
//   socket, is never touched.
//
// Name resolution (before any socket exists) is bounded by the system's
// resolver, not by this deadline.
#pragma once

#include <mysql.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/result.h"
#include "platform/socket_port.h"

namespace quilmor {

class DbDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the watchdog thread; fails only when no thread can be started.
  static Result<std::unique_ptr<DbDeadline>> start(Sockets& sockets);
  ~DbDeadline();  // stops the watchdog; the held socket is closed
  DbDeadline(const DbDeadline&) = delete;
  DbDeadline& operator=(const DbDeadline&) = delete;

  // Sets the wait hook on a client handle before it connects. False when
  // the client refuses the option.
  static bool install_hook(MYSQL* mysql);

  enum class Phase {
    kLogin,      // every socket the hook sees is held, the newest one cut
    kStatement,  // the connection's socket, held after its login, is cut
  };

  // The client calls made while a Scope lives on a thread (a login, one
  // statement) end by `limit` from its start: past it the held socket is
  // cut. One Scope at a time per connection.
  class Scope {
   public:
    Scope(DbDeadline& deadline, std::chrono::milliseconds limit, Phase phase);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // Whether the deadline has come: a call that failed by now failed for
    // it (or would have at that moment).
    bool passed() const { return reached_ || Clock::now() >= end_; }

   private:
    friend class DbDeadline;
    DbDeadline& owner_;
    Clock::time_point end_;
    Phase phase_;
    Scope* outer_;
    bool reached_ = false;  // the hook stopped a wait at the deadline
  };

  // Holds `socket` (the client's, on its own thread) for the cuts to come,
  // in place of the one held before; cut at once when the current scope's
  // deadline has already come.
  void hold(std::uint64_t socket);
  // Lets the held socket go (the connection is closed or lost).
  void release();

 private:
  explicit DbDeadline(Sockets& sockets) : sockets_(sockets) {}
  void watch();
  void arm(Clock::time_point end);
  void disarm();
  static int wait_hook(my_socket socket, my_bool is_read, int timeout_ms);

  Sockets& sockets_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<HeldSocket> held_;
  bool armed_ = false;
  Clock::time_point end_{};
  // When the watchdog wakes next (max: only when told).
  Clock::time_point wake_ = Clock::time_point::max();
  bool stopping_ = false;
  std::thread watchdog_;
};

}  // namespace quilmor
