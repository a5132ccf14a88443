// Physical memory and its modules.
#pragma once

#include "collector/query/wmi.h"
#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

MemoryInfo collect_memory(Platform& platform, WmiHandle* wmi);

}  // namespace quilmor
