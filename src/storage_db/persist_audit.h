// Storing one report in the central database.
//
// PLACEHOLDER: unreachable while open_db_pool cannot connect; it reports a
// failure so that a report is never taken for stored.
#pragma once

#include <string>

#include "platform/result.h"
#include "report/audit_report.h"
#include "storage_db/db_pool.h"

namespace quilmor {

Status persist_audit(DbPool& pool, const AuditReport& report,
                     const std::string& custody_key);

}  // namespace quilmor
