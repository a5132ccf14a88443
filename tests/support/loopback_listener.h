// Loopback ports for tests of what the agent does when a database is not
// there: one that listens and is never served (so a test can tell whether
// the agent tried to reach it), and one on which nothing listens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace quilmor::testing {

class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    for (const int peer : held_) ::close(peer);
    ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Whether a connection is waiting (anyone tried to connect).
  bool contacted() const {
    const int peer = ::accept(fd_, nullptr, nullptr);
    if (peer >= 0) ::close(peer);
    return peer >= 0;
  }
  // Waits (up to ten seconds) for a client and keeps its connection open,
  // never sending a byte: a server that stalls after the TCP handshake.
  bool hold_next_client() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) return false;
    const int peer = ::accept(fd_, nullptr, nullptr);
    if (peer >= 0) held_.push_back(peer);
    return peer >= 0;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> held_;
};

// A loopback port on which nothing listens: bound for a moment to learn a
// free number, then closed.
inline std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace quilmor::testing
