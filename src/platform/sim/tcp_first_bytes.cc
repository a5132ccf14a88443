/*
 * Opens a TCP connection to the first resolved address that accepts, then only reads, gathering
 * what the server sends unprompted until enough bytes arrive, the peer closes or a deadline
 * passes. That deadline is fixed once per call. connect_before spends it across the addresses and
 * the read loop spends the rest, with remaining_ms turning it into poll timeouts; name resolution
 * itself is not timed.
 */
#include "platform/sim/tcp_first_bytes.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quilmor::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed, so poll then only checks readiness without waiting.
int remaining_ms(Clock::time_point end) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())
          .count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// A non-blocking socket connected to `address`, or -1.
int connect_before(const addrinfo& address, Clock::time_point end) {
  const int fd = ::socket(address.ai_family,
                          address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) return -1;
  // A non-blocking connect normally returns EINPROGRESS; completion is then awaited as writability
  // and its outcome read from SO_ERROR.
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&p, 1, remaining_ms(end)) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

Result<std::string> tcp_first_bytes(const std::string& host, std::uint16_t port,
                                    std::size_t want,
                                    std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failed =
          ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      failed != 0) {
    return Error{ErrorKind::kIo, std::string("no se pudo resolver ") + host +
                                     ": " + ::gai_strerror(failed)};
  }
  int fd = -1;
  // Tries addresses in resolution order until one connects; all share the one deadline, so a slow
  // first address leaves less time for the next.
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = connect_before(*a, end);
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    return Error{ErrorKind::kIo,
                 "no se pudo conectar con " + host + ":" + service};
  }
  std::string bytes;
  char buffer[256];
  while (bytes.size() < want) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or poll error ends reading without failing: the bytes gathered so far are the
    // result.
    if (::poll(&p, 1, remaining_ms(end)) != 1) break;
    // Each recv takes up to 256 bytes, so the result can exceed want by up to 255 bytes; with want
    // 0 the loop never reads at all.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace quilmor::sim
