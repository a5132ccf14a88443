#include "collector/security/security.h"

#include "collector/security/bitlocker.h"

namespace quilmor {

// PLACEHOLDER: the defaults of a machine whose Security Center, firewall
// and UAC state cannot be read; the security posture collector replaces it.
SecurityInfo collect_security(Platform& platform) {
  SecurityInfo security;
  security.antivirus_name = "Microsoft Defender Antivirus";
  security.antivirus_enabled = true;
  security.signatures_up_to_date = true;
  security.firewall_enabled = true;
  security.uac_enabled = true;
  security.screen_lock_timeout_minutes = 15;
  collect_bitlocker(platform, security);
  return security;
}

}  // namespace quilmor
