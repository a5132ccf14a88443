// Storing one report in the central database.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/result.h"
#include "report/audit_report.h"
#include "storage_db/custody.h"
#include "storage_db/db_pool.h"

namespace quilmor {

// Takes one connection from the pool for the whole call and gives it back
// on every path. In order: the machine row (found by UUID, then updated, or
// inserted), the alert rules against the previous snapshot, the snapshot
// with the compact JSON payload, the detail rows of every section, the
// security row with the recovery key in custody (between the users and the
// startup programs), and the remaining sections, all in one transaction.
// Stops at the first failing statement, rolls back everything of this call
// (the machine row included) and returns that error; a transaction the
// server refused for a conflict with another (deadlock, a cluster's
// certification failure) is run once more first. An AES custody key
// reaches the server only as a bound value; a sealed key is sealed here.
// The only line printed (standard output) is the custody message when an
// earlier key is carried forward, and a warning (standard error) when a
// key cannot be sealed; they are printed when the call ends, those of the
// attempt that counts only, so a transaction run again prints them once.
Status persist_audit(DbPool& pool, const AuditReport& report,
                     const Custody& custody, Console& console);

enum class CachedOutcome { kStored, kAlreadyStored, kRefused };

struct CachedSend {
  CachedOutcome outcome = CachedOutcome::kStored;
  std::string refusal;  // the server's text, for kRefused
};

// persist_audit for a report read back from the cache, which may already be
// stored: a run whose commit reached the server but whose answer was lost
// cached it anyway. A snapshot of the same machine with the same time and
// the same payload means it is, and then nothing is written. A known
// machine's row is locked for the check, so two runs sending copies of one
// report store it once. A report the server refuses for its own data
// (DbConnection::last_failure_was_data_refusal) is kRefused, with nothing
// of it stored; every other failure is the error.
Result<CachedSend> persist_cached_audit(DbPool& pool,
                                        const AuditReport& report,
                                        const Custody& custody,
                                        Console& console);

}  // namespace quilmor
