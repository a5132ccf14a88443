#include "platform/sim/sim_platform.h"

namespace quilmor::sim {

SimMachine::SimMachine(MachineProfile profile)
    : profile_(std::move(profile)),
      fs_(profile_),
      elevation_(profile_),
      platform_{env_, fs_, console_, clock_, elevation_} {}

Result<std::unique_ptr<SimMachine>> load_sim_machine(const std::string& root) {
  auto profile = load_machine_profile(root);
  if (!profile) return profile.error();
  return std::make_unique<SimMachine>(std::move(profile).value());
}

}  // namespace quilmor::sim
