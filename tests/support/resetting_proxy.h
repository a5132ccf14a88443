// A loopback port in front of a real server that resets its first N
// connections (a server overwhelmed by a login storm) and passes every
// later one through to the server, byte for byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quilmor::testing {

class ResettingProxy {
 public:
  ResettingProxy(std::uint16_t upstream_port, int resets)
      : upstream_port_(upstream_port), resets_(resets) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ResettingProxy() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& pump : pumps_) pump.join();
    ::close(fd_);
  }
  ResettingProxy(const ResettingProxy&) = delete;
  ResettingProxy& operator=(const ResettingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far, the reset ones included.
  int connections() const { return connections_; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  void accept_loop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      if (connections_++ < resets_) {
        // Closing with a zero linger sends RST instead of FIN.
        const linger abort{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(client);
        continue;
      }
      pumps_.emplace_back([this, client] { pump(client); });
    }
  }

  // Copies both ways until either side closes or the proxy stops.
  void pump(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(upstream_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) == 0) {
      char buffer[16384];
      bool open = true;
      while (open && !stopping_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (p[i].revents == 0) continue;
          const ssize_t got = ::read(p[i].fd, buffer, sizeof buffer);
          if (got <= 0) {
            open = false;
            break;
          }
          const int to = i == 0 ? server : client;
          for (ssize_t sent = 0; sent < got && open;) {
            const ssize_t n = ::write(to, buffer + sent, got - sent);
            if (n <= 0) open = false;
            sent += n > 0 ? n : 0;
          }
        }
      }
    }
    ::close(server);
    ::close(client);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  const std::uint16_t upstream_port_;
  const int resets_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;  // only the acceptor adds to it
};

}  // namespace quilmor::testing
