// Storing one report in the central database.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/result.h"
#include "report/audit_report.h"
#include "storage_db/db_pool.h"

namespace quilmor {

// Takes one connection from the pool for the whole call and gives it back
// on every path. In order: the machine row (found by UUID, then updated, or
// inserted), the alert rules against the previous snapshot, the snapshot
// with the compact JSON payload, the detail rows of every section, the
// security row with the recovery key in custody (between the users and the
// startup programs), and the remaining sections. Stops at the first failing
// statement and returns its error; each statement commits on its own, so
// the rows written before it stay. `custody_key` reaches the server only as
// a bound value. The only line printed (standard output) is the custody
// message when an earlier key is carried forward.
Status persist_audit(DbPool& pool, const AuditReport& report,
                     const std::string& custody_key, Console& console);

}  // namespace quilmor
