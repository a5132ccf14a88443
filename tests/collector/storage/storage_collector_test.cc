/*
 * Runs collect_storage through a collector fixture. Win32_DiskDrive rows feed the physical drive
 * list, and a machine-level "volumes" JSON value feeds the logical volume list. The tests pin how
 * bus type and SMART health are derived from disk rows, which fields are trimmed or defaulted,
 * which volumes are dropped, and how a volume is split per mount path. They also show that a
 * failure in one source leaves the other intact. The last test covers mark_bitlocker_volumes over
 * several volumes at once.
 */
#include "collector/storage/storage.h"

#include <gtest/gtest.h>

#include <string>

#include "support/collector_fixture.h"

namespace quilmor {
namespace {

// disks() writes the Win32_DiskDrive class and volumes() sets the machine's volume list. Both must
// be called before collect(), from the base, runs the collector.
class StorageCollectorTest : public testing::CollectorTest<collect_storage> {
 protected:
  void disks(const std::string& json) { wmi_class("Win32_DiskDrive", json); }
  void volumes(const std::string& json) {
    machine_.set("volumes", nlohmann::json::parse(json));
  }
  // Collects with exactly one disk row and returns that drive. A case that yields no drive reports
  // a failure and gets a default PhysicalDrive instead of reading from an empty vector.
  PhysicalDrive one_disk(const std::string& row) {
    disks("[" + row + "]");
    const StorageInfo storage = collect();
    EXPECT_EQ(storage.physical_drives.size(), 1u) << row;
    return storage.physical_drives.empty() ? PhysicalDrive{}
                                           : storage.physical_drives.front();
  }
};

// Model words are checked before the interface: some models give "SSD", and NVMe-looking models
// give "NVMe SSD" even on a SCSI interface. Only when the model tells nothing is the trimmed
// InterfaceType used, with IDE when it is missing or not text. The Kelvin sign case shows the
// model is lower-cased with full Unicode rules before matching.
TEST_F(StorageCollectorTest, BusTypeFromModelWordsThenInterface) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("Model": "Samsung SSD 970 EVO Plus 1TB", "InterfaceType": "SCSI")",
       "SSD"},
      {R"("Model": "SAMSUNG MZVL2512HCJQ-00B00", "InterfaceType": "SCSI")",
       "NVMe SSD"},
      {R"("Model": "KBG40ZNS256G NVMe KIOXIA 256GB")", "NVMe SSD"},
      {R"("Model": "Micron MTFDHBA512TDV")", "NVMe SSD"},
      {R"("Model": "SAMSUNG HD103SJ", "InterfaceType": "IDE")", "SSD"},
      {R"("Model": "KINGSTON SA400S37240G", "InterfaceType": "IDE")", "SSD"},
      {R"("Model": "WDC WD10EZEX-08WN4A0", "InterfaceType": "IDE")", "IDE"},
      {R"("Model": "WDC WD10EZEX-08WN4A0", "InterfaceType": " SCSI ")", "SCSI"},
      {R"("Model": "WDC WD10EZEX-08WN4A0", "InterfaceType": "NVMe")", "NVMe"},
      {R"("Model": "WDC WD10EZEX-08WN4A0")", "IDE"},
      {R"("Model": "WDC WD10EZEX-08WN4A0", "InterfaceType": 3)", "IDE"},
      // Full Unicode lower-casing: the Kelvin sign is a K.
      {"\"Model\": \"\u212ABG30ZMV256G\", \"InterfaceType\": \"SCSI\"",
       "NVMe SSD"},
  };
  for (const auto& [row, bus] : cases) {
    EXPECT_EQ(one_disk(std::string("{") + row + "}").bus_type, bus) << row;
  }
}

// Health compares the whole Status text without regard to case: OK gives Healthy and Pred Fail
// gives Warning. Any other text gives Bad, including one with extra spaces or an empty one. A
// null, numeric or missing Status counts as Healthy.
TEST_F(StorageCollectorTest, HealthIsTheWholeStatusText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("Status": "OK")", "Healthy"},
      {R"("Status": "ok")", "Healthy"},
      {R"("Status": "Ok")", "Healthy"},
      {R"("Status": "Pred Fail")", "Warning"},
      {R"("Status": "PRED FAIL")", "Warning"},
      {R"("Status": "OK ")", "Bad"},
      {R"("Status": " Pred Fail")", "Bad"},
      {R"("Status": "Degraded")", "Bad"},
      {R"("Status": "")", "Bad"},
      {R"("Status": null)", "Healthy"},
      {R"("Status": 1)", "Healthy"},
      {R"("Index": 0)", "Healthy"},
  };
  for (const auto& [row, health] : cases) {
    EXPECT_EQ(one_disk(std::string("{") + row + "}").smart_health, health)
        << row;
  }
}

// Row one has model and serial trimmed and Size parsed from decimal text, and wear and temperature
// stay unset. Row two gets "Unknown Disk" and "Unknown" for the missing fields and takes Size as a
// JSON number. Row three turns Index -1 into 0, parses "+42" as 42 and keeps its empty serial.
// Sizes with units or beyond 64 bits give 0.
TEST_F(StorageCollectorTest, DriveFieldsAndFallbacks) {
  disks(R"([
    {"Index": 1, "Model": " ST1000DM010-2EP102 ", "SerialNumber": "  ZN1A2B3C ",
     "InterfaceType": "IDE", "Size": "1000202273280", "Status": "OK"},
    {"Index": 0, "Size": 512105932800},
    {"Index": -1, "Size": "+42", "SerialNumber": ""},
    {"Size": "512 GB"},
    {"Size": "99999999999999999999"}])");
  const StorageInfo storage = collect();
  ASSERT_EQ(storage.physical_drives.size(), 5u);
  const PhysicalDrive& first = storage.physical_drives[0];
  EXPECT_EQ(first.index, 1u);
  EXPECT_EQ(first.model, "ST1000DM010-2EP102");
  EXPECT_EQ(first.serial_number, "ZN1A2B3C");
  EXPECT_EQ(first.size_bytes, 1000202273280u);
  EXPECT_FALSE(first.wear_percentage.has_value());
  EXPECT_FALSE(first.temperature_celsius.has_value());
  const PhysicalDrive& second = storage.physical_drives[1];
  EXPECT_EQ(second.index, 0u);
  EXPECT_EQ(second.model, "Unknown Disk");
  EXPECT_EQ(second.serial_number, "Unknown");
  EXPECT_EQ(second.size_bytes, 512105932800u);
  EXPECT_EQ(storage.physical_drives[2].index, 0u);
  EXPECT_EQ(storage.physical_drives[2].size_bytes, 42u);
  EXPECT_EQ(storage.physical_drives[2].serial_number, "");
  EXPECT_EQ(storage.physical_drives[3].size_bytes, 0u);
  EXPECT_EQ(storage.physical_drives[4].size_bytes, 0u);
}

// Of twelve volumes only four entries survive: C:, the removable volume once per mount path, and
// D:. The remote volume is dropped, as are the one with no mount path, the three flagged
// unreadable, the zero-size one, and the cdrom, ramdisk and unknown types.
TEST_F(StorageCollectorTest, VolumesKeptAndListedPerMountPath) {
  volumes(R"([
    {"name": "\\\\?\\Volume{1}\\", "drive_type": "fixed", "label": "Windows",
     "filesystem": "NTFS", "mount_paths": ["C:\\"], "total_bytes": 1000,
     "free_bytes": 333},
    {"name": "\\\\?\\Volume{2}\\", "drive_type": "remote", "mount_paths": ["Z:\\"],
     "total_bytes": 10, "free_bytes": 5},
    {"name": "\\\\?\\Volume{3}\\", "drive_type": "removable", "label": "",
     "filesystem": "FAT32", "mount_paths": ["E:\\", "C:\\Mounts\\Usb\\\\"],
     "total_bytes": 3, "free_bytes": 3},
    {"name": "\\\\?\\Volume{4}\\", "drive_type": "fixed", "mount_paths": [],
     "total_bytes": 10, "free_bytes": 5},
    {"name": "\\\\?\\Volume{5}\\", "drive_type": "fixed", "mount_paths": ["F:\\"],
     "total_bytes": 10, "free_bytes": 5, "info_readable": false},
    {"name": "\\\\?\\Volume{6}\\", "drive_type": "fixed", "mount_paths": ["G:\\"],
     "total_bytes": 10, "free_bytes": 5, "openable": false},
    {"name": "\\\\?\\Volume{7}\\", "drive_type": "fixed", "mount_paths": ["H:\\"],
     "total_bytes": 10, "free_bytes": 5, "size_readable": false},
    {"name": "\\\\?\\Volume{8}\\", "drive_type": "fixed", "mount_paths": ["I:\\"],
     "total_bytes": 0, "free_bytes": 0},
    {"name": "\\\\?\\Volume{9}\\", "drive_type": "cdrom", "mount_paths": ["J:\\"],
     "total_bytes": 10, "free_bytes": 0},
    {"name": "\\\\?\\Volume{10}\\", "drive_type": "ramdisk", "mount_paths": ["K:\\"],
     "total_bytes": 10, "free_bytes": 0},
    {"name": "\\\\?\\Volume{11}\\", "drive_type": "unknown", "mount_paths": ["L:\\"],
     "total_bytes": 10, "free_bytes": 0},
    {"name": "\\\\?\\Volume{12}\\", "drive_type": "fixed", "label": "Datos",
     "filesystem": "NTFS", "mount_paths": ["D:\\"],
     "total_bytes": 2000398929920, "free_bytes": 1523452837888}])");
  const StorageInfo storage = collect(false);  // volumes need no WMI
  EXPECT_TRUE(storage.physical_drives.empty());
  ASSERT_EQ(storage.logical_volumes.size(), 4u);
  const LogicalVolume& c = storage.logical_volumes[0];
  EXPECT_EQ(c.letter, "C:");
  EXPECT_EQ(c.label, "Windows");
  EXPECT_EQ(c.filesystem, "NTFS");
  EXPECT_EQ(c.total_bytes, 1000u);
  EXPECT_EQ(c.free_bytes, 333u);
  // free_percentage is free over total times 100, so 333 of 1000 gives 33.3.
  EXPECT_EQ(c.free_percentage, 33.3f);
  EXPECT_FALSE(c.bitlocker_encrypted);
  const LogicalVolume& e = storage.logical_volumes[1];
  // Both entries of the two-path volume carry the same filesystem and sizes, and 3 free of 3 gives
  // 100 percent.
  const LogicalVolume& folder = storage.logical_volumes[2];
  EXPECT_EQ(e.letter, "E:");
  EXPECT_EQ(folder.letter, "C:\\Mounts\\Usb");  // every trailing \ removed
  EXPECT_EQ(folder.filesystem, "FAT32");
  EXPECT_EQ(folder.total_bytes, e.total_bytes);
  EXPECT_EQ(folder.free_percentage, 100.0f);
  const LogicalVolume& d = storage.logical_volumes[3];
  EXPECT_EQ(d.letter, "D:");
  // Worked out in double precision, then narrowed once.
  EXPECT_EQ(d.free_percentage,
            static_cast<float>(1523452837888.0 / 2000398929920.0 * 100.0));
}

// Empty lists on both sides give empty results rather than an error.
TEST_F(StorageCollectorTest, NoVolumesNoDrivesNoFailure) {
  volumes("[]");
  disks("[]");
  const StorageInfo storage = collect();
  EXPECT_TRUE(storage.physical_drives.empty());
  EXPECT_TRUE(storage.logical_volumes.empty());
}

// A null volume list gives no volumes, while the disk query still yields its drive.
TEST_F(StorageCollectorTest, FailedEnumerationGivesNoVolumesAndNoFailure) {
  volumes("null");
  disks(R"([{"Index": 0, "Model": "ST1000DM010"}])");
  const StorageInfo storage = collect();
  EXPECT_TRUE(storage.logical_volumes.empty());
  ASSERT_EQ(storage.physical_drives.size(), 1u);
  EXPECT_EQ(storage.physical_drives[0].model, "ST1000DM010");
}

// A Model that is an object rather than text leaves no drives at all. The volume is still listed,
// at 2 of 8 bytes free, which is 25 percent.
TEST_F(StorageCollectorTest, FailedDriveQueryLeavesTheVolumes) {
  volumes(R"([{"name": "\\\\?\\Volume{1}\\", "drive_type": "fixed",
    "filesystem": "NTFS", "mount_paths": ["C:\\"], "total_bytes": 8,
    "free_bytes": 2}])");
  disks(
      R"([{"Index": 0, "Model": {"cimtype": "string", "variant": "unknown"}}])");
  const StorageInfo storage = collect();
  EXPECT_TRUE(storage.physical_drives.empty());
  ASSERT_EQ(storage.logical_volumes.size(), 1u);
  EXPECT_EQ(storage.logical_volumes[0].free_percentage, 25.0f);
}

// A copy is marked with a default SecurityInfo, and nothing on it is marked. With BitLocker on, C:
// and the c: folder mount are marked; D: and the empty letter are not.
TEST(BitLockerMarking, OnlyVolumesOnCAndOnlyWithBitLockerOn) {
  StorageInfo storage;
  for (const char* letter : {"C:", "c:\\Mounts\\X", "D:", ""}) {
    LogicalVolume volume;
    volume.letter = letter;
    storage.logical_volumes.push_back(volume);
  }
  SecurityInfo security;
  StorageInfo untouched = storage;
  mark_bitlocker_volumes(untouched, security);
  for (const LogicalVolume& v : untouched.logical_volumes) {
    EXPECT_FALSE(v.bitlocker_encrypted) << v.letter;
  }
  security.bitlocker_enabled = true;
  mark_bitlocker_volumes(storage, security);
  EXPECT_TRUE(storage.logical_volumes[0].bitlocker_encrypted);
  EXPECT_TRUE(storage.logical_volumes[1].bitlocker_encrypted);
  EXPECT_FALSE(storage.logical_volumes[2].bitlocker_encrypted);
  EXPECT_FALSE(storage.logical_volumes[3].bitlocker_encrypted);
}

}  // namespace
}  // namespace quilmor
