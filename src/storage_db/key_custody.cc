#include "storage_db/key_custody.h"

#include <string_view>

#include "common/text.h"
#include "storage_db/sealed_custody.h"

namespace quilmor {
namespace {

constexpr std::string_view kFindStoredKey =
    "SELECT bitlocker_protector_id,\n"
    "       CAST(AES_DECRYPT(UNHEX(bitlocker_clave_recuperacion_cifrada), "
    ":custody_key) AS CHAR)\n"
    "  FROM seguridad_endpoint\n"
    " WHERE equipo_id = :eq_id\n"
    "   AND bitlocker_clave_recuperacion_cifrada IS NOT NULL\n"
    "   AND bitlocker_has_recovery_key = TRUE\n"
    " ORDER BY id DESC LIMIT 1";

constexpr std::string_view kInsertSecurity =
    "INSERT INTO seguridad_endpoint\n"
    "                (auditoria_id, equipo_id, antivirus_nombre, "
    "antivirus_activo, antivirus_firmas_actualizadas, firewall_activo, "
    "uac_habilitado, bloqueo_pantalla_timeout_minutos, "
    "bitlocker_cifrado_activo, bitlocker_porcentaje_cifrado, "
    "bitlocker_metodo_cifrado, bitlocker_protector_id, "
    "bitlocker_clave_recuperacion_cifrada, bitlocker_has_recovery_key)\n"
    "               VALUES (:aud_id, :eq_id, :av_nom, :av_act, :av_sigs, :fw, "
    ":uac, :lock, :bl_act, :bl_pct, :bl_met, :bl_id, "
    "HEX(AES_ENCRYPT(:bl_key, :custody_key)), :bl_has)";

bool blank(std::string_view text) { return trim(text).empty(); }

}  // namespace

Result<CustodyKey> resolve_recovery_key(DbConnection& db,
                                        std::int32_t equipo_id,
                                        const SecurityInfo& security,
                                        const std::string& custody_key,
                                        Console& console) {
  CustodyKey resolved{security.bitlocker_recovery_key_id,
                      security.bitlocker_recovery_key};
  if (!blank(resolved.recovery_key)) return resolved;

  auto row = db.first_row(
      kFindStoredKey,
      {{"eq_id", db_signed(equipo_id)}, {"custody_key", db_text(custody_key)}});
  if (!row) return row.error();
  if (!row.value()) return resolved;
  const DbField& stored_id = (*row.value())[0];
  const DbField& stored_key = (*row.value())[1];
  // Bytes that are not UTF-8 (a wrong custody key the cipher did not
  // reject) reach us already patched with "?" by the server's conversion,
  // which it reports as a warning: that is garbage, not a key.
  if (!stored_key || db.warning_count() > 0) {
    // A key is in custody but this custody key cannot open it: most likely
    // DB_CUSTODY_KEY was changed. Storing none silently would hide that
    // every later run loses the machine's key.
    console.err(
        "[!] BitLocker: la clave de rescate custodiada en BD no se puede "
        "descifrar con la clave de custodia configurada (¿cambió "
        "DB_CUSTODY_KEY?); esta ejecución no la conserva.");
    return resolved;
  }
  if (blank(*stored_key)) return resolved;
  console.out(
      "[*] BitLocker: Clave no detectada en este escaneo; preservando clave "
      "de rescate histórica custodiada en BD (" +
      stored_id.value_or("") + ")");
  resolved.recovery_key = *stored_key;
  if (blank(resolved.protector_id) && stored_id) {
    resolved.protector_id = *stored_id;
  }
  return resolved;
}

DbParams security_posture(const SnapshotIds& ids,
                          const SecurityInfo& security) {
  const SecurityInfo& s = security;
  return with_ids(ids, {
                           {"av_nom", db_text(s.antivirus_name)},
                           {"av_act", db_bool(s.antivirus_enabled)},
                           {"av_sigs", db_bool(s.signatures_up_to_date)},
                           {"fw", db_bool(s.firewall_enabled)},
                           {"uac", db_bool(s.uac_enabled)},
                           {"lock", db_unsigned(s.screen_lock_timeout_minutes)},
                           {"bl_act", db_bool(s.bitlocker_enabled)},
                           {"bl_pct", db_float(s.bitlocker_encryption_pct)},
                           {"bl_met", db_text(s.bitlocker_method)},
                       });
}

Status store_security(DbConnection& db, const SnapshotIds& ids,
                      const SecurityInfo& security, const Custody& custody,
                      Console& console) {
  if (custody.sealed) {
    return store_sealed_security(db, ids, security, custody, console);
  }
  auto key = resolve_recovery_key(db, ids.equipo_id, security,
                                  custody.aes_key, console);
  if (!key) return key.error();
  DbParams params = security_posture(ids, security);
  params.push_back({"bl_id", db_text(key->protector_id)});
  params.push_back({"bl_key", db_text(key->recovery_key)});
  params.push_back({"custody_key", db_text(custody.aes_key)});
  params.push_back({"bl_has", db_bool(!blank(key->recovery_key))});
  return db.execute(kInsertSecurity, params);
}

}  // namespace quilmor
