// Office edition and licence state.
#pragma once

#include <vector>

#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

OfficeLicense collect_office_license(
    Platform& platform, const std::vector<InstalledSoftware>& software);

}  // namespace quilmor
