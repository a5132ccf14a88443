// Windows sockets of the database client (Winsock, started by the client
// library before it makes any).
#pragma once

#include "platform/socket_port.h"

namespace quilmor::win32 {

class WinSockets : public Sockets {
 public:
  int wait(std::uint64_t socket, bool for_read,
           std::chrono::milliseconds timeout) override;
  std::unique_ptr<HeldSocket> hold(std::uint64_t socket) override;
};

}  // namespace quilmor::win32
