// The protection state of drive C: as the registry flag, manage-bde's
// status report and the PowerShell fallback describe it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilmor {

inline constexpr std::string_view kNoBitLockerMethod = "Ninguno";

struct BitLockerState {
  bool active = false;
  float pct = 0.0f;
  std::string method{kNoBitLockerMethod};
};

// Windows writes BootStatus 1 while BitLocker protects the system volume;
// any other number, or none, is the unprotected start.
BitLockerState state_from_boot_status(std::optional<std::uint32_t> value);

// Applies "manage-bde -status C:" output. The tool answers in the system's
// language; only ASCII fragments of the Spanish and English wording are
// searched, so accented letters that arrive as U+FFFD do not matter.
void apply_manage_bde_status(std::string_view output, BitLockerState& state);

// The percentage lines of a lower-cased status report: every line naming
// "porcentaje" or "percentage" with a colon is read ("%" dropped, a decimal
// comma taken as a point) and the last one that parses wins.
std::optional<float> encrypted_percentage(std::string_view lowered_output);

// Get-BitLockerVolume's ProtectionStatus printed as 1 or On.
bool powershell_reports_protection_on(std::string_view output);

// The fallback's effect when it reports protection on.
void apply_powershell_protection_on(BitLockerState& state);

}  // namespace quilmor
