/*
 * Builds a simulated machine from a profile folder: the profile, registry and WMI classes are
 * loaded first, then SimMachine wires every port over the one profile, and the profile's file
 * times are applied last.
 */
#include "platform/sim/sim_platform.h"

#include "platform/sim/sim_registry.h"
#include "platform/sim/sim_wmi.h"

namespace quilmor::sim {

// Members are built in declaration order: profile_ first, so fs_, elevation_, counters_ and
// volumes_ refer to the moved-in member rather than the moved-from argument, and platform_ last,
// after every port it refers to.
SimMachine::SimMachine(MachineProfile profile,
                       std::unique_ptr<Registry> registry,
                       SimNamespaces wmi_classes)
    : profile_(std::move(profile)),
      registry_(std::move(registry)),
      wmi_(std::move(wmi_classes), limits_),
      fs_(profile_),
      clock_(profile_.now_utc),
      elevation_(profile_),
      counters_(profile_),
      processes_(profile_.root + "/bin", limits_),
      volumes_(profile_),
      platform_{env_,       fs_,  console_,   clock_,   elevation_, counters_,
                *registry_, wmi_, processes_, volumes_, sockets_,   sealing_} {}

Result<std::unique_ptr<SimMachine>> load_sim_machine(const std::string& root) {
  auto profile = load_machine_profile(root, host_now_utc());
  if (!profile) return profile.error();
  // A variable the process environment already has keeps its value; the profile only fills in
  // names that env.get cannot find.
  PosixEnvironment env;
  for (const auto& [name, value] : profile->environment) {
    if (!env.get(name)) (void)env.set(name, value);
  }
  auto registry = load_sim_registry(root, profile->denied_registry_keys);
  if (!registry) return registry.error();
  auto wmi_classes = load_sim_wmi_classes(root);
  if (!wmi_classes) return wmi_classes.error();
  auto machine = std::make_unique<SimMachine>(std::move(profile).value(),
                                              std::move(registry).value(),
                                              std::move(wmi_classes).value());
  // File times are applied through the built machine's file system, and any failure discards the
  // whole machine.
  if (Status s = machine->file_system().apply_file_times(); !s) {
    return s.error();
  }
  return machine;
}

}  // namespace quilmor::sim
