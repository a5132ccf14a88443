/*
 * Collects physical drives from WMI and logical volumes through the platform's Volumes interface.
 * mark_bitlocker_volumes later marks the volumes on drive C once security data exists. Physical
 * drives are skipped when no WMI handle is given, but volumes are always read. The drive type is
 * guessed from words in the model name before falling back to the reported interface.
 */
#include "collector/storage/storage.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "collector/query/rows.h"
#include "common/text.h"

namespace quilmor {
namespace {

// Words of the lower-cased model name; the interface WMI reports says
// nothing of NVMe or flash (NVMe disks often report SCSI).
constexpr std::array<std::string_view, 6> kNvmeWords = {"nvme", "mzvl", "mzvlb",
                                                        "mz1l", "mtfd", "kbg"};
// Tried only after kNvmeWords, so a model naming both "samsung" and "nvme" is reported as NVMe
// SSD, not SSD.
constexpr std::array<std::string_view, 5> kSsdWords = {
    "ssd", "sandisk", "crucial", "kingston", "samsung"};

// Returns at the first word found; the order of words within a list does not change the result.
template <std::size_t N>
bool contains_any(std::string_view text,
                  const std::array<std::string_view, N>& words) {
  for (const std::string_view word : words) {
    if (contains(text, word)) return true;
  }
  return false;
}

// interface is taken by value so the fallback can be returned without another copy.
std::string bus_type_of(const std::string& model, std::string interface) {
  const std::string lowered = to_lower(model);
  if (contains_any(lowered, kNvmeWords)) return "NVMe SSD";
  if (contains_any(lowered, kSsdWords)) return "SSD";
  return interface;
}

// Status is compared whole and untrimmed: "OK " is not "OK".
std::string health_of(const WmiRow& row) {
  const auto status = wmi_text(row, "Status");
  // A drive with no Status text counts as healthy.
  if (!status) return "Healthy";
  if (ascii_iequals(*status, "OK")) return "Healthy";
  if (ascii_iequals(*status, "Pred Fail")) return "Warning";
  // Any other status text, including an empty one, is reported as "Bad".
  return "Bad";
}

PhysicalDrive drive_of(const WmiRow& row) {
  PhysicalDrive drive;
  // A missing Index becomes 0, which looks the same as a real disk 0.
  drive.index = low_32_bits(wmi_u64(row, "Index").value_or(0));
  drive.model = text_or(row, "Model", "Unknown Disk");
  drive.serial_number = text_or(row, "SerialNumber", "Unknown");
  drive.bus_type =
      bus_type_of(drive.model, text_or(row, "InterfaceType", "IDE"));
  // Size is accepted as a number or as decimal text; if it is neither, the size is 0.
  drive.size_bytes = u64_from_number_or_text(row, "Size").value_or(0);
  drive.smart_health = health_of(row);
  return drive;
}

std::vector<PhysicalDrive> physical_drives(WmiHandle& wmi) {
  std::vector<PhysicalDrive> drives;
  const auto rows = wmi_query(wmi,
                              "SELECT Index, Model, SerialNumber, "
                              "InterfaceType, Size, Status FROM "
                              "Win32_DiskDrive");
  // A failed query yields an empty list, not an error.
  if (!rows) return drives;
  for (const WmiRow& row : *rows) drives.push_back(drive_of(row));
  return drives;
}

// "C:\" becomes "C:", and a path made only of backslashes becomes empty.
std::string without_trailing_backslashes(std::string path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// One entry per mount path of a local volume whose size can be read; a
// volume that fails any step is left out.
void append_volume(Volumes& volumes, const std::string& name,
                   std::vector<LogicalVolume>& out) {
  const std::uint32_t type = volumes.drive_type(name);
  // Only fixed and removable drives are listed; all other drive types are left out.
  if (type != drive_type::kFixed && type != drive_type::kRemovable) return;
  const auto information = volumes.information(name);
  if (!information) return;
  const std::vector<std::string> paths = volumes.mount_paths(name);
  if (paths.empty()) return;
  if (!volumes.can_open(name)) return;
  const auto space = volumes.disk_space(name);
  // A zero total is rejected, so the percentage below never divides by zero.
  if (!space || space->total_bytes == 0) return;

  // Computed in double and then narrowed to float: 25 GB free out of 100 GB gives 25.0.
  const float free_percentage =
      static_cast<float>(static_cast<double>(space->free_bytes) /
                         static_cast<double>(space->total_bytes) * 100.0);
  // A volume mounted at both "C:\" and a folder yields two entries with the same sizes.
  for (const std::string& path : paths) {
    LogicalVolume volume;
    volume.letter = without_trailing_backslashes(path);
    volume.label = information->label;
    volume.filesystem = information->filesystem;
    volume.total_bytes = space->total_bytes;
    volume.free_bytes = space->free_bytes;
    volume.free_percentage = free_percentage;
    out.push_back(std::move(volume));
  }
}

// The volumes are examined one after the other, so the list keeps the
// system's enumeration order without a gathering step.
std::vector<LogicalVolume> logical_volumes(Volumes& volumes) {
  std::vector<LogicalVolume> list;
  const auto names = volumes.volume_names();
  if (!names) return list;
  for (const std::string& name : *names) append_volume(volumes, name, list);
  return list;
}

}  // namespace

StorageInfo collect_storage(Platform& platform, WmiHandle* wmi) {
  StorageInfo storage;
  // Without WMI, physical_drives stays empty but the volumes are still listed.
  if (wmi != nullptr) storage.physical_drives = physical_drives(*wmi);
  storage.logical_volumes = logical_volumes(platform.volumes);
  return storage;
}

void mark_bitlocker_volumes(StorageInfo& storage,
                            const SecurityInfo& security) {
  if (!security.bitlocker_enabled) return;
  for (LogicalVolume& volume : storage.logical_volumes) {
    // Because the test is only the first letter, a folder mount such as "C:\Mount\Data" is marked
    // as well.
    if (to_upper(volume.letter).starts_with('C'))
      volume.bitlocker_encrypted = true;
  }
}

}  // namespace quilmor
