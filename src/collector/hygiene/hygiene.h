// Space taken by reclaimable files.
#pragma once

#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

// The measured sizes; the three cleanup fields are 0, 0 and null.
HygieneInfo collect_hygiene(Platform& platform);

}  // namespace quilmor
