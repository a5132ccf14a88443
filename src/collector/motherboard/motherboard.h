// Board, firmware, boot mode, Secure Boot and TPM.
#pragma once

#include "collector/query/wmi.h"
#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

MotherboardInfo collect_motherboard(Platform& platform, WmiHandle* wmi);

}  // namespace quilmor
