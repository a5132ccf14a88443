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

class PosixClock : public Clock {
 public:
  UtcTime now_utc() override;
  std::uint64_t monotonic_ms() override;
};

}  // namespace quilmor::sim
