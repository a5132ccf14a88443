#include "console/login_throttle.h"

#include <algorithm>

namespace quilmor::console {
namespace {

std::string account_key(std::string_view account) {
  return "cuenta " + std::string(account);
}
std::string address_key(std::string_view address) {
  return "dirección " + std::string(address);
}

}  // namespace

std::uint64_t login_delay_ms(unsigned failures) {
  if (failures < kFreeLoginFailures) return 0;
  const unsigned doublings = failures - kFreeLoginFailures;
  if (doublings >= 20) return kMaxLoginDelayMs;
  return std::min(kMaxLoginDelayMs, kFirstLoginDelayMs << doublings);
}

std::uint64_t LoginThrottle::wait_of(const std::string& key,
                                     std::uint64_t now) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  const std::uint64_t until =
      it->second.last_ms + login_delay_ms(it->second.count);
  return until > now ? until - now : 0;
}

void LoginThrottle::count(const std::string& key, std::uint64_t now) {
  if (entries_.size() >= kThrottleEntries && !entries_.contains(key)) {
    // Full: forget what no longer delays anyone, else the stalest entry.
    std::erase_if(entries_, [&](const auto& entry) {
      return now - entry.second.last_ms > kMaxLoginDelayMs;
    });
    if (entries_.size() >= kThrottleEntries) {
      entries_.erase(std::min_element(
          entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.last_ms < b.second.last_ms;
          }));
    }
  }
  Failures& failures = entries_[key];
  ++failures.count;
  failures.last_ms = now;
}

std::uint64_t LoginThrottle::wait_ms(std::string_view account,
                                     std::string_view address) {
  const std::lock_guard lock(mutex_);
  const std::uint64_t now = clock_.monotonic_ms();
  return std::max(wait_of(account_key(account), now),
                  wait_of(address_key(address), now));
}

void LoginThrottle::failed(std::string_view account, std::string_view address) {
  const std::lock_guard lock(mutex_);
  const std::uint64_t now = clock_.monotonic_ms();
  count(account_key(account), now);
  count(address_key(address), now);
}

void LoginThrottle::succeeded(std::string_view account,
                              std::string_view address) {
  const std::lock_guard lock(mutex_);
  entries_.erase(account_key(account));
  entries_.erase(address_key(address));
}

}  // namespace quilmor::console
