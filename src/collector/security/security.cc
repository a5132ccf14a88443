#include "collector/security/security.h"

namespace quilmor {

// PLACEHOLDER: the defaults of a machine whose Security Center, firewall,
// UAC and BitLocker state cannot be read; the security collector replaces
// it.
SecurityInfo collect_security(Platform&) {
  SecurityInfo security;
  security.antivirus_name = "Microsoft Defender Antivirus";
  security.antivirus_enabled = true;
  security.signatures_up_to_date = true;
  security.firewall_enabled = true;
  security.uac_enabled = true;
  security.screen_lock_timeout_minutes = 15;
  security.bitlocker_method = "Ninguno";
  return security;
}

}  // namespace quilmor
