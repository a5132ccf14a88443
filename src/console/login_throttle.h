// Failed logins slow down further attempts, per account and per address:
// after three failures in a row each further attempt waits, one second
// first and doubling with every failure up to five minutes. Kept in memory,
// for a bounded number of accounts and addresses, and forgotten a day after
// the last failure.
//
// An attempt is reserved before the database is asked and settled after:
// while it is in flight it counts as a failure, so attempts sent together
// cannot all pass the same check before any of them is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/platform.h"

namespace quilmor::console {

inline constexpr unsigned kFreeLoginFailures = 3;
inline constexpr std::uint64_t kFirstLoginDelayMs = 1000;
inline constexpr std::uint64_t kMaxLoginDelayMs = 5 * 60 * 1000;
inline constexpr std::size_t kThrottleEntries = 10000;
inline constexpr std::uint64_t kForgetLoginFailuresMs = 24 * 60 * 60 * 1000;

struct ThrottleSettings {
  unsigned free_failures = kFreeLoginFailures;
  std::uint64_t first_delay_ms = kFirstLoginDelayMs;
  std::uint64_t max_delay_ms = kMaxLoginDelayMs;
  std::size_t max_entries = kThrottleEntries;
  // An entry whose last failure is older than this no longer counts.
  std::uint64_t forget_after_ms = kForgetLoginFailuresMs;
};

enum class AttemptEnd {
  kFailed,     // a wrong account or password: counts
  kSucceeded,  // forgets the account's failures
  kNotCounted  // the database did not answer: as if never tried
};

class LoginThrottle {
 public:
  explicit LoginThrottle(Clock& clock, ThrottleSettings settings = {})
      : clock_(clock), settings_(settings) {}

  // `account` is the name as the database reads it. Returns 0 when the
  // attempt may go ahead: it is then in flight until settle() is called
  // with the same account and address. Otherwise the milliseconds to wait
  // (the longer of the account's and the address's), and nothing changes.
  std::uint64_t reserve(std::string_view account, std::string_view address);
  void settle(std::string_view account, std::string_view address,
              AttemptEnd end);

  // Milliseconds before `account` from `address` may try again (0: now).
  std::uint64_t wait_ms(std::string_view account, std::string_view address);
  // An attempt counted without a reservation (none of its own in flight).
  void failed(std::string_view account, std::string_view address);
  void succeeded(std::string_view account, std::string_view address);

  Clock& clock() { return clock_; }
  std::size_t entries() const;

 private:
  struct Failures {
    unsigned count = 0;           // settled failures
    unsigned in_flight = 0;       // reserved, not yet settled
    std::uint64_t last_ms = 0;    // the last failure
    std::uint64_t flight_ms = 0;  // the last reservation
  };
  // kAddress counts an address's failures against every account, kPair
  // the share of them against one account (what its login may forget).
  enum Kind { kAccount, kAddress, kPair };
  using Key = std::tuple<Kind, std::string, std::string>;

  std::uint64_t delay_ms(unsigned failures) const;
  std::uint64_t wait_of(const Key& key, std::uint64_t now);
  Failures& entry(const Key& key, std::uint64_t now);
  void end_flight(const Key& key);
  void settle_locked(std::string_view account, std::string_view address,
                     AttemptEnd end, bool reserved);
  void make_room(std::uint64_t now);

  Clock& clock_;
  const ThrottleSettings settings_;
  mutable std::mutex mutex_;
  std::map<Key, Failures> entries_;
};

// The wait after `failures` failures in a row, with the default settings.
std::uint64_t login_delay_ms(unsigned failures);

}  // namespace quilmor::console
