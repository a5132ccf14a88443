// The host's own sockets: the database client connects from the Linux
// host, simulated machine or not.
#pragma once

#include "platform/socket_port.h"

namespace quilmor::sim {

class PosixSockets : public Sockets {
 public:
  int wait(std::uint64_t socket, bool for_read,
           std::chrono::milliseconds timeout) override;
  std::unique_ptr<HeldSocket> hold(std::uint64_t socket) override;
};

}  // namespace quilmor::sim
