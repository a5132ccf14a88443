// How long the agent waits for what it does not control: a child process,
// one WMI row, the database server. Without a bound, a tool that never
// exits or a server that accepts and then never answers would stop the run
// for good, and with it every later scheduled run of that PC.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/platform.h"

namespace quilmor {

struct WaitLimits {
  std::chrono::milliseconds child{std::chrono::seconds(300)};
  std::chrono::milliseconds wmi_row{std::chrono::seconds(60)};
  std::chrono::milliseconds db_connect{std::chrono::seconds(30)};
  std::chrono::milliseconds db_read_write{std::chrono::seconds(60)};
  // The database stage's logins as a whole: every round over the host
  // list and the pauses between rounds.
  std::chrono::milliseconds db_stage{std::chrono::seconds(120)};
};

// What a child may print on standard output. The agent holds a tool's
// output in memory until the tool ends; the longest it reads (a software
// listing through PowerShell, manage-bde's status of every volume) is a few
// hundred kilobytes, so 16 MiB leaves ample room, while a tool that prints
// without end costs the agent no more than that before it is ended.
inline constexpr std::size_t kMaxChildOutputBytes = 16 * 1024 * 1024;

// The setting that shortens every limit at once (for tests, or a fleet that
// prefers to give up sooner): a whole number of seconds from 1 up. A limit
// already shorter stays; a missing or malformed value changes nothing.
inline constexpr const char* kWaitLimitSetting = "QUILMOR_WAIT_LIMIT_SECONDS";

// The limits under the setting in `env`.
WaitLimits wait_limits(Environment& env);

// The limits a backend waits by, handed to it when it is made. They follow
// the setting in the machine's own environment (the one its Platform
// gives), read as each wait begins, so that a setting the .env file adds
// once the machine is made counts as well.
class WaitLimitSource {
 public:
  explicit WaitLimitSource(Environment& env) : env_(env) {}
  WaitLimits current() const { return wait_limits(env_); }

 private:
  Environment& env_;
};

}  // namespace quilmor
