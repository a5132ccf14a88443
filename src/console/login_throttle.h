// Failed logins slow down further attempts, per account and per address:
// after three failures in a row each further attempt waits, one second
// first and doubling with every failure up to five minutes. Kept in memory,
// for a bounded number of accounts and addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quilmor::console {

inline constexpr unsigned kFreeLoginFailures = 3;
inline constexpr std::uint64_t kFirstLoginDelayMs = 1000;
inline constexpr std::uint64_t kMaxLoginDelayMs = 5 * 60 * 1000;
inline constexpr std::size_t kThrottleEntries = 10000;

class LoginThrottle {
 public:
  explicit LoginThrottle(Clock& clock) : clock_(clock) {}

  // Milliseconds before `account` from `address` may try again (0: now):
  // the longer of the two waits.
  std::uint64_t wait_ms(std::string_view account, std::string_view address);
  void failed(std::string_view account, std::string_view address);
  // A login that worked forgets the account's and the address's failures.
  void succeeded(std::string_view account, std::string_view address);

 private:
  struct Failures {
    unsigned count = 0;
    std::uint64_t last_ms = 0;
  };
  std::uint64_t wait_of(const std::string& key, std::uint64_t now) const;
  void count(const std::string& key, std::uint64_t now);

  Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Failures, std::less<>> entries_;
};

// The wait after `failures` failures in a row.
std::uint64_t login_delay_ms(unsigned failures);

}  // namespace quilmor::console
