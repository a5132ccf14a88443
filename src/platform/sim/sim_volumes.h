// Volumes of the simulated machine, as machine.json lists them.
#pragma once

#include "platform/platform.h"
#include "platform/sim/machine_profile.h"

namespace quilmor::sim {

// Serves each volume query from the profile it holds by reference. That profile must outlive it,
// and later changes to the profile show up in its answers.
class SimVolumes : public Volumes {
 public:
  explicit SimVolumes(const MachineProfile& profile) : profile_(profile) {}

  Result<std::vector<std::string>> volume_names() override;
  std::uint32_t drive_type(const std::string& volume) override;
  std::optional<VolumeInformation> information(
      const std::string& volume) override;
  std::vector<std::string> mount_paths(const std::string& volume) override;
  bool can_open(const std::string& volume) override;
  std::optional<DiskSpace> disk_space(const std::string& volume) override;

 private:
  // Linear search with an exact, case-sensitive name match; the first listed volume with that name
  // wins, and null means none.
  const MachineProfile::Volume* find(const std::string& name) const;

  const MachineProfile& profile_;
};

}  // namespace quilmor::sim
