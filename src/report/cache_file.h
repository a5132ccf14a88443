// The offline record of a run: the pretty report in
// %ProgramData%\Quilmor\cache\audit_<unix seconds>.json.
#pragma once

#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

// Writes the report to a new cache file and prints one line: the full path
// on standard output, or the OS error on standard error. An existing file
// is never replaced: a second run in the same second gets a numbered name.
void write_cache_file(Platform& platform, const AuditReport& report);

}  // namespace quilmor
