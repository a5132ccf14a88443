// Loopback servers that answer the database client a byte at a time, for
// the tests of the overall deadlines: each byte comes well within the
// client's time-out for one read, so only a deadline for the whole call
// ends it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quilmor::testing {

// The pause between two bytes of a trickle.
inline constexpr std::chrono::milliseconds kTricklePause{300};

// Accepts every connection and sends it, for ever, one byte every
// kTricklePause: the start of a greeting whose length (64 KiB) it never
// reaches.
class TricklingListener {
 public:
  TricklingListener();
  ~TricklingListener();
  TricklingListener(const TricklingListener&) = delete;
  TricklingListener& operator=(const TricklingListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve();
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A TCP proxy to a server on the loopback: it forwards both ways as they
// come until it is told to trickle; from then on the server's bytes go to
// the client one every kTricklePause (the client's go on as they come).
class TricklingProxy {
 public:
  explicit TricklingProxy(std::uint16_t server_port);
  ~TricklingProxy();
  TricklingProxy(const TricklingProxy&) = delete;
  TricklingProxy& operator=(const TricklingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Every connection, open or to come, trickles from now on.
  void trickle();
  // Each connection to come trickles once its server has sent `bytes`.
  void trickle_after(std::uint64_t bytes);
  // Each connection to come trickles once its server has sent its first
  // packet (the greeting): the TLS handshake and all after it trickle.
  void trickle_after_greeting();
  // What the server of the newest connection has sent so far.
  std::uint64_t server_bytes() const;

 private:
  struct Link;
  void accept_loop();
  void relay(Link& link);

  std::uint16_t server_port_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  // What connections to come do: kNever, kGreeting or a byte count.
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  static constexpr std::uint64_t kGreeting = kNever - 1;
  std::atomic<std::uint64_t> trickle_from_{kNever};
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Link>> links_;
  std::thread thread_;
};

// Runs `call` and waits for it at most `bound`, a guard against a hang and
// no measure of time: a call still running then cannot be abandoned
// safely, so the test program fails and ends there.
void ends_within(std::chrono::seconds bound, const std::function<void()>& call);

}  // namespace quilmor::testing
