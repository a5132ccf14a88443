// manage-bde's status report and the PowerShell status line: whatever the
// text, the method is one of the names the agent writes (so no number from
// the output, a recovery password least of all, reaches it) and the
// percentage stays a finite number.
#include <cmath>
#include <cstdint>
#include <string>

#include "collector/security/bitlocker_status.h"
#include "common/text.h"
#include "fuzz_support.h"

using namespace quilmor;

namespace {

bool is_known_method(std::string_view method) {
  for (const char* known :
       {"Ninguno", "XTS-AES (BitLocker Activo)", "XTS-AES", "XTS-AES 128",
        "XTS-AES 256", "AES-CBC 128", "AES-CBC 256"}) {
    if (method == known) return true;
  }
  return false;
}

void check(const BitLockerState& state, std::string_view what) {
  FUZZ_REQUIRE(is_known_method(state.method),
               std::string(what) + ": method \"" + state.method + "\"");
  FUZZ_REQUIRE(std::isfinite(state.pct),
               std::string(what) + ": a percentage that is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view output = fuzz::as_text(data, size);
  for (const std::optional<std::uint32_t> boot :
       {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1)}) {
    BitLockerState state = state_from_boot_status(boot);
    apply_manage_bde_status(output, state);
    check(state, "manage-bde");
    const std::string lowered = to_lower(output);
    const bool off =
        contains(lowered, "desactivad") || contains(lowered, "protection off");
    if (off) {
      FUZZ_REQUIRE(!state.active, "a report of protection off left it active");
    }
    if (powershell_reports_protection_on(output)) {
      apply_powershell_protection_on(state);
      FUZZ_REQUIRE(state.active && state.method != kNoBitLockerMethod,
                   "PowerShell's protection on left BitLocker off");
      check(state, "PowerShell");
    }
  }
  if (const auto pct = encrypted_percentage(to_lower(output))) {
    FUZZ_REQUIRE(std::isfinite(*pct), "a percentage that is not finite");
  }
  const std::string_view status = trim(output);
  FUZZ_REQUIRE(powershell_reports_protection_on(output) ==
                   (status == "1" || ascii_iequals(status, "on")),
               "the PowerShell status is read otherwise than 1 or On");
  return 0;
}
