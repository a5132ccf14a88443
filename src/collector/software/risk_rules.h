// The risk classification of one installed program: piracy activators,
// remote-control tools, P2P and mining software, programs living in a
// user's temporary folders.
#pragma once

#include "report/audit_report.h"

namespace quilmor {

// Sets is_suspicious, risk_category and suspicion_reason from the
// program's name, publisher and install location (all lower-cased). The
// categories are tried in precedence order and each keyword list in its
// own order; the first keyword found is named in the reason. The publisher
// is tested for activators only.
void classify_software(InstalledSoftware& program);

}  // namespace quilmor
