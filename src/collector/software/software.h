// Installed programs with their risk classification.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

// Every uninstallable program of the machine (64-bit view, then 32-bit
// view) and of the current user, de-duplicated by lower-cased name and
// version (the first one kept), classified, and sorted by lower-cased name
// in code-point order with a stable sort.
std::vector<InstalledSoftware> collect_installed_software(Platform& platform);

// An "InstallDate" value trimmed: YYYYMMDD (8 ASCII digits) becomes
// YYYY-MM-DD, any other text stays as it is, an empty one is absent. The
// digits are not checked as a calendar date.
std::optional<std::string> install_date_text(std::string_view value);

}  // namespace quilmor
