// Volumes and memory status: raw answers of the volume calls and of the
// memory-status call; which volumes count is decided in portable code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quilmor {

// GetDriveTypeW answers.
namespace drive_type {
inline constexpr std::uint32_t kUnknown = 0;
inline constexpr std::uint32_t kNoRootDir = 1;
inline constexpr std::uint32_t kRemovable = 2;
inline constexpr std::uint32_t kFixed = 3;
inline constexpr std::uint32_t kRemote = 4;
inline constexpr std::uint32_t kCdrom = 5;
inline constexpr std::uint32_t kRamdisk = 6;
}  // namespace drive_type

struct VolumeInformation {
  std::string label;
  std::string filesystem;
};

struct DiskSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // total free, not limited to a quota
};

class Volumes {
 public:
  virtual ~Volumes() = default;
  // Volume GUID paths ("\\?\Volume{...}\") in the system's order; fails
  // when the enumeration cannot start.
  virtual Result<std::vector<std::string>> volume_names() = 0;
  virtual std::uint32_t drive_type(const std::string& volume) = 0;
  virtual std::optional<VolumeInformation> information(
      const std::string& volume) = 0;
  // Mount paths such as "C:\" or "C:\Mounts\Data\"; empty on failure.
  virtual std::vector<std::string> mount_paths(const std::string& volume) = 0;
  // Whether the volume device opens (without access rights).
  virtual bool can_open(const std::string& volume) = 0;
  virtual std::optional<DiskSpace> disk_space(const std::string& volume) = 0;
};

struct MemoryStatus {
  std::uint64_t total_phys = 0;
  std::uint64_t avail_phys = 0;
};

}  // namespace quilmor
