// Display adapters.
#pragma once

#include <vector>

#include "collector/query/wmi.h"
#include "report/audit_report.h"

namespace quilmor {

std::vector<GpuInfo> collect_gpu(WmiHandle* wmi);

}  // namespace quilmor
