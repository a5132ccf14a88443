// Small port doubles for in-process tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/platform.h"
#include "support/capture_console.h"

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

// Ports a test does not look at: no keys, no WMI, no programs.
class NoMachineSources : public Registry,
                         public Wmi,
                         public ProcessRunner,
                         public SystemCounters,
                         public Volumes {
 public:
  RegistryOpenResult open_key(RegistryRoot, std::string_view,
                              std::uint32_t) override {
    return {win_error::kFileNotFound, nullptr};
  }
  RegistryQueryResult query_value(RegistryKeyHandle&, std::string_view,
                                  std::size_t) override {
    return {win_error::kFileNotFound, 0, {}, 0};
  }
  RegistryEnumKeyResult enum_key(RegistryKeyHandle&, std::uint32_t,
                                 std::size_t) override {
    return {win_error::kNoMoreItems, {}};
  }
  RegistryEnumValueResult enum_value(RegistryKeyHandle&, std::uint32_t,
                                     std::size_t, std::size_t) override {
    return {win_error::kNoMoreItems, {}, 0, {}, 0};
  }
  std::unique_ptr<WmiService> connect(std::string_view) override {
    return nullptr;
  }
  Result<ProcessResult> run(const std::string&, const std::string&) override {
    return Error{ErrorKind::kNotFound, "not found"};
  }
  std::uint64_t tick_count_ms() override { return 0; }
  std::optional<MemoryStatus> memory_status() override { return std::nullopt; }
  Result<std::vector<std::string>> volume_names() override {
    return std::vector<std::string>{};
  }
  std::uint32_t drive_type(const std::string&) override { return 0; }
  std::optional<VolumeInformation> information(const std::string&) override {
    return std::nullopt;
  }
  std::vector<std::string> mount_paths(const std::string&) override {
    return {};
  }
  bool can_open(const std::string&) override { return false; }
  std::optional<DiskSpace> disk_space(const std::string&) override {
    return std::nullopt;
  }
};

// The ports of a run on no machine: an environment in memory, a captured
// console, a clock fixed at 2025-03-14 09:26:53 UTC and no registry, WMI,
// programs, counters or volumes. platform() puts them around the file
// system (and the sockets) a test chooses.
struct OfflinePorts {
  MemoryEnvironment env;
  CaptureConsole console;
  FixedClock clock{{1741944413, 5}};
  FakeElevation elevation;
  NoMachineSources sources;

  Platform platform(FileSystem& fs, Sockets& sockets = no_sockets()) {
    return Platform{env,     fs,      console, clock,   elevation, sources,
                    sources, sources, sources, sources, sockets};
  }
};

}  // namespace quilmor::testing
