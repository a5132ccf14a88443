#include "collector/software/risk_rules.h"

namespace quilmor {

// PLACEHOLDER: every program is ordinary; the risk rules replace it.
void classify_software(InstalledSoftware& program) {
  program.is_suspicious = false;
  program.risk_category = "NORMAL";
  program.suspicion_reason.reset();
}

}  // namespace quilmor
