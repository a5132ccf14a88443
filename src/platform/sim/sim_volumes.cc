/*
 * Answers volume queries from the volumes listed in the machine profile, looking each volume up by
 * name again on every call.
 */
#include "platform/sim/sim_volumes.h"

namespace quilmor::sim {

const MachineProfile::Volume* SimVolumes::find(const std::string& name) const {
  for (const auto& volume : profile_.volumes) {
    if (volume.name == name) return &volume;
  }
  return nullptr;
}

// A profile flag makes enumeration fail as a whole. Otherwise names come back in the profile's
// order.
Result<std::vector<std::string>> SimVolumes::volume_names() {
  if (profile_.volume_enumeration_fails) {
    return Error{ErrorKind::kIo, "FindFirstVolumeW failed"};
  }
  std::vector<std::string> names;
  for (const auto& volume : profile_.volumes) names.push_back(volume.name);
  return names;
}

// Maps the profile's drive-type word, matched case-sensitively, to a code. An unknown volume gives
// kNoRootDir, and an unrecognized word gives kUnknown.
std::uint32_t SimVolumes::drive_type(const std::string& name) {
  const auto* volume = find(name);
  if (volume == nullptr) return drive_type::kNoRootDir;
  const std::string& type = volume->drive_type;
  if (type == "fixed") return drive_type::kFixed;
  if (type == "removable") return drive_type::kRemovable;
  if (type == "remote") return drive_type::kRemote;
  if (type == "cdrom") return drive_type::kCdrom;
  if (type == "ramdisk") return drive_type::kRamdisk;
  return drive_type::kUnknown;
}

// The profile's readable flags decide whether these queries answer at all. An unknown volume
// answers nothing.
std::optional<VolumeInformation> SimVolumes::information(
    const std::string& name) {
  const auto* volume = find(name);
  if (volume == nullptr || !volume->info_readable) return std::nullopt;
  return VolumeInformation{volume->label, volume->filesystem};
}

std::vector<std::string> SimVolumes::mount_paths(const std::string& name) {
  const auto* volume = find(name);
  return volume == nullptr ? std::vector<std::string>{} : volume->mount_paths;
}

bool SimVolumes::can_open(const std::string& name) {
  const auto* volume = find(name);
  return volume != nullptr && volume->openable;
}

std::optional<DiskSpace> SimVolumes::disk_space(const std::string& name) {
  const auto* volume = find(name);
  if (volume == nullptr || !volume->size_readable) return std::nullopt;
  return DiskSpace{volume->total_bytes, volume->free_bytes};
}

}  // namespace quilmor::sim
