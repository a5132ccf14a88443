// Machine identity and operating system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "collector/query/wmi.h"
#include "platform/platform.h"
#include "report/audit_report.h"
#include "common/civil_time.h"

namespace quilmor {

// False for texts that firmware leaves as placeholders ("To Be Filled By
// O.E.M.", "Default string", ...), compared trimmed and lower-cased.
bool is_valid_oem_value(std::string_view text);

// "3/5/2024" (month/day/year) or "2024-03-05", one- or two-digit month and
// day, the whole text; absent for anything else or an impossible date.
std::optional<CivilDate> parse_patch_date(std::string_view text);

// `wmi` is null without a ROOT\CIMV2 connection.
SystemInfo collect_system(Platform& platform, WmiHandle* wmi);
OsInfo collect_os(Platform& platform, WmiHandle* wmi);

}  // namespace quilmor
