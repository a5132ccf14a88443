/*
 * Sockets for jobs that never use the database: wait always reports -1 and hold gives no socket.
 * no_sockets() returns one shared static instance.
 */
#include "platform/socket_port.h"

#include <cstdint>

namespace quilmor {
namespace {

class NoSockets : public Sockets {
 public:
  int wait(std::uint64_t, bool, std::chrono::milliseconds) override {
    return -1;
  }
  std::unique_ptr<HeldSocket> hold(std::uint64_t) override { return nullptr; }
};

}  // namespace

Sockets& no_sockets() {
  static NoSockets sockets;
  return sockets;
}

}  // namespace quilmor
