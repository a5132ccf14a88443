/*
 * Builds the reports the database tests store, and stores them the way the driver does.
 * db_sample_report feeds quiet_report, which store_scan changes further. Both store overloads end
 * in the one taking an explicit Custody. That one opens a fresh pool per call, runs persist_audit
 * with a captured console and copies out what it printed.
 */
#include "support/mariadb_report_fixture.h"

#include <gtest/gtest.h>

#include <vector>

#include "storage_db/db_pool.h"
#include "storage_db/persist_audit.h"
#include "support/capture_console.h"

namespace quilmor::testing {

AuditReport db_sample_report() {
  AuditReport r = sample_report();
  // Drops every volume with zero total_bytes, however many the sample holds.
  std::erase_if(r.storage.logical_volumes,
                [](const LogicalVolume& v) { return v.total_bytes == 0; });
  return r;
}

AuditReport quiet_report() {
  AuditReport r = db_sample_report();
  r.hygiene = {};
  r.users.clear();
  r.installed_software.clear();
  r.security.antivirus_enabled = true;
  r.security.firewall_enabled = true;
  r.security.bitlocker_enabled = true;
  return r;
}

Status store(const TestDatabase& db, const AuditReport& report,
             std::string* console_out, std::string* console_err) {
  return store(db, report, Custody(db.custody_key()), console_out, console_err);
}

Status store(const TestDatabase& db, const AuditReport& report,
             const Custody& custody, std::string* console_out,
             std::string* console_err) {
  // A pool that fails to open returns its error before anything is captured, so the output strings
  // are left as they were.
  auto pool = open_db_pool(db.settings(), host_sockets());
  if (!pool) return pool.error();
  CaptureConsole console;
  Status stored = persist_audit(*pool.value(), report, custody, console);
  if (console_out != nullptr) *console_out = console.stdout_text;
  if (console_err != nullptr) *console_err = console.stderr_text;
  return stored;
}

std::string store_scan(const TestDatabase& db, const std::string& key,
                       const std::string& id, const Custody& custody,
                       std::string* warned) {
  AuditReport report = quiet_report();
  report.security.bitlocker_recovery_key = key;
  report.security.bitlocker_recovery_key_id = id;
  std::string printed;
  const Status stored = store(db, report, custody, &printed, warned);
  EXPECT_TRUE(stored.ok()) << stored.error().message;
  return printed;
}

}  // namespace quilmor::testing
