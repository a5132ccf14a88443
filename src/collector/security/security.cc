/*
 * Assembles SecurityInfo from Security Center WMI, registry settings and BitLocker collection. It
 * starts from optimistic defaults, and each reader overwrites them only when its source answers.
 * read_antivirus replaces the Defender defaults from the first AntiVirusProduct row. The firewall
 * and UAC flags come from HKLM DWORDs, and the screen lock from the current user's screen-saver
 * timeout. The filled struct is then passed to collect_bitlocker.
 */
#include "collector/security/security.h"

#include "collector/query/registry.h"
#include "collector/query/wmi.h"
#include "collector/security/bitlocker.h"
#include "common/decimal.h"

namespace quilmor {
namespace {

constexpr std::string_view kDefaultAntivirus = "Microsoft Defender Antivirus";
constexpr std::uint32_t kDefaultScreenLockMinutes = 15;
// productState: real-time protection on, and signatures out of date. No
// other bit of the word is read.
constexpr std::uint64_t kRealTimeProtectionBit = 0x1000;
constexpr std::uint64_t kSignaturesOutOfDateBit = 0x10;

constexpr std::string_view kFirewallKey =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\"
    "FirewallPolicy\\StandardProfile";
constexpr std::string_view kUacKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr std::string_view kDesktopKey = "Control Panel\\Desktop";

// Only the first registered product counts; its name and state are taken
// independently of each other.
void read_antivirus(Platform& platform, SecurityInfo& security) {
  // A failed connection, a failed query or an empty product list leaves the defaults set by
  // collect_security untouched.
  auto center = open_wmi_connection(platform, "ROOT\\SecurityCenter2");
  if (!center) return;
  const auto rows = wmi_query(
      *center, "SELECT displayName, productState FROM AntiVirusProduct");
  if (!rows || rows->empty()) return;
  const WmiRow& first = rows->front();
  if (auto name = wmi_text(first, "displayName")) {
    security.antivirus_name = std::move(*name);
  }
  if (const auto state = wmi_u64(first, "productState")) {
    // For example, productState 0x61100 has 0x1000 set and 0x10 clear, so the product counts as
    // enabled and up to date.
    security.antivirus_enabled = (*state & kRealTimeProtectionBit) != 0;
    security.signatures_up_to_date = (*state & kSignaturesOutOfDateBit) == 0;
  }
}

// An unreadable setting counts as on: Windows' own default.
bool dword_is_one_or_absent(Platform& platform, std::string_view path,
                            std::string_view name) {
  auto key = open_reg_key(platform.registry, RegistryRoot::kLocalMachine, path,
                          RegistryView::kNative);
  // A missing key and a missing value both return true; only a value that is present and not 1,
  // such as 0, reports off.
  if (!key) return true;
  const auto value = read_reg_dword(key.value(), name);
  return !value || *value == 1;
}

std::uint32_t screen_lock_minutes(Platform& platform) {
  auto key = open_reg_key(platform.registry, RegistryRoot::kCurrentUser,
                          kDesktopKey, RegistryView::kNative);
  if (!key) return kDefaultScreenLockMinutes;
  const auto text = read_reg_string(key.value(), "ScreenSaveTimeOut");
  if (!text) return kDefaultScreenLockMinutes;
  // ScreenSaveTimeOut is stored as text counting seconds. An absent key, an absent value or text
  // that does not parse all give 15 minutes.
  const auto seconds = parse_unsigned_decimal(*text, 0xFFFF'FFFFu);
  if (!seconds) return kDefaultScreenLockMinutes;
  // Integer division rounds down: 600 seconds gives 10 and 59 gives 0.
  return static_cast<std::uint32_t>(*seconds / 60);
}

}  // namespace

SecurityInfo collect_security(Platform& platform) {
  SecurityInfo security;
  // These defaults stand whenever Security Center cannot be queried or lacks a field.
  security.antivirus_name = kDefaultAntivirus;
  security.antivirus_enabled = true;
  security.signatures_up_to_date = true;
  read_antivirus(platform, security);
  security.firewall_enabled =
      dword_is_one_or_absent(platform, kFirewallKey, "EnableFirewall");
  security.uac_enabled = dword_is_one_or_absent(platform, kUacKey, "EnableLUA");
  security.screen_lock_timeout_minutes = screen_lock_minutes(platform);
  // Runs last, so it sees the antivirus, firewall, UAC and screen-lock fields already filled.
  collect_bitlocker(platform, security);
  return security;
}

}  // namespace quilmor
