/*
 * Provides two loopback servers that slow the database client down, and a hang guard.
 * TricklingListener runs one thread that accepts connections and, on a fixed schedule, sends every
 * accepted peer the next byte of a greeting it never finishes. TricklingProxy runs an accept
 * thread that connects each client to the real server and gives the pair a Link with its own relay
 * thread. The relay copies the client's bytes as they come and holds the server's bytes back, one
 * byte per kTricklePause, once the trickle point copied from trickle_from_ is reached. ends_within
 * runs a call on a detached thread and ends the process if the call outlives its bound.
 */
#include "support/mariadb_trickle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>

namespace quilmor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A listening loopback socket on a free port.
int listen_on_loopback(std::uint16_t& port) {
  // sin_port is left at 0, so the kernel picks a free port. fd < 0 is tested first, so bind is
  // never given -1.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    throw std::runtime_error("no loopback listener");
  }
  // Reads back the port the kernel chose.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// Waits for `fd` to be readable at most `ms`; true when it is.
bool readable(int fd, int ms) {
  // A timeout (0) and an error (-1) both count as not readable.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// Loops over partial sends and retries EINTR. MSG_NOSIGNAL turns a write to a closed peer into an
// error instead of SIGPIPE. A result of 0 or an error gives false.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TricklingListener::TricklingListener() {
  fd_ = listen_on_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

TricklingListener::~TricklingListener() {
  // serve() checks stopping_ on every pass and polls for at most 20 ms, so the join returns
  // shortly.
  stopping_ = true;
  thread_.join();
  ::close(fd_);
}

void TricklingListener::serve() {
  // A packet header of 65,535 bytes, sequence 0, then protocol 10 and a
  // server version that never ends.
  const char start[] = {'\xff', '\xff', '\x00', '\x00', '\x0a'};
  // Only the serve thread touches these, so no lock is needed.
  std::vector<int> peers;
  std::size_t sent = 0;
  Clock::time_point next = Clock::now();
  while (!stopping_) {
    if (readable(fd_, 20)) {
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer >= 0) peers.push_back(peer);
    }
    if (Clock::now() < next) continue;
    next += kTricklePause;
    // `sent` counts from the thread's start and is shared by all peers, so a peer accepted after
    // three bytes first gets the fourth. The five header bytes are followed by '5' for ever. The
    // announced 65,535 bytes would take about 19,660 s (65,535 × 0.3 s) to arrive.
    const char byte = sent < sizeof start ? start[sent] : '5';
    ++sent;
    // A failed send is ignored, and the peer stays listed until the listener stops.
    for (const int peer : peers) (void)send_all(peer, &byte, 1);
  }
  for (const int peer : peers) ::close(peer);
}

// trickle_from is this connection's copy of the setting at accept time. server_bytes and
// trickle_now are atomic because server_bytes() and trickle() reach them from other threads.
struct TricklingProxy::Link {
  int client = -1;
  int server = -1;
  std::uint64_t trickle_from = kNever;
  std::atomic<std::uint64_t> server_bytes{0};
  std::atomic<bool> trickle_now{false};
  std::thread thread;
};

TricklingProxy::TricklingProxy(std::uint16_t server_port)
    : server_port_(server_port) {
  fd_ = listen_on_loopback(port_);
  thread_ = std::thread([this] { accept_loop(); });
}

TricklingProxy::~TricklingProxy() {
  // The accept thread is joined first so links_ stops growing, then each relay, which sees
  // stopping_ within one 20 ms poll.
  stopping_ = true;
  thread_.join();
  for (auto& link : links_) {
    link->thread.join();
    ::close(link->client);
    ::close(link->server);
  }
  ::close(fd_);
}

void TricklingProxy::trickle() {
  // Connections accepted later copy 0 and trickle from their first server byte. Listed links get
  // trickle_now, which their relay applies on its next pass.
  trickle_from_ = 0;
  const std::lock_guard lock(mutex_);
  for (auto& link : links_) link->trickle_now = true;
}

void TricklingProxy::trickle_after(std::uint64_t bytes) {
  // Links already open keep the point they copied.
  trickle_from_ = bytes;
}

void TricklingProxy::trickle_after_greeting() { trickle_from_ = kGreeting; }

std::uint64_t TricklingProxy::server_bytes() const {
  const std::lock_guard lock(mutex_);
  // The newest link is the last one pushed; with none, the count is 0.
  return links_.empty() ? 0 : links_.back()->server_bytes.load();
}

void TricklingProxy::accept_loop() {
  while (!stopping_) {
    if (!readable(fd_, 20)) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A failed socket() makes connect fail on -1 and takes the same path: both ends are closed, so
    // the client sees its connection end.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    auto link = std::make_unique<Link>();
    link->client = client;
    link->server = server;
    link->trickle_from = trickle_from_;
    // The Link lives behind a unique_ptr, so this reference stays valid after the move and when
    // the vector grows.
    Link& started = *link;
    // The push and the thread start happen under the lock that trickle() and server_bytes() take.
    const std::lock_guard lock(mutex_);
    links_.push_back(std::move(link));
    started.thread = std::thread([this, &started] { relay(started); });
  }
}

// Both directions of one connection until the client closes it, or the
// server has and all it sent has reached the client (or the proxy ends).
// The server's bytes wait in `pending` while they trickle, so a server
// that gives up on a client it finds slow (its own connect time-out)
// does not end the trickle.
void TricklingProxy::relay(Link& link) {
  std::string pending;
  std::uint64_t sent = 0;  // server bytes given to the client
  std::uint64_t from = link.trickle_from;
  bool server_open = true;
  Clock::time_point next = Clock::now();
  char buffer[65536];
  // After the server closes, the loop goes on while bytes are pending, so the trickle outlasts the
  // server.
  while (!stopping_ && (server_open || !pending.empty())) {
    // poll ignores a negative descriptor, so a closed server side is no longer watched.
    pollfd fds[2] = {{link.client, POLLIN, 0},
                     {server_open ? link.server : -1, POLLIN, 0}};
    // On EINTR the revents stay 0 from their initialisation, and the pass goes on to the sending
    // steps.
    if (::poll(fds, 2, 20) < 0 && errno != EINTR) return;
    // POLLHUP or POLLERR also lands here. recv then returns 0 or -1, and the relay ends even with
    // bytes pending.
    if (fds[0].revents != 0) {
      const ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
      if (n <= 0 ||
          !send_all(link.server, buffer, static_cast<std::size_t>(n))) {
        break;
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::recv(link.server, buffer, sizeof buffer, 0);
      if (n <= 0) {
        server_open = false;
      } else {
        pending.append(buffer, static_cast<std::size_t>(n));
        // Counts bytes received from the server, not those delivered to the client.
        link.server_bytes += static_cast<std::uint64_t>(n);
      }
    }
    // Three length bytes and a sequence byte head each packet. If the first bytes are 4A 00 00,
    // then from = 4 + 74 = 78: 78 bytes pass at once, and the 79th trickles. Nothing is sent while
    // from is kGreeting, so sent is still 0 here.
    if (from == kGreeting && sent == 0 && pending.size() >= 4) {
      // The first packet's length, little-endian, after which it trickles.
      from = 4 + (static_cast<unsigned char>(pending[0]) |
                  static_cast<unsigned char>(pending[1]) << 8 |
                  static_cast<unsigned char>(pending[2]) << 16);
    }
    // Lowers the trickle point to what is already delivered, so the next byte trickles; with
    // kNever, this gives `sent`.
    if (link.trickle_now) from = std::min(from, sent);
    // As they come up to the point of trickling; then one at a time.
    const std::uint64_t limit = from == kGreeting ? 0 : from;
    // Bulk-sends only up to the limit: with from 100, sent 90 and 50 pending, it sends 10.
    if (sent < limit && !pending.empty()) {
      const std::size_t now = static_cast<std::size_t>(
          std::min<std::uint64_t>(pending.size(), limit - sent));
      if (!send_all(link.client, pending.data(), now)) break;
      pending.erase(0, now);
      sent += now;
    }
    // `next` starts at now, so the first trickled byte can go out on the same pass that reaches
    // the limit; each later byte waits one pause.
    if (sent >= limit && from != kGreeting && !pending.empty() &&
        Clock::now() >= next) {
      if (!send_all(link.client, pending.data(), 1)) break;
      pending.erase(0, 1);
      ++sent;
      next = Clock::now() + kTricklePause;
    }
  }
  ::shutdown(link.client, SHUT_RDWR);
  ::shutdown(link.server, SHUT_RDWR);
}

void ends_within(std::chrono::seconds bound,
                 const std::function<void()>& call) {
  // The promise is shared and `call` is copied, because the detached thread may outlive this
  // frame.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([call, done] {
    call();
    done->set_value();
  }).detach();
  if (ended.wait_for(bound) == std::future_status::ready) return;
  std::fprintf(stderr, "still running after %lld s: the test program ends\n",
               static_cast<long long>(bound.count()));
  ADD_FAILURE() << "still running after " << bound.count() << " s";
  // _Exit runs no destructors or exit handlers, so the still-running call is never unwound; this
  // flush writes out every C output stream first.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace quilmor::testing
