// A whole simulated machine: the profile and every port built over it.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/sim/machine_profile.h"
#include "platform/sim/posix_ports.h"
#include "platform/sim/sim_elevation.h"
#include "platform/sim/sim_file_system.h"

namespace quilmor::sim {

class SimMachine {
 public:
  explicit SimMachine(MachineProfile profile);
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  Platform& platform() { return platform_; }
  SimFileSystem& file_system() { return fs_; }

 private:
  MachineProfile profile_;
  PosixEnvironment env_;
  SimFileSystem fs_;
  PosixConsole console_;
  PosixClock clock_;
  SimElevation elevation_;
  Platform platform_;
};

// Loads the profile folder; a missing folder or a malformed file is an
// error whose message names the file.
Result<std::unique_ptr<SimMachine>> load_sim_machine(const std::string& root);

}  // namespace quilmor::sim
