#include "console/login_throttle.h"

#include <algorithm>
#include <vector>

namespace quilmor::console {
namespace {

std::uint64_t delay_with(const ThrottleSettings& s, unsigned failures) {
  if (failures < s.free_failures) return 0;
  const unsigned doublings = failures - s.free_failures;
  if (doublings >= 40) return s.max_delay_ms;
  const std::uint64_t delay = s.first_delay_ms << doublings;
  if (delay >> doublings != s.first_delay_ms) return s.max_delay_ms;
  return std::min(s.max_delay_ms, delay);
}

}  // namespace

std::uint64_t login_delay_ms(unsigned failures) {
  return delay_with(ThrottleSettings{}, failures);
}

std::uint64_t LoginThrottle::delay_ms(unsigned failures) const {
  return delay_with(settings_, failures);
}

std::uint64_t LoginThrottle::wait_of(const Key& key, std::uint64_t now) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  Failures& f = it->second;
  if (f.in_flight == 0 && now - f.last_ms > settings_.forget_after_ms) {
    entries_.erase(it);
    return 0;
  }
  // While attempts are in flight the wait runs from the last of them, so
  // that one is let through at a time; once they settle, from the last
  // failure (an attempt not counted leaves no wait behind).
  const std::uint64_t from =
      f.in_flight > 0 ? std::max(f.last_ms, f.flight_ms) : f.last_ms;
  const std::uint64_t until = from + delay_ms(f.count + f.in_flight);
  return until > now ? until - now : 0;
}

void LoginThrottle::make_room(std::uint64_t now) {
  // Forget what is old first, then the stalest; an attempt in flight is
  // kept, or its settling would find nothing to settle.
  std::erase_if(entries_, [&](const auto& e) {
    return e.second.in_flight == 0 &&
           now - e.second.last_ms > settings_.forget_after_ms;
  });
  if (entries_.size() < settings_.max_entries) return;
  // Still full: the stalest tenth goes at once, so a flood of new names
  // does not make every failure scan the whole table.
  std::vector<std::map<Key, Failures>::iterator> idle;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.in_flight == 0) idle.push_back(it);
  }
  const std::size_t drop = std::min(
      idle.size(), std::max<std::size_t>(1, settings_.max_entries / 10));
  std::nth_element(idle.begin(), idle.begin() + static_cast<long>(drop),
                   idle.end(), [](const auto& a, const auto& b) {
                     return a->second.last_ms < b->second.last_ms;
                   });
  for (std::size_t i = 0; i < drop; ++i) entries_.erase(idle[i]);
}

LoginThrottle::Failures& LoginThrottle::entry(const Key& key,
                                              std::uint64_t now) {
  if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  if (entries_.size() >= settings_.max_entries) make_room(now);
  return entries_[key];
}

void LoginThrottle::end_flight(const Key& key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  if (it->second.in_flight > 0) --it->second.in_flight;
  if (it->second.count == 0 && it->second.in_flight == 0) entries_.erase(it);
}

std::uint64_t LoginThrottle::reserve(std::string_view account,
                                     std::string_view address) {
  const std::lock_guard lock(mutex_);
  const std::uint64_t now = clock_.monotonic_ms();
  const Key by_account{kAccount, "", std::string(account)};
  const Key by_address{kAddress, std::string(address), ""};
  const std::uint64_t wait =
      std::max(wait_of(by_account, now), wait_of(by_address, now));
  if (wait > 0) return wait;
  for (const Key& key : {by_account, by_address}) {
    Failures& f = entry(key, now);
    ++f.in_flight;
    f.flight_ms = now;
    if (f.count == 0) f.last_ms = now;  // for the age of a new entry
  }
  return 0;
}

void LoginThrottle::settle(std::string_view account, std::string_view address,
                           AttemptEnd end) {
  const std::lock_guard lock(mutex_);
  settle_locked(account, address, end, true);
}

void LoginThrottle::settle_locked(std::string_view account,
                                  std::string_view address, AttemptEnd end,
                                  bool reserved) {
  const std::uint64_t now = clock_.monotonic_ms();
  const Key by_account{kAccount, "", std::string(account)};
  const Key by_address{kAddress, std::string(address), ""};
  const Key pair{kPair, std::string(address), std::string(account)};
  switch (end) {
    case AttemptEnd::kFailed:
      for (const Key& key : {by_account, by_address, pair}) {
        Failures& f = entry(key, now);
        if (reserved && f.in_flight > 0 && key != pair) --f.in_flight;
        ++f.count;
        f.last_ms = now;
      }
      return;
    case AttemptEnd::kSucceeded: {
      // Only this account's failures go, at the address too: the address
      // keeps what it tried against other accounts, so logging in with
      // one's own account between guesses at another's does not reset it.
      unsigned own = 0;
      if (auto it = entries_.find(pair); it != entries_.end()) {
        own = it->second.count;
        entries_.erase(it);
      }
      if (auto it = entries_.find(by_address); it != entries_.end()) {
        it->second.count -= std::min(own, it->second.count);
      }
      if (auto it = entries_.find(by_account); it != entries_.end()) {
        it->second.count = 0;
      }
      for (const Key& key : {by_account, by_address}) {
        if (reserved) {
          end_flight(key);
        } else if (auto it = entries_.find(key); it != entries_.end() &&
                                                 it->second.count == 0 &&
                                                 it->second.in_flight == 0) {
          entries_.erase(it);
        }
      }
      return;
    }
    case AttemptEnd::kNotCounted:
      end_flight(by_account);
      end_flight(by_address);
      return;
  }
}

std::uint64_t LoginThrottle::wait_ms(std::string_view account,
                                     std::string_view address) {
  const std::lock_guard lock(mutex_);
  const std::uint64_t now = clock_.monotonic_ms();
  return std::max(wait_of(Key{kAccount, "", std::string(account)}, now),
                  wait_of(Key{kAddress, std::string(address), ""}, now));
}

void LoginThrottle::failed(std::string_view account, std::string_view address) {
  const std::lock_guard lock(mutex_);
  settle_locked(account, address, AttemptEnd::kFailed, false);
}

void LoginThrottle::succeeded(std::string_view account,
                              std::string_view address) {
  const std::lock_guard lock(mutex_);
  settle_locked(account, address, AttemptEnd::kSucceeded, false);
}

std::size_t LoginThrottle::entries() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace quilmor::console
