/*
 * Chooses the BitLocker recovery key text for one snapshot and inserts that snapshot's security
 * row. resolve_sealed_key either seals the key the scan read or carries forward the machine's
 * newest stored sealed key. store_sealed_security adds the result to the posture parameters and
 * runs the insert. Only the look-up or the insert can fail a call; a key that cannot be sealed
 * only prints a warning.
 */
#include "storage_db/sealed_custody.h"

#include <string_view>

#include "common/base64.h"
#include "common/text.h"
#include "storage_db/key_custody.h"

namespace quilmor {
namespace {

// Newest row first (highest id), so the carried key is the latest stored for the machine. Column 0
// is the protector identifier and column 1 the sealed text, the order read below. A row whose
// has-flag is false is skipped even if it holds sealed text.
constexpr std::string_view kFindSealedKey =
    "SELECT bitlocker_protector_id, bitlocker_clave_recuperacion_sellada\n"
    "  FROM seguridad_endpoint\n"
    " WHERE equipo_id = :eq_id\n"
    "   AND bitlocker_clave_recuperacion_sellada IS NOT NULL\n"
    "   AND bitlocker_has_recovery_key = TRUE\n"
    " ORDER BY id DESC LIMIT 1";

// The AES column is left out, so it stays NULL, and an agent account that
// seals needs no right on it.
constexpr std::string_view kInsertSealedSecurity =
    "INSERT INTO seguridad_endpoint\n"
    "                (auditoria_id, equipo_id, antivirus_nombre, "
    "antivirus_activo, antivirus_firmas_actualizadas, firewall_activo, "
    "uac_habilitado, bloqueo_pantalla_timeout_minutos, "
    "bitlocker_cifrado_activo, bitlocker_porcentaje_cifrado, "
    "bitlocker_metodo_cifrado, bitlocker_protector_id, "
    "bitlocker_clave_recuperacion_sellada, bitlocker_has_recovery_key)\n"
    "               VALUES (:aud_id, :eq_id, :av_nom, :av_act, :av_sigs, :fw, "
    ":uac, :lock, :bl_act, :bl_pct, :bl_met, :bl_id, :bl_sealed, :bl_has)";

// Whitespace counts as empty: a key of only spaces is not sealed, and a stored sealed text of only
// spaces is not carried.
bool blank(std::string_view text) { return trim(text).empty(); }

}  // namespace

Result<SealedKey> resolve_sealed_key(DbConnection& db, std::int32_t equipo_id,
                                     const SecurityInfo& security,
                                     const Custody& custody, Console& console) {
  // Starts from the scan's protector identifier with no sealed text, which is what every early
  // return stores.
  SealedKey resolved{security.bitlocker_recovery_key_id, std::nullopt};
  // The warning about the public key was given when the run prepared it.
  if (!custody.public_key) return resolved;

  const std::string& key = security.bitlocker_recovery_key;
  if (!blank(key)) {
    auto sealed = custody.public_key->seal(key);
    if (!sealed) {
      console.err(unsealed_warning("no se pudo sellar la clave de " +
                                   std::string("recuperación (") +
                                   sealed.error().message + ")"));
      return resolved;
    }
    resolved.sealed = base64_encode(sealed.value());
    return resolved;
  }

  auto row = db.first_row(kFindSealedKey, {{"eq_id", db_signed(equipo_id)}});
  if (!row) return row.error();
  // No earlier row for the machine: the result has no sealed text, so bl_has is stored false.
  if (!row.value()) return resolved;
  const DbField& stored_id = (*row.value())[0];
  const DbField& stored_sealed = (*row.value())[1];
  if (!stored_sealed || blank(*stored_sealed)) return resolved;
  console.out(
      "[*] BitLocker: Clave no detectada en este escaneo; preservando clave "
      "de rescate histórica custodiada en BD (" +
      stored_id.value_or("") + ")");
  // Sealed text is copied as it is: no PC can open it, nor needs to.
  resolved.sealed = *stored_sealed;
  if (blank(resolved.protector_id) && stored_id) {
    resolved.protector_id = *stored_id;
  }
  return resolved;
}

Status store_sealed_security(DbConnection& db, const SnapshotIds& ids,
                             const SecurityInfo& security,
                             const Custody& custody, Console& console) {
  auto key = resolve_sealed_key(db, ids.equipo_id, security, custody, console);
  if (!key) return key.error();
  DbParams params = security_posture(ids, security);
  params.push_back({"bl_id", db_text(key->protector_id)});
  params.push_back({"bl_sealed", db_text_or_null(key->sealed)});
  // bl_has follows the sealed text. A key that failed to seal is therefore stored with false and
  // is never found later by kFindSealedKey.
  params.push_back({"bl_has", db_bool(key->sealed.has_value())});
  return db.execute(kInsertSealedSecurity, params);
}

}  // namespace quilmor
