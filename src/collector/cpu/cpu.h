// Processor and the Windows 11 processor rule.
#pragma once

#include "collector/query/wmi.h"
#include "report/audit_report.h"

namespace quilmor {

CpuInfo collect_cpu(WmiHandle* wmi);

}  // namespace quilmor
