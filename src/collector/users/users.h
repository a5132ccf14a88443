// Local user accounts.
#pragma once

#include <vector>

#include "collector/query/wmi.h"
#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

std::vector<LocalUser> collect_users(Platform& platform, WmiHandle* wmi);

}  // namespace quilmor
