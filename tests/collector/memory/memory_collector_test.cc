/*
 * Checks collect_memory through the CollectorTest fixture. machine.json supplies total and
 * available physical memory, from which free bytes and a usage percentage follow. The WMI class
 * Win32_PhysicalMemory supplies one module per row, and Win32_PhysicalMemoryArray supplies the
 * slot count. collect(false) runs without WMI, so only the machine.json figures appear.
 */
#include "collector/memory/memory.h"

#include <gtest/gtest.h>

#include "support/collector_fixture.h"

namespace quilmor {
namespace {

using MemoryCollectorTest = testing::CollectorTest<collect_memory>;

TEST_F(MemoryCollectorTest, StatusWithoutWmiAndUsage) {
  dir_.write(
      "machine.json",
      R"({"memory": {"total_phys": 17179869184, "avail_phys": 10737418240}})");
  // Used memory is 16 GiB − 10 GiB = 6 GiB, and 6 / 16 gives 37.5 percent.
  const MemoryInfo m = collect(false);
  EXPECT_EQ(m.total_capacity_bytes, 17179869184u);
  EXPECT_EQ(m.free_bytes, 10737418240u);
  EXPECT_EQ(m.usage_percentage, 37.5f);
  EXPECT_TRUE(m.modules.empty());
  EXPECT_EQ(m.slots_total, 0u);

  // More available than total gives 0 rather than a negative usage. A total of 0 also gives 0,
  // with no division by zero.
  dir_.write("machine.json",
             R"({"memory": {"total_phys": 100, "avail_phys": 150}})");
  EXPECT_EQ(collect().usage_percentage, 0.0f);
  dir_.write("machine.json",
             R"({"memory": {"total_phys": 0, "avail_phys": 0}})");
  EXPECT_EQ(collect().usage_percentage, 0.0f);
  // A null memory object leaves the totals at zero instead of failing the whole collection.
  dir_.write("machine.json", R"({"memory": null})");
  const MemoryInfo failed = collect();
  EXPECT_EQ(failed.total_capacity_bytes, 0u);
  EXPECT_EQ(failed.usage_percentage, 0.0f);
}

TEST_F(MemoryCollectorTest, ModuleFieldsAndFallbacks) {
  // Per row: a null BankLabel falls back to a trimmed DeviceLocator, and with neither present the
  // label is "Slot", but an empty BankLabel stays empty. Capacity is parsed from text, "+"
  // included, while "8 GB" gives 0. A null ConfiguredClockSpeed falls back to Speed. Speed sent as
  // i4 −1 reads back as the uint32 4294967295. A numeric SMBIOSMemoryType decides the type, and a
  // null or text value makes MemoryType decide instead.
  wmi_class("Win32_PhysicalMemory", R"([
    {"BankLabel": null, "DeviceLocator": " DIMM 1 ", "Capacity": "8589934592",
     "Manufacturer": " Memorias Sur ", "PartNumber": "M378", "SerialNumber": "   ",
     "ConfiguredClockSpeed": 0, "Speed": 3200, "SMBIOSMemoryType": 26},
    {"Capacity": "+4294967296", "ConfiguredClockSpeed": null, "Speed": 3200,
     "SMBIOSMemoryType": 0, "MemoryType": 24},
    {"BankLabel": "", "Capacity": "8 GB", "SMBIOSMemoryType": null, "MemoryType": 24,
     "Speed": {"cimtype": "uint32", "variant": "i4", "value": -1}},
    {"Capacity": 17179869184, "SMBIOSMemoryType": "26", "MemoryType": 21},
    {"Capacity": "", "SMBIOSMemoryType": 36}
  ])");
  // Only 2 slots are reported for 5 modules, so slots_total is raised to the module count.
  wmi_class("Win32_PhysicalMemoryArray", R"({"MemoryDevices": 2})");
  const MemoryInfo m = collect();
  ASSERT_EQ(m.modules.size(), 5u);
  const MemoryModule& a = m.modules[0];
  EXPECT_EQ(a.bank_label, "DIMM 1");
  EXPECT_EQ(a.capacity_bytes, 8589934592u);
  EXPECT_EQ(a.manufacturer, "Memorias Sur");
  EXPECT_EQ(a.serial_number, "");
  EXPECT_EQ(a.speed_mts, 0u);  // a configured 0 does not fall back
  EXPECT_EQ(a.memory_type, "DDR4");
  const MemoryModule& b = m.modules[1];
  EXPECT_EQ(b.bank_label, "Slot");
  EXPECT_EQ(b.capacity_bytes, 4294967296u);
  EXPECT_EQ(b.manufacturer, "Unknown");
  EXPECT_EQ(b.speed_mts, 3200u);
  EXPECT_EQ(b.memory_type, "DDR4/Unknown");  // SMBIOS 0 wins
  EXPECT_EQ(m.modules[2].bank_label, "");
  EXPECT_EQ(m.modules[2].capacity_bytes, 0u);
  EXPECT_EQ(m.modules[2].memory_type, "DDR3");
  EXPECT_EQ(m.modules[2].speed_mts, 4294967295u);
  EXPECT_EQ(m.modules[3].memory_type, "DDR2");  // a text code is no code
  EXPECT_EQ(m.modules[4].memory_type, "DDR4/Unknown");
  // The board under-reports its slots: never fewer slots than modules.
  EXPECT_EQ(m.slots_used, 5u);
  EXPECT_EQ(m.slots_total, 5u);
}

TEST_F(MemoryCollectorTest, SlotCountsAndFailedQueries) {
  // Two modules fill two slots. Only the first array row's MemoryDevices (4) is used, and the
  // second row's 8 is ignored.
  wmi_class("Win32_PhysicalMemory", R"([{"Capacity": 1}, {"Capacity": 2}])");
  wmi_class("Win32_PhysicalMemoryArray",
            R"([{"MemoryDevices": 4}, {"MemoryDevices": 8}])");
  MemoryInfo m = collect();
  EXPECT_EQ(m.slots_used, 2u);
  EXPECT_EQ(m.slots_total, 4u);
  // No slot class at all and a module query that fails as a whole.
  std::filesystem::remove(dir_.path() /
                          "wmi/ROOT/CIMV2/Win32_PhysicalMemoryArray.json");
  // One property of unknown variant in one row empties the whole module list, not just that row.
  wmi_class(
      "Win32_PhysicalMemory",
      R"([{"Capacity": 1, "SerialNumber": {"cimtype": "string", "variant": "unknown"}}])");
  m = collect();
  EXPECT_TRUE(m.modules.empty());
  EXPECT_EQ(m.slots_total, 0u);
}

}  // namespace
}  // namespace quilmor
