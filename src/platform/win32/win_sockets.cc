#include "platform/win32/win_sockets.h"

#include "platform/win32/windows_api.h"

namespace quilmor::win32 {
namespace {

class WinHeldSocket : public HeldSocket {
 public:
  explicit WinHeldSocket(SOCKET socket) : socket_(socket) {}
  ~WinHeldSocket() override { closesocket(socket_); }
  WinHeldSocket(const WinHeldSocket&) = delete;
  WinHeldSocket& operator=(const WinHeldSocket&) = delete;

  // A shutdown alone does not end a recv blocked in another thread;
  // cancelling the socket's pending I/O does (the same handle shares the
  // connection's file object, so its I/O is cancelled through this one).
  void cut() override {
    shutdown(socket_, SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(socket_), nullptr);
  }

 private:
  SOCKET socket_;
};

}  // namespace

// As the client library's own wait: select, with a failed connect reported
// through the exception set and a time-out as WSAETIMEDOUT, both -1.
int WinSockets::wait(std::uint64_t socket, bool for_read,
                     std::chrono::milliseconds timeout) {
  const SOCKET s = static_cast<SOCKET>(socket);
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval bound{};
  if (timeout.count() >= 0) {
    bound.tv_sec = static_cast<long>(timeout.count() / 1000);
    bound.tv_usec = static_cast<long>(timeout.count() % 1000) * 1000;
  }
  const int selected =
      select(0, for_read ? &ready : nullptr, for_read ? nullptr : &ready,
             &failed, timeout.count() >= 0 ? &bound : nullptr);
  if (selected == SOCKET_ERROR) return -1;
  if (selected == 0) {
    WSASetLastError(WSAETIMEDOUT);
    return 0;
  }
  if (FD_ISSET(s, &failed)) {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != SOCKET_ERROR) {
      WSASetLastError(error);
    }
    return -1;
  }
  return 1;
}

// A descriptor of its own on the same connection, in this process and not
// inherited by children.
std::unique_ptr<HeldSocket> WinSockets::hold(std::uint64_t socket) {
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(static_cast<SOCKET>(socket), GetCurrentProcessId(),
                          &info) != 0) {
    return nullptr;
  }
  const SOCKET copy =
      WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO,
                 &info, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (copy == INVALID_SOCKET) return nullptr;
  return std::make_unique<WinHeldSocket>(copy);
}

}  // namespace quilmor::win32
