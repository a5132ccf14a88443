// The operator's summary of one audit, printed after collection in every run
// that is not a JSON run.
#pragma once

#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

// Writes the summary lines of the report on the standard-output writer:
// identity, OS, board, security and BitLocker key custody, processor, memory
// with its modules, disks and volumes, software, Office and the count of
// risky programs. Only the BitLocker protector identifier is shown, never
// the recovery key.
void print_summary(Console& console, const AuditReport& report);

}  // namespace quilmor
