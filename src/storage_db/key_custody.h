// The BitLocker recovery key in server-side custody. The server encrypts it
// under the custody key; both keys reach it only as bound values, and
// neither is ever printed or stored in the clear.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/result.h"
#include "report/audit_report.h"
#include "storage_db/custody.h"
#include "storage_db/db_connection.h"
#include "storage_db/detail_rows.h"

namespace quilmor {

struct CustodyKey {
  std::string protector_id;
  std::string recovery_key;  // secret
};

// The identifier and key to store. A scan that read a key (not blank) keeps
// its own, untouched, without a look-up. Otherwise the newest earlier row
// of the machine with a key that still decrypts under `custody_key` is
// carried forward, with its protector identifier when the scan has none,
// and the custody message is printed naming that identifier. A stored key
// that no longer decrypts to text counts as none, and one warning line
// (standard error, naming neither key) says so.
Result<CustodyKey> resolve_recovery_key(DbConnection& db,
                                        std::int32_t equipo_id,
                                        const SecurityInfo& security,
                                        const std::string& custody_key,
                                        Console& console);

// The values of the posture columns of seguridad_endpoint, those before
// the protector identifier, with the snapshot's ids.
DbParams security_posture(const SnapshotIds& ids, const SecurityInfo& security);

// The snapshot's seguridad_endpoint row, in the custody of the run: sealed
// (store_sealed_security), or resolve_recovery_key and the AES form.
Status store_security(DbConnection& db, const SnapshotIds& ids,
                      const SecurityInfo& security, const Custody& custody,
                      Console& console);

}  // namespace quilmor
