// Sealed custody of the BitLocker recovery key: the agent seals the key on
// the PC to the administrator's public key and stores only that sealed
// text (base64), in bitlocker_clave_recuperacion_sellada. The AES column is
// never written, and no account on a PC can open what is stored.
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

struct SealedKey {
  std::string protector_id;
  std::optional<std::string> sealed;  // base64; absent: no key stored
};

// The identifier and sealed key to store. A scan that read a key (not
// blank) seals it, without a look-up. Otherwise the newest earlier sealed
// key of the machine is carried as it is, with its protector identifier
// when the scan has none, and the custody message names that identifier.
// Without a usable public key nothing is sealed or carried; a key that
// fails to seal gives one warning line. Only the look-up's error fails.
Result<SealedKey> resolve_sealed_key(DbConnection& db, std::int32_t equipo_id,
                                     const SecurityInfo& security,
                                     const Custody& custody, Console& console);

// resolve_sealed_key, then the snapshot's seguridad_endpoint row.
Status store_sealed_security(DbConnection& db, const SnapshotIds& ids,
                             const SecurityInfo& security,
                             const Custody& custody, Console& console);

}  // namespace quilmor
