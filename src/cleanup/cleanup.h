// Junk-file cleanup on drive C:.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "report/audit_report.h"

namespace quilmor {

// Prints its start line, deletes (or in a dry run only counts) the junk
// files, prints its end line and returns the totals. Never fails.
CleanReport run_cleanup(Platform& platform, std::string_view run_mode,
                        bool dry_run);

}  // namespace quilmor
