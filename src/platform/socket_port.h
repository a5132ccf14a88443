// The database client's TCP connection as the operating system sees it:
// what the agent needs to hold a login or a statement to one overall
// deadline, whatever the server sends. Sockets are the client library's
// own handles (a descriptor on POSIX, a SOCKET on Windows) passed as
// numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace quilmor {

// A connection held through a handle of its own, closed when this ends.
class HeldSocket {
 public:
  virtual ~HeldSocket() = default;
  // Ends the connection in both directions and makes every read or write
  // waiting on it, in any thread, return with an error. Safe at any time,
  // also after the client has closed its own handle (whose number may by
  // then name another socket): the cut reaches this connection only.
  virtual void cut() = 0;
};

class Sockets {
 public:
  virtual ~Sockets() = default;
  // Waits as the client library's own wait does on this system, until the
  // socket can be read (for_read) or written, at most `timeout` (negative:
  // no bound). 1: it can (on POSIX a failed connect shows so too, its
  // reason in SO_ERROR); 0: the time passed, with the system's error set to
  // a time-out; -1: the wait failed, or on Windows the connect waited for
  // failed, with the system's error set to why.
  virtual int wait(std::uint64_t socket, bool for_read,
                   std::chrono::milliseconds timeout) = 0;
  // A handle of its own on the connection of `socket`, or null when the
  // system refuses one.
  virtual std::unique_ptr<HeldSocket> hold(std::uint64_t socket) = 0;
};

// A Sockets whose every wait fails and that holds nothing: the stand-in of
// platforms assembled for a job that never uses the database.
Sockets& no_sockets();

}  // namespace quilmor
