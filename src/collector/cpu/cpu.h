// Processor and the Windows 11 processor rule.
#pragma once

#include <cstdint>
#include <string_view>

#include "collector/query/wmi.h"
#include "report/audit_report.h"

namespace quilmor {

// The first processor, or the defaults (1 core, 1 thread, 2000 MHz) when
// WMI cannot say; without a WMI connection the processor never qualifies.
CpuInfo collect_cpu(WmiHandle* wmi);

// Whether Windows 11 accepts the processor, judged from words and model
// numbers in its marketing name together with a floor of 2 cores and
// 1000 MHz. It does not look the processor up in any list.
bool cpu_meets_win11(std::string_view name, std::uint32_t cores,
                     std::uint32_t clock_mhz);

}  // namespace quilmor
