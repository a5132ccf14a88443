// The ports a simulated machine shares with its Linux host: the process
// environment, the two standard streams and the clocks.
#pragma once

#include "platform/platform.h"

namespace quilmor::sim {

class PosixEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) override;
  Status set(std::string_view name, std::string_view value) override;
};

class PosixConsole : public Console {
 public:
  void out(std::string_view line) override;
  void err(std::string_view line) override;
};

// The host's clocks; a machine whose profile pins "now_utc" starts its wall
// clock there and lets it advance with the monotonic clock.
class PosixClock : public Clock {
 public:
  PosixClock() = default;
  explicit PosixClock(std::optional<UtcTime> pinned_start);
  UtcTime now_utc() override;
  std::uint64_t monotonic_ms() override;

 private:
  std::optional<UtcTime> pinned_start_;
  std::uint64_t started_ms_ = 0;
};

// The host's wall clock.
UtcTime host_now_utc();

}  // namespace quilmor::sim
