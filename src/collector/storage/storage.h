// Physical drives, logical volumes and their BitLocker marking.
#pragma once

#include "collector/query/wmi.h"
#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

StorageInfo collect_storage(Platform& platform, WmiHandle* wmi);

// With BitLocker on, marks every volume whose upper-cased mount text
// begins with C; otherwise changes nothing.
void mark_bitlocker_volumes(StorageInfo& storage, const SecurityInfo& security);

}  // namespace quilmor
