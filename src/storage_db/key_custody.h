// The BitLocker recovery key of one snapshot, in the run's custody. Both
// forms take one path: a scan that read a key stores it, a scan without one
// carries the machine's newest key in custody forward. What differs is the
// key's form: encrypted by the server under the custody key (both keys
// reach it only as bound values), or sealed here to the administrator's
// public key (only the sealed text reaches it). Neither key is ever printed
// or stored in the clear.
#pragma once

#include <cstdint>
#include <optional>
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
  // Encrypted form: the key in the clear (secret), which the server
  // encrypts as it stores it; the scan's own text when there is nothing to
  // carry, blank included. Sealed form: the sealed text (base64), absent
  // when no key is stored.
  std::optional<std::string> key;
};

// The identifier and key to store. A scan that read a key (not blank)
// stores its own without a look-up: as it is for the server to encrypt, or
// sealed here (a key that fails to seal gives one warning line and none is
// stored). Otherwise the newest earlier key of the machine in this
// custody's form is carried forward, with its protector identifier when the
// scan has none, and the custody message is printed naming that
// identifier. An encrypted key that no longer decrypts to text under the
// custody key counts as none, and one warning line (standard error, naming
// neither key) says so; a sealed text is carried as it is. Sealed without a
// usable public key, nothing is stored or looked up. Only the look-up's
// error fails.
Result<CustodyKey> resolve_recovery_key(DbConnection& db,
                                        std::int32_t machine_id,
                                        const SecurityInfo& security,
                                        const Custody& custody,
                                        Console& console);

// The snapshot's seguridad_endpoint row, with resolve_recovery_key's key in
// its form's column. The column of the other form is left out, so it stays
// NULL, and an agent account that seals needs no right on the AES column.
Status store_security(DbConnection& db, const SnapshotIds& ids,
                      const SecurityInfo& security, const Custody& custody,
                      Console& console);

}  // namespace quilmor
