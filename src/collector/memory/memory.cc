/*
 * Builds the memory section in two stages. Totals and usage come from the platform counters'
 * memory status. Only when a WMI handle is given, the slot count comes from
 * Win32_PhysicalMemoryArray and one module per row comes from Win32_PhysicalMemory. Slots used is
 * simply the number of module rows, so a failed module query reports no modules and zero slots
 * used.
 */
#include "collector/memory/memory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "collector/query/rows.h"
#include "common/text.h"

namespace quilmor {
namespace {

// Names of SMBIOSMemoryType / MemoryType codes; anything else is
// "DDR4/Unknown".
std::string memory_type_name(std::uint64_t code) {
  struct Name {
    std::uint64_t code;
    const char* name;
  };
  // Searched linearly; a code absent from the table, such as 23 or 0, falls through to the default
  // below.
  static constexpr std::array<Name, 15> kNames = {{
      {20, "DDR"},
      {21, "DDR2"},
      {22, "DDR2 FB-DIMM"},
      {24, "DDR3"},
      {25, "FBD2"},
      {26, "DDR4"},
      {27, "LPDDR"},
      {28, "LPDDR2"},
      {29, "LPDDR3"},
      {30, "LPDDR4"},
      {31, "Logical non-volatile device"},
      {32, "HBM"},
      {33, "HBM2"},
      {34, "DDR5"},
      {35, "LPDDR5"},
  }};
  for (const Name& n : kNames) {
    if (n.code == code) return n.name;
  }
  return "DDR4/Unknown";
}

MemoryModule module_of(const WmiRow& row) {
  MemoryModule module;
  auto label = wmi_text(row, "BankLabel");
  // The label tries BankLabel, then DeviceLocator, then the literal "Slot", and is trimmed in
  // every case.
  if (!label) label = wmi_text(row, "DeviceLocator");
  module.bank_label = std::string(trim(label.value_or("Slot")));

  module.capacity_bytes = u64_from_number_or_text(row, "Capacity").value_or(0);
  module.manufacturer = text_or(row, "Manufacturer", "Unknown");
  module.part_number = text_or(row, "PartNumber", "Unknown");
  module.serial_number = text_or(row, "SerialNumber", "Unknown");

  // A configured speed of 0 is taken as it is; only a missing one falls back.
  if (const auto configured = wmi_u64(row, "ConfiguredClockSpeed")) {
    module.speed_mts = low_32_bits(*configured);
  } else if (const auto speed = wmi_u64(row, "Speed")) {
    module.speed_mts = low_32_bits(*speed);
  }

  // The SMBIOS code wins whenever it is a number, 0 included.
  if (const auto smbios = wmi_u64(row, "SMBIOSMemoryType")) {
    module.memory_type = memory_type_name(*smbios);
  } else if (const auto type = wmi_u64(row, "MemoryType")) {
    module.memory_type = memory_type_name(*type);
  } else {
    module.memory_type = "DDR4";
  }
  return module;
}

}  // namespace

MemoryInfo collect_memory(Platform& platform, WmiHandle* wmi) {
  MemoryInfo memory;
  if (const auto status = platform.counters.memory_status()) {
    memory.total_capacity_bytes = status->total_phys;
    memory.free_bytes = status->avail_phys;
    // A zero total leaves the usage percentage untouched instead of dividing by zero.
    if (status->total_phys != 0) {
      // Clamped so that an available figure above the total gives 0 used rather than wrapping
      // around. Example: 16 GiB total and 4 GiB available gives 12 GiB used and 75.0 percent.
      const std::uint64_t used = status->avail_phys > status->total_phys
                                     ? 0
                                     : status->total_phys - status->avail_phys;
      memory.usage_percentage =
          static_cast<float>(static_cast<double>(used) /
                             static_cast<double>(status->total_phys) * 100.0);
    }
  }
  if (wmi == nullptr) return memory;

  std::uint32_t reported_slots = 0;
  if (const auto array = first_row(
          *wmi, "SELECT MemoryDevices FROM Win32_PhysicalMemoryArray")) {
    reported_slots = low_32_bits(wmi_u64(*array, "MemoryDevices").value_or(0));
  }
  const auto rows = wmi_query(
      *wmi,
      "SELECT BankLabel, DeviceLocator, Capacity, Manufacturer, PartNumber, "
      "SerialNumber, ConfiguredClockSpeed, Speed, SMBIOSMemoryType, MemoryType "
      "FROM Win32_PhysicalMemory");
  if (rows) {
    for (const WmiRow& row : *rows) memory.modules.push_back(module_of(row));
  }
  memory.slots_used = static_cast<std::uint32_t>(
      std::min<std::size_t>(memory.modules.size(), UINT32_MAX));
  // Never below the modules actually found: an array reporting 4 slots with 2 modules gives 4, and
  // a missing array (0) with 2 modules gives 2.
  memory.slots_total = std::max(reported_slots, memory.slots_used);
  return memory;
}

}  // namespace quilmor
