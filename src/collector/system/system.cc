/*
 * Fills SystemInfo and OsInfo from the environment, the tick counter, the registry and WMI, and
 * uses fixed placeholders whenever a source is missing. collect_system reads three WMI classes in
 * order. Win32_ComputerSystem overrides the product's vendor and model, and Win32_BIOS is
 * consulted only when no serial was found. collect_os reads the CurrentVersion registry key first,
 * because the Windows 11 rule needs its build, and then scans installed hotfixes for the latest
 * date that parses. A null WMI handle limits both functions to their non-WMI fields.
 */
#include "collector/system/system.h"

#include <array>
#include <charconv>

#include "collector/query/registry.h"
#include "collector/query/rows.h"
#include "common/text.h"
#include "common/decimal.h"

namespace quilmor {
namespace {

// Kept when WMI is absent, or when its UUID is empty or equal to the all-F value below.
constexpr std::string_view kUnknownUuid = "UNKNOWN-UUID";
constexpr std::string_view kBlankFirmwareUuid =
    "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";
constexpr std::string_view kCurrentVersionKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Builds at or above this number count as Windows 11 compatible.
constexpr std::uint32_t kFirstWindows11Build = 22000;

// The property trimmed, when it is a text that passes the OEM filter.
std::optional<std::string> oem_text(const WmiRow& row, std::string_view name) {
  // The filter trims and lower-cases before comparing, so "  To Be Filled By O.E.M.  " is
  // rejected.
  const auto text = wmi_text(row, name);
  if (!text || !is_valid_oem_value(*text)) return std::nullopt;
  return std::string(trim(*text));
}

// An absent value leaves the earlier field as it was.
void replace_if_present(std::optional<std::string>& field,
                        std::optional<std::string> value) {
  if (value) field = std::move(value);
}

// Reads 1..max_digits decimal digits at `pos`.
std::optional<unsigned> read_number(std::string_view text, std::size_t& pos,
                                    std::size_t max_digits) {
  // Reading stops at max_digits even if more digits follow: "12345" with a maximum of 4 reads 1234
  // and leaves pos on "5".
  const std::size_t start = pos;
  unsigned value = 0;
  while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' &&
         text[pos] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  // When no digit is read, the result is absent and pos is unchanged.
  if (pos == start) return std::nullopt;
  return value;
}

bool read_char(std::string_view text, std::size_t& pos, char expected) {
  // pos moves only when the character matches.
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

// One pattern: fields in order, separated by `separator`.
std::optional<CivilDate> parse_fields(std::string_view text, char separator,
                                      bool year_first) {
  std::size_t pos = 0;
  std::array<unsigned, 3> fields{};
  // The widths are maxima, so one-digit fields also parse; the result is then passed to
  // is_real_date.
  const std::array<std::size_t, 3> widths =
      year_first ? std::array<std::size_t, 3>{4, 2, 2}
                 : std::array<std::size_t, 3>{2, 2, 4};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0 && !read_char(text, pos, separator)) return std::nullopt;
    const auto value = read_number(text, pos, widths[i]);
    if (!value) return std::nullopt;
    fields[i] = *value;
  }
  // Any trailing text, such as a time after the date, makes the whole pattern fail.
  if (pos != text.size()) return std::nullopt;
  const CivilDate date = year_first
                             ? CivilDate{fields[0], fields[1], fields[2]}
                             : CivilDate{fields[2], fields[0], fields[1]};
  if (!is_real_date(date)) return std::nullopt;
  return date;
}

void fill_from_registry(Platform& platform, OsInfo& os) {
  auto key = open_reg_key(platform.registry, RegistryRoot::kLocalMachine,
                          kCurrentVersionKey, RegistryView::kNative);
  if (!key) return;
  RegistryKey& k = key.value();
  if (auto name = read_reg_string(k, "ProductName")) os.name = std::move(*name);
  // DisplayVersion is preferred and ReleaseId is used only when it is absent; CurrentBuild takes
  // precedence over CurrentBuildNumber in the same way.
  if (auto v = read_reg_string(k, "DisplayVersion")) {
    os.version_display = std::move(*v);
  } else if (auto release = read_reg_string(k, "ReleaseId")) {
    os.version_display = std::move(*release);
  }
  if (auto build = read_reg_string(k, "CurrentBuild")) {
    os.build = std::move(*build);
  } else if (auto number = read_reg_string(k, "CurrentBuildNumber")) {
    os.build = std::move(*number);
  }
  if (auto ubr = read_reg_dword(k, "UBR")) os.ubr = *ubr;
  // The DWORD becomes the whole-seconds part of the timestamp, with 0 as the second part.
  if (auto installed = read_reg_dword(k, "InstallDate")) {
    os.install_date =
        format_rfc3339_utc({static_cast<std::int64_t>(*installed), 0});
  }
}

void apply_windows_11_rule(OsInfo& os) {
  // A build that is not numeric, such as the "Unknown" default, fails to parse and leaves the flag
  // false.
  const auto build = parse_unsigned_decimal(os.build, 0xFFFF'FFFFu);
  os.win11_compatible = build && *build >= kFirstWindows11Build;
  // Build "22631" with the name "Windows 10 Pro" gives "Windows 11 Pro"; a name without "Windows
  // 10" is left unchanged.
  if (os.win11_compatible && !contains(os.name, "Windows 11")) {
    os.name = replace_all(os.name, "Windows 10", "Windows 11");
  }
}

void fill_last_patch(Platform& platform, WmiHandle& wmi, OsInfo& os) {
  const auto rows =
      wmi_query(wmi, "SELECT InstalledOn FROM Win32_QuickFixEngineering");
  if (!rows) return;
  // Dates are compared as day numbers, so the two input formats can be compared with each other.
  std::optional<std::int64_t> latest;
  for (const WmiRow& row : *rows) {
    const auto installed = wmi_text(row, "InstalledOn");
    if (!installed) continue;
    const auto date = parse_patch_date(trim(*installed));
    // Entries with no date, or one that does not parse, are skipped and the scan continues.
    if (!date) continue;
    const std::int64_t day = days_from_civil(*date);
    if (!latest || day > *latest) latest = day;
  }
  if (!latest) return;
  os.last_patch_date = format_civil_date(civil_from_days(*latest));
  // Whole days between the current UTC day and the newest patch day; this is 0 on the patch day
  // itself.
  os.days_since_last_patch =
      days_since_epoch(platform.clock.now_utc().seconds) - *latest;
}

}  // namespace

bool is_valid_oem_value(std::string_view text) {
  // Both spellings of the O.E.M. phrase are listed because the comparison is exact.
  static constexpr std::array<std::string_view, 9> kPlaceholders = {
      "n/a",
      "none",
      "unknown",
      "all series",
      "default string",
      "system product name",
      "system manufacturer",
      "to be filled by o.e.m",
      "to be filled by o.e.m.",
  };
  const std::string lowered = to_lower(trim(text));
  // Empty text and text of only whitespace are invalid.
  if (lowered.empty()) return false;
  for (const std::string_view placeholder : kPlaceholders) {
    if (lowered == placeholder) return false;
  }
  return true;
}

std::optional<CivilDate> parse_patch_date(std::string_view text) {
  // The slash form is tried first; text that matches neither form gives no date.
  if (auto date = parse_fields(text, '/', false)) return date;
  return parse_fields(text, '-', true);
}

SystemInfo collect_system(Platform& platform, WmiHandle* wmi) {
  SystemInfo system;
  system.hostname = platform.env.get("COMPUTERNAME").value_or("UNKNOWN");
  // Dividing by 1000 truncates, so 1999 ms counts as 1 second.
  system.uptime_seconds = platform.counters.tick_count_ms() / 1000;
  system.uuid = kUnknownUuid;
  system.domain_workgroup = "WORKGROUP";
  // Without WMI, only the hostname, the uptime and the placeholders are returned.
  if (wmi == nullptr) return system;

  if (const auto product =
          first_row(*wmi,
                    "SELECT UUID, Vendor, Name, IdentifyingNumber FROM "
                    "Win32_ComputerSystemProduct")) {
    const auto uuid = wmi_text(*product, "UUID");
    if (uuid && !uuid->empty() && *uuid != kBlankFirmwareUuid) {
      system.uuid = std::string(trim(*uuid));
    }
    system.manufacturer = oem_text(*product, "Vendor");
    system.model = oem_text(*product, "Name");
    system.serial_number = oem_text(*product, "IdentifyingNumber");
  }

  if (const auto computer = first_row(
          *wmi,
          "SELECT Domain, Workgroup, PartOfDomain, Manufacturer, Model, "
          "SystemFamily FROM Win32_ComputerSystem")) {
    // PartOfDomain decides whether Domain or Workgroup names the machine; when it is missing, the
    // workgroup is used.
    const bool joined = wmi_bool(*computer, "PartOfDomain").value_or(false);
    if (auto name = wmi_text(*computer, joined ? "Domain" : "Workgroup")) {
      system.domain_workgroup = std::move(*name);
    }
    replace_if_present(system.manufacturer,
                       oem_text(*computer, "Manufacturer"));
    replace_if_present(system.model, oem_text(*computer, "Model"));
    // SystemFamily has no earlier source, so it is assigned directly and may be absent.
    system.system_family = oem_text(*computer, "SystemFamily");
  }

  // The BIOS is queried only when the product row gave no valid serial.
  if (!system.serial_number) {
    if (const auto bios =
            first_row(*wmi, "SELECT SerialNumber FROM Win32_BIOS")) {
      system.serial_number = oem_text(*bios, "SerialNumber");
    }
  }
  return system;
}

OsInfo collect_os(Platform& platform, WmiHandle* wmi) {
  OsInfo os;
  os.name = "Microsoft Windows";
  os.version_display = "Unknown";
  os.build = "Unknown";
  fill_from_registry(platform, os);
  apply_windows_11_rule(os);
  if (wmi != nullptr) fill_last_patch(platform, *wmi, os);
  // The architecture is set unconditionally, not read from the system.
  os.architecture = "x86_64";
  return os;
}

}  // namespace quilmor
