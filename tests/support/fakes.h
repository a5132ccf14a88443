// Small port doubles for in-process tests.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/platform.h"

namespace quilmor::testing {

// An environment held in a map. Names listed in `refused` are rejected by
// set(), as an OS rejects a name it cannot hold.
class MemoryEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) override {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  Status set(std::string_view name, std::string_view value) override {
    if (refused.count(std::string(name)) != 0) {
      return Error{ErrorKind::kInvalid, "refused"};
    }
    values[std::string(name)] = std::string(value);
    return {};
  }

  std::map<std::string, std::string> values;
  std::set<std::string> refused;
};

class FixedClock : public Clock {
 public:
  explicit FixedClock(UtcTime time) : time_(time) {}
  UtcTime now_utc() override { return time_; }
  std::uint64_t monotonic_ms() override { return 0; }

 private:
  UtcTime time_;
};

// Elevation double that records what a relaunch was asked to start.
class FakeElevation : public Elevation {
 public:
  std::optional<std::uint32_t> token_elevation() override { return token; }
  std::optional<std::string> executable_path() override { return executable; }
  std::int64_t shell_execute_runas(const std::string& file,
                                   const std::string& parameters) override {
    started_file = file;
    started_parameters = parameters;
    return shell_result;
  }

  std::optional<std::uint32_t> token = 1u;
  std::optional<std::string> executable = std::string("C:\\agent.exe");
  std::int64_t shell_result = 42;
  std::optional<std::string> started_file;
  std::optional<std::string> started_parameters;
};

}  // namespace quilmor::testing
