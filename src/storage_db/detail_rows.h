// The detail rows of one snapshot: one table per report section, one row
// per list element, each row tied to the snapshot and the machine. An empty
// list sends no statement at all.
#pragma once

#include <cstdint>

#include "platform/result.h"
#include "report/audit_report.h"
#include "storage_db/db_connection.h"

namespace quilmor {

struct SnapshotIds {
  std::int32_t machine_id = 0;
  std::uint64_t snapshot_id = 0;
};

// ":auditoria_id" (unsigned) and ":equipo_id" (signed) followed by `rest`.
// Each placeholder is named for the column it fills.
DbParams with_ids(const SnapshotIds& ids, DbParams rest);

using DetailWriter = Status (*)(DbConnection&, const SnapshotIds&,
                                const AuditReport&);

// One row each.
Status write_os(DbConnection& db, const SnapshotIds& ids, const AuditReport& r);
Status write_board(DbConnection& db, const SnapshotIds& ids,
                   const AuditReport& r);
Status write_cpu(DbConnection& db, const SnapshotIds& ids,
                 const AuditReport& r);
Status write_memory(DbConnection& db, const SnapshotIds& ids,
                    const AuditReport& r);
Status write_hygiene(DbConnection& db, const SnapshotIds& ids,
                     const AuditReport& r);
// Only when the cleanup ran and freed bytes or deleted files.
Status write_cleanup_history(DbConnection& db, const SnapshotIds& ids,
                             const AuditReport& r);
// Always one row, also when Office is not installed.
Status write_office_license(DbConnection& db, const SnapshotIds& ids,
                            const AuditReport& r);

// One row per element, in list order.
Status write_memory_modules(DbConnection& db, const SnapshotIds& ids,
                            const AuditReport& r);
Status write_physical_drives(DbConnection& db, const SnapshotIds& ids,
                             const AuditReport& r);
Status write_logical_volumes(DbConnection& db, const SnapshotIds& ids,
                             const AuditReport& r);
Status write_users(DbConnection& db, const SnapshotIds& ids,
                   const AuditReport& r);
Status write_startup_apps(DbConnection& db, const SnapshotIds& ids,
                          const AuditReport& r);
Status write_gpus(DbConnection& db, const SnapshotIds& ids,
                  const AuditReport& r);
Status write_network_adapters(DbConnection& db, const SnapshotIds& ids,
                              const AuditReport& r);
Status write_installed_software(DbConnection& db, const SnapshotIds& ids,
                                const AuditReport& r);

}  // namespace quilmor
