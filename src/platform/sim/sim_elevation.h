// Token and relaunch of the simulated machine. The token is elevated as
// machine.json says, or always in a copy started by an accepted relaunch.
#pragma once

#include "platform/platform.h"
#include "platform/sim/machine_profile.h"

namespace quilmor::sim {

// Set in the environment of the copy an accepted relaunch starts.
inline constexpr const char* kElevatedCopyVariable =
    "QUILMOR_SIM_ELEVATED_COPY";

class SimElevation : public Elevation {
 public:
  explicit SimElevation(const MachineProfile& profile) : profile_(profile) {}

  std::optional<std::uint32_t> token_elevation() override;
  std::optional<std::string> executable_path() override;
  // An accepted prompt starts the file with the parameter text split back
  // into arguments, without waiting for it; a refused one returns 5.
  std::int64_t shell_execute_runas(const std::string& file,
                                   const std::string& parameters) override;

 private:
  const MachineProfile& profile_;
};

}  // namespace quilmor::sim
