// Programs started at logon.
#pragma once

#include <vector>

#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

std::vector<StartupApp> collect_startup_apps(Platform& platform);

}  // namespace quilmor
