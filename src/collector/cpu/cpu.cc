/*
 * Fills CpuInfo from the first Win32_Processor row and judges Windows 11 support from the
 * processor's name, core count and clock. cpu_meets_win11 lower-cases the name, computes the
 * 2-core and 1000 MHz floor as `base`, and hands off to an Intel or AMD rule chosen by a vendor
 * word. Either rule can override base in both directions: an Intel "12th gen" passes regardless,
 * and an AMD name without "ryzen" fails regardless.
 */
#include "collector/cpu/cpu.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>

#include "collector/query/rows.h"
#include "common/decimal.h"
#include "common/text.h"

namespace quilmor {
namespace {

constexpr std::uint32_t kMinCores = 2;
constexpr std::uint32_t kMinClockMhz = 1000;

bool contains_any(std::string_view text,
                  std::initializer_list<std::string_view> words) {
  for (const std::string_view word : words) {
    if (contains(text, word)) return true;
  }
  return false;
}

// Core i-series: the model number after the first family marker that
// occurs at all, tried in the order i3, i5, i7, i9 (not by position).
// Absent when the name has no marker.
std::optional<bool> intel_core_meets(std::string_view name, bool base) {
  static constexpr std::array<std::string_view, 4> kMarkers = {"i3-", "i5-",
                                                               "i7-", "i9-"};
  for (const std::string_view marker : kMarkers) {
    // find returns the first occurrence of this marker, so for "core i7-1165g7" rest is "1165g7"
    // and digits becomes 4.
    const std::size_t at = name.find(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = name.substr(at + marker.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
      ++digits;
    // Only the leading digits are parsed; "1165" gives 1165, which falls in 1000-1499 and passes
    // when base holds.
    const auto model =
        parse_unsigned_decimal(rest.substr(0, digits), 0xFFFF'FFFFu);
    // A marker followed by no digits leaves an empty span, and the answer falls back to the core
    // and clock floor.
    if (!model) return base;
    // 8000 and up: 8th generation onwards; 1000-1499: the 10th and 11th
    // generation mobile numbering (i7-1165G7).
    return base && (*model >= 8000 || (*model >= 1000 && *model < 1500));
  }
  return std::nullopt;
}

bool intel_meets(std::string_view name, bool base) {
  // These phrases pass even when base is false; a 1-core name containing "ultra" still qualifies.
  if (contains_any(name, {"8th gen", "9th gen", "10th gen", "11th gen",
                          "12th gen", "13th gen", "14th gen", "ultra"})) {
    return true;
  }
  if (const auto core = intel_core_meets(name, base)) return *core;
  // This is reached only when no i-series marker matched. With base true, "pentium gold g6400"
  // passes, while "pentium g4560" fails because it has none of the four words.
  if (contains_any(name, {"celeron", "pentium"})) {
    return base && contains_any(name, {"gold", "silver", "g6", "n6"});
  }
  return base;
}

// Only Ryzen qualifies; of the first generation only the later "AF"
// re-issues do.
bool amd_meets(std::string_view name, bool base) {
  const std::size_t ryzen = name.find("ryzen");
  // A name with "amd" but no "ryzen", such as an Athlon, fails whatever its cores or clock.
  if (ryzen == std::string_view::npos) return false;
  const std::string_view model = name.substr(ryzen);
  // The substring test runs on the text from "ryzen" onward, so "ryzen 5 1600af" passes with base,
  // while "ryzen 5 1600" fails.
  if (contains_any(model, {"1600", "1700", "1800", "1200", "1400"})) {
    return base && contains(model, "af");
  }
  return base;
}

void replace_with_number(std::uint32_t& field, const WmiRow& row,
                         std::string_view name) {
  // A missing or unreadable property leaves the default in place; a wider value keeps only its low
  // 32 bits.
  if (const auto number = wmi_u64(row, name)) field = low_32_bits(*number);
}

}  // namespace

bool cpu_meets_win11(std::string_view name, std::uint32_t cores,
                     std::uint32_t clock_mhz) {
  const bool base = cores >= kMinCores && clock_mhz >= kMinClockMhz;
  const std::string lowered = to_lower(name);
  // The Intel test runs first on the whole lower-cased name, so a name containing both vendor
  // words takes the Intel rule.
  if (contains(lowered, "intel")) return intel_meets(lowered, base);
  if (contains_any(lowered, {"amd", "ryzen"})) return amd_meets(lowered, base);
  return base;
}

CpuInfo collect_cpu(WmiHandle* wmi) {
  CpuInfo cpu;
  cpu.name = "Unknown CPU";
  cpu.manufacturer = "Unknown";
  cpu.socket = "Unknown";
  cpu.cores_physical = 1;
  cpu.threads_logical = 1;
  cpu.base_clock_mhz = 2000;
  // The name rule is not consulted here, and no query is made.
  if (wmi == nullptr) {
    cpu.win11_compatible = false;
    return cpu;
  }
  if (const auto row = first_row(
          *wmi,
          "SELECT Name, Manufacturer, SocketDesignation, NumberOfCores, "
          "NumberOfLogicalProcessors, MaxClockSpeed FROM Win32_Processor")) {
    cpu.name = text_or(*row, "Name", cpu.name);
    cpu.manufacturer = text_or(*row, "Manufacturer", cpu.manufacturer);
    cpu.socket = text_or(*row, "SocketDesignation", cpu.socket);
    replace_with_number(cpu.cores_physical, *row, "NumberOfCores");
    replace_with_number(cpu.threads_logical, *row, "NumberOfLogicalProcessors");
    replace_with_number(cpu.base_clock_mhz, *row, "MaxClockSpeed");
  }
  // With no usable row this sees the defaults, "Unknown CPU" with 1 core at 2000 MHz, which has no
  // vendor word and fails the 2-core floor, giving false.
  cpu.win11_compatible =
      cpu_meets_win11(cpu.name, cpu.cores_physical, cpu.base_clock_mhz);
  return cpu;
}

}  // namespace quilmor
