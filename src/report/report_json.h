// The two JSON encodings of an audit report. Both carry the same keys in the
// same fixed order with the same values and differ only in white space; the
// text has no leading white space and no trailing line feed. The BitLocker
// recovery password is never part of either: its key always holds null.
#pragma once

#include <string>

#include "report/audit_report.h"

namespace quilmor {

// Indented form: cache file and the JSON mode of the console.
std::string to_json_pretty(const AuditReport& report);

// Form without white space: the snapshot payload stored in the database.
std::string to_json_compact(const AuditReport& report);

}  // namespace quilmor
