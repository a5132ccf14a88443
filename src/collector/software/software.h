// Installed programs with their risk classification.
#pragma once

#include <vector>

#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

// The sorted list.
std::vector<InstalledSoftware> collect_installed_software(Platform& platform);

}  // namespace quilmor
