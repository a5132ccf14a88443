// Infrastructure alerts raised by fixed rules, comparing the report with
// thresholds and with the machine's previous snapshot.
#pragma once

#include <cstdint>

#include "platform/result.h"
#include "report/audit_report.h"
#include "storage_db/db_connection.h"

namespace quilmor {

// Runs before the report's own snapshot is stored, so the previous snapshot
// is the newest of an earlier run. Rules in order: memory total shrank,
// memory modules vanished (both only with a previous snapshot), reclaimable
// space above 15.0 GB, extra local administrators, inactive accounts,
// antivirus, firewall and BitLocker off, P2P/mining software, piracy
// activators. The de-duplicated rules (reclaimable space, administrators,
// BitLocker, P2P, activators) add nothing while an alert of their type is
// still PENDIENTE for the machine, including one inserted earlier in the
// same call. Stops at the first failing statement; alerts already inserted
// stay. Prints nothing.
Status evaluate_alert_rules(DbConnection& db, std::int32_t machine_id,
                            const AuditReport& report);

}  // namespace quilmor
