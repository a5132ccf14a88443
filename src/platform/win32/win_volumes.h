// Volumes through FindFirstVolumeW and the per-volume calls.
#pragma once

#include "platform/platform.h"

namespace quilmor::win32 {

// Each method takes a volume name as volume_names returns it, and no method keeps state between
// calls, so one object can serve every volume.
class WinVolumes : public Volumes {
 public:
  Result<std::vector<std::string>> volume_names() override;
  std::uint32_t drive_type(const std::string& volume) override;
  std::optional<VolumeInformation> information(
      const std::string& volume) override;
  std::vector<std::string> mount_paths(const std::string& volume) override;
  bool can_open(const std::string& volume) override;
  std::optional<DiskSpace> disk_space(const std::string& volume) override;
};

}  // namespace quilmor::win32
