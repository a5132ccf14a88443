// A whole simulated machine: the profile and every port built over it.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/sim/machine_profile.h"
#include "platform/sim/openssl_sealing.h"
#include "platform/sim/posix_ports.h"
#include "platform/sim/posix_sockets.h"
#include "platform/sim/sim_elevation.h"
#include "platform/sim/sim_file_system.h"
#include "platform/sim/sim_process_runner.h"
#include "platform/sim/sim_volumes.h"
#include "platform/sim/sim_wmi_service.h"
#include "platform/wait_limits.h"

namespace quilmor::sim {

class SimCounters : public SystemCounters {
 public:
  explicit SimCounters(const MachineProfile& profile) : profile_(profile) {}
  std::uint64_t tick_count_ms() override { return profile_.tick_count_ms; }
  std::optional<MemoryStatus> memory_status() override {
    if (!profile_.memory) return std::nullopt;
    return MemoryStatus{profile_.memory->total_phys,
                        profile_.memory->avail_phys};
  }

 private:
  const MachineProfile& profile_;
};

class SimMachine {
 public:
  SimMachine(MachineProfile profile, std::unique_ptr<Registry> registry,
             SimNamespaces wmi_classes);
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  Platform& platform() { return platform_; }
  SimFileSystem& file_system() { return fs_; }

 private:
  MachineProfile profile_;
  std::unique_ptr<Registry> registry_;
  PosixEnvironment env_;
  WaitLimitSource limits_{env_};
  SimWmi wmi_;
  SimFileSystem fs_;
  PosixConsole console_;
  PosixClock clock_;
  SimElevation elevation_;
  SimCounters counters_;
  SimProcessRunner processes_;
  SimVolumes volumes_;
  OpensslSealing sealing_;
  PosixSockets sockets_;
  Platform platform_;
};

// Loads the profile folder; a missing folder or a malformed file is an
// error whose message names the file (and the line, where there is one).
Result<std::unique_ptr<SimMachine>> load_sim_machine(const std::string& root);

}  // namespace quilmor::sim
