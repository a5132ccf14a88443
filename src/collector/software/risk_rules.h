// The risk classification of one installed program.
#pragma once

#include "report/audit_report.h"

namespace quilmor {

// Sets is_suspicious, risk_category and suspicion_reason from the
// program's name, publisher and install location.
void classify_software(InstalledSoftware& program);

}  // namespace quilmor
