// Office edition and licence state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

// Given the sorted software list: the first Office entry found there, the
// Click-to-Run configuration, and what OSPP.VBS reports through cscript.
OfficeLicense collect_office_license(
    Platform& platform, const std::vector<InstalledSoftware>& software);

// The product name for a Click-to-Run "ProductReleaseIds" value.
std::string edition_from_release_ids(std::string_view release_ids);

// The first entry of the list whose name reads as Office itself, not one of
// its companions (OneDrive, Lens, Teams, Power BI, Visual Studio tools).
const InstalledSoftware* find_office_entry(
    const std::vector<InstalledSoftware>& software);

}  // namespace quilmor
