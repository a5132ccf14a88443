// Security posture and BitLocker with the recovery-key capture.
#pragma once

#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

// Opens its own Security Center connection; may print the BitLocker lines.
SecurityInfo collect_security(Platform& platform);

}  // namespace quilmor
