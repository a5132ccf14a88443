// IP-enabled network adapters.
#pragma once

#include <vector>

#include "collector/query/wmi.h"
#include "report/audit_report.h"

namespace quilmor {

std::vector<NetworkAdapter> collect_network(WmiHandle* wmi);

}  // namespace quilmor
