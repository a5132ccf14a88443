// Reports for the database tests, and storing one the way the driver does.
// The sample report itself is support/sample_report.h.
#pragma once

#include <string>

#include "platform/result.h"
#include "report/audit_report.h"
#include "storage_db/custody.h"
#include "support/mariadb_server.h"
#include "support/sample_report.h"

namespace quilmor::testing {

// The sample report as a collector would hand it to the database: without
// the volume that reports no capacity, which a collector leaves out and
// whose percentage, not finite, the database refuses.
AuditReport db_sample_report();

// The database's sample report changed to raise no alert: antivirus, firewall
// and BitLocker on, no reclaimable space, no users, no software.
AuditReport quiet_report();

// Opens a pool on the test database, runs persist_audit with its custody
// key and drops the pool. `console_out` and `console_err`, when given,
// receive what the call printed on standard output and standard error.
Status store(const TestDatabase& db, const AuditReport& report,
             std::string* console_out = nullptr,
             std::string* console_err = nullptr);
// The same in the custody given instead of the database's custody key.
Status store(const TestDatabase& db, const AuditReport& report,
             const Custody& custody, std::string* console_out = nullptr,
             std::string* console_err = nullptr);

// The line a run prints when it carries a key in custody forward, up to the
// protector identifier it names.
inline const std::string kCarriedKeyMessage =
    "[*] BitLocker: Clave no detectada en este escaneo; preservando clave de "
    "rescate histórica custodiada en BD (";

// store() of quiet_report() as a scan that read recovery key `key` under
// protector `id`, in `custody`; expects it stored. Returns what it printed
// on standard output; `warned` receives standard error.
std::string store_scan(const TestDatabase& db, const std::string& key,
                       const std::string& id, const Custody& custody,
                       std::string* warned = nullptr);

}  // namespace quilmor::testing
