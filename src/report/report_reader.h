// Reading a report document back, as the cache files hold it.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "report/audit_report.h"

namespace quilmor {

// The report whose compact JSON form is exactly this document without its
// white space; kInvalid for anything else (not JSON, another shape, a value
// that would not encode back the same). The recovery key, which documents
// never carry, is blank.
Result<AuditReport> report_from_json(std::string_view text);

}  // namespace quilmor
