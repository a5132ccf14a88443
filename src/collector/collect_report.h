// The collection step: one report per call, collectors in a fixed order.
#pragma once

#include <optional>

#include "collector/query/wmi.h"
#include "platform/platform.h"
#include "quilmor/version.h"
#include "report/audit_report.h"

namespace quilmor {

inline constexpr const char* kAgentVersion = QUILMOR_VERSION;

// Never fails; every missing source leaves its section's defaults. The
// cleanup fields are always 0, 0, null and clean_report null.
// `wmi` is the driver's ROOT\CIMV2 connection, or null without one.
AuditReport collect_report(Platform& platform, WmiHandle* wmi);

}  // namespace quilmor
