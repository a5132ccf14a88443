/*
 * Builds a BitLockerState in stages. state_from_boot_status seeds it from the registry flag,
 * apply_manage_bde_status overwrites fields from the status report, and
 * apply_powershell_protection_on raises it when the fallback reports protection on. Each step
 * changes only the fields its own input speaks to, so the order in which they are applied decides
 * which source has the last word.
 */
#include "collector/security/bitlocker_status.h"

#include <array>
#include <utility>

#include "common/decimal.h"
#include "common/text.h"

namespace quilmor {
namespace {

// Method label used only when the registry flag alone shows protection; the PowerShell fallback
// uses the shorter label below.
constexpr std::string_view kRegistryFlagMethod = "XTS-AES (BitLocker Activo)";
constexpr std::string_view kPowerShellMethod = "XTS-AES";

// Tried in this order; the first one the report contains names the method.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4>
    kMethods = {{
        {"xts-aes 128", "XTS-AES 128"},
        {"xts-aes 256", "XTS-AES 256"},
        {"aes-cbc 128", "AES-CBC 128"},
        {"aes-cbc 256", "AES-CBC 256"},
    }};

}  // namespace

// Any value other than exactly 1, including an absent one, returns the default state: inactive, 0
// percent and kNoBitLockerMethod.
BitLockerState state_from_boot_status(std::optional<std::uint32_t> value) {
  BitLockerState state;
  if (value == 1u) {
    state.active = true;
    state.pct = 100.0f;
    state.method = kRegistryFlagMethod;
  }
  return state;
}

// Every line is scanned with no early stop, so with two matching lines such as "50,5%" and then
// "100%", pct ends at 100. The search words are lower-case, so the input must already be lowered.
std::optional<float> encrypted_percentage(std::string_view lowered_output) {
  std::optional<float> pct;
  for (const std::string& line : lines(lowered_output)) {
    if (!contains(line, "porcentaje") && !contains(line, "percentage")) {
      continue;
    }
    const auto parts = split_at_first(line, ':');
    if (!parts) continue;
    const std::string number =
        replace_all(replace_all(parts->second, "%", ""), ",", ".");
    // A line whose value fails to parse keeps the earlier result instead of clearing it.
    if (auto value = parse_f32_decimal(trim(number))) pct = value;
  }
  return pct;
}

void apply_manage_bde_status(std::string_view output, BitLockerState& state) {
  const std::string text = to_lower(output);
  // "desactivada" contains "activad" too, so off is tested first.
  const bool off =
      contains(text, "desactivad") || contains(text, "protection off");
  // When neither the on nor the off fragment appears, active, pct and method are left as the
  // caller set them.
  const bool on = contains(text, "activad") || contains(text, "protection on");
  if (off) {
    state.method = kNoBitLockerMethod;
    state.active = false;
    state.pct = 0.0f;
  } else if (on) {
    state.active = true;
  }

  // This runs after the off branch, so a report that says off but names a method ends with that
  // method, not kNoBitLockerMethod.
  for (const auto& [fragment, method] : kMethods) {
    if (contains(text, fragment)) {
      state.method = method;
      break;
    }
  }

  // This also runs after off: "fully encrypted" sets pct to 100 even after off reset it to 0.
  if (contains(text, "completamente cifrado") ||
      contains(text, "fully encrypted")) {
    state.pct = 100.0f;
  } else if (auto pct = encrypted_percentage(text)) {
    state.pct = *pct;
  }
}

bool powershell_reports_protection_on(std::string_view output) {
  const std::string_view status = trim(output);
  return status == "1" || ascii_iequals(status, "on");
}

void apply_powershell_protection_on(BitLockerState& state) {
  // pct is raised to 100 only when nothing reported a figure; a partial value such as 42 from
  // manage-bde is kept.
  if (state.pct == 0.0f) state.pct = 100.0f;
  state.active = true;
  if (state.method == kNoBitLockerMethod) state.method = kPowerShellMethod;
}

}  // namespace quilmor
