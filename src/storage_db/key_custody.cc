#include "storage_db/key_custody.h"

#include <string_view>

#include "common/base64.h"
#include "common/text.h"
#include "storage_db/column_limits.h"

namespace quilmor {
namespace {

// The machine's newest row with a key in custody: its protector identifier
// and `key` (an expression of `column`).
#define QUILMOR_FIND_STORED_KEY(key, column)   \
  "SELECT bitlocker_protector_id" key          \
  "\n"                                         \
  "  FROM seguridad_endpoint\n"                \
  " WHERE equipo_id = :equipo_id\n"            \
  "   AND " column                             \
  " IS NOT NULL\n"                             \
  "   AND bitlocker_has_recovery_key = TRUE\n" \
  " ORDER BY id DESC LIMIT 1"

// The snapshot's row, with `value` in the key's `column`.
#define QUILMOR_INSERT_SECURITY(column, value)                            \
  "INSERT INTO seguridad_endpoint\n"                                      \
  "                (auditoria_id, equipo_id, antivirus_nombre, "          \
  "antivirus_activo, antivirus_firmas_actualizadas, firewall_activo, "    \
  "uac_habilitado, bloqueo_pantalla_timeout_minutos, "                    \
  "bitlocker_cifrado_activo, bitlocker_porcentaje_cifrado, "              \
  "bitlocker_metodo_cifrado, bitlocker_protector_id, " column             \
  ", bitlocker_has_recovery_key)\n"                                       \
  "               VALUES (:auditoria_id, :equipo_id, :antivirus_nombre, " \
  ":antivirus_activo, :antivirus_firmas_actualizadas, :firewall_activo, " \
  ":uac_habilitado, :bloqueo_pantalla_timeout_minutos, "                  \
  ":bitlocker_cifrado_activo, :bitlocker_porcentaje_cifrado, "            \
  ":bitlocker_metodo_cifrado, :bitlocker_protector_id, " value            \
  ", :bitlocker_has_recovery_key)"

#define QUILMOR_ENCRYPTED_COLUMN "bitlocker_clave_recuperacion_cifrada"
#define QUILMOR_SEALED_COLUMN "bitlocker_clave_recuperacion_sellada"

constexpr std::string_view kFindEncryptedKey = QUILMOR_FIND_STORED_KEY(
    ",\n       CAST(AES_DECRYPT(UNHEX(" QUILMOR_ENCRYPTED_COLUMN
    "), :custody_key) AS CHAR)",
    QUILMOR_ENCRYPTED_COLUMN);
constexpr std::string_view kFindSealedKey =
    QUILMOR_FIND_STORED_KEY(", " QUILMOR_SEALED_COLUMN, QUILMOR_SEALED_COLUMN);

constexpr std::string_view kInsertEncrypted = QUILMOR_INSERT_SECURITY(
    QUILMOR_ENCRYPTED_COLUMN, "HEX(AES_ENCRYPT(:recovery_key, :custody_key))");
constexpr std::string_view kInsertSealed = QUILMOR_INSERT_SECURITY(
    QUILMOR_SEALED_COLUMN, ":bitlocker_clave_recuperacion_sellada");

#undef QUILMOR_FIND_STORED_KEY
#undef QUILMOR_INSERT_SECURITY
#undef QUILMOR_ENCRYPTED_COLUMN
#undef QUILMOR_SEALED_COLUMN

bool blank(std::string_view text) { return trim(text).empty(); }

// What the key's form changes in the one path: the statements, the values
// they bind, and what the scan's own key becomes.
struct KeyForm {
  std::string_view find_stored;
  std::string_view insert;
  const char* key_param;  // the key's placeholder in `insert`
};

constexpr KeyForm kEncrypted{kFindEncryptedKey, kInsertEncrypted,
                             "recovery_key"};
constexpr KeyForm kSealed{kFindSealedKey, kInsertSealed,
                          "bitlocker_clave_recuperacion_sellada"};

const KeyForm& form_of(const Custody& custody) {
  return custody.sealed ? kSealed : kEncrypted;
}

// `params` and, in the encrypted form, the custody key: the server decrypts
// and encrypts with it.
DbParams with_custody_key(const Custody& custody, DbParams params) {
  if (!custody.sealed) {
    params.push_back({"custody_key", db_text(custody.aes_key)});
  }
  return params;
}

// The scan's own key in the custody's form. Sealing that fails gives the
// warning and no key.
std::optional<std::string> scan_key(const std::string& key,
                                    const Custody& custody, Console& console) {
  if (!custody.sealed) return key;
  auto sealed = custody.public_key->seal(key);
  if (!sealed) {
    console.err(unsealed_warning("no se pudo sellar la clave de " +
                                 std::string("recuperación (") +
                                 sealed.error().message + ")"));
    return std::nullopt;
  }
  return base64_encode(sealed.value());
}

// The values of the posture columns of seguridad_endpoint, those before
// the protector identifier, with the snapshot's ids.
DbParams security_posture(const SnapshotIds& ids,
                          const SecurityInfo& security) {
  const SecurityInfo& s = security;
  return with_ids(
      ids,
      {
          {"antivirus_nombre", db_column_text(s.antivirus_name)},
          {"antivirus_activo", db_bool(s.antivirus_enabled)},
          {"antivirus_firmas_actualizadas", db_bool(s.signatures_up_to_date)},
          {"firewall_activo", db_bool(s.firewall_enabled)},
          {"uac_habilitado", db_bool(s.uac_enabled)},
          {"bloqueo_pantalla_timeout_minutos",
           db_unsigned(s.screen_lock_timeout_minutes)},
          {"bitlocker_cifrado_activo", db_bool(s.bitlocker_enabled)},
          {"bitlocker_porcentaje_cifrado",
           db_float(s.bitlocker_encryption_pct)},
          {"bitlocker_metodo_cifrado", db_column_text(s.bitlocker_method)},
      });
}

}  // namespace

Result<CustodyKey> resolve_recovery_key(DbConnection& db,
                                        std::int32_t machine_id,
                                        const SecurityInfo& security,
                                        const Custody& custody,
                                        Console& console) {
  CustodyKey resolved{security.bitlocker_recovery_key_id, std::nullopt};
  // The warning about the public key was given when the run prepared it.
  if (custody.sealed && !custody.public_key) return resolved;

  const std::string& key = security.bitlocker_recovery_key;
  if (!blank(key)) {
    resolved.key = scan_key(key, custody, console);
    return resolved;
  }
  // The encrypted form stores the scan's blank text when nothing is
  // carried; the sealed form stores none.
  if (!custody.sealed) resolved.key = key;

  auto row = db.first_row(
      form_of(custody).find_stored,
      with_custody_key(custody, {{"equipo_id", db_signed(machine_id)}}));
  if (!row) return row.error();
  if (!row.value()) return resolved;
  const DbField& stored_id = (*row.value())[0];
  const DbField& stored_key = (*row.value())[1];
  if (!custody.sealed && (!stored_key || db.warning_count() > 0)) {
    // A key is in custody but this custody key cannot open it: most likely
    // DB_CUSTODY_KEY was changed. Storing none silently would hide that
    // every later run loses the machine's key. Bytes that are not UTF-8 (a
    // wrong custody key the cipher did not reject) arrive patched with "?"
    // by the server's conversion, which it reports as a warning: that is
    // garbage, not a key.
    console.err(
        "[!] BitLocker: la clave de rescate custodiada en BD no se puede "
        "descifrar con la clave de custodia configurada (¿cambió "
        "DB_CUSTODY_KEY?); esta ejecución no la conserva.");
    return resolved;
  }
  if (!stored_key || blank(*stored_key)) return resolved;
  console.out(
      "[*] BitLocker: Clave no detectada en este escaneo; preservando clave "
      "de rescate histórica custodiada en BD (" +
      stored_id.value_or("") + ")");
  // A sealed text is carried as it is: no PC can open it, nor needs to.
  resolved.key = *stored_key;
  if (blank(resolved.protector_id) && stored_id) {
    resolved.protector_id = *stored_id;
  }
  return resolved;
}

Status store_security(DbConnection& db, const SnapshotIds& ids,
                      const SecurityInfo& security, const Custody& custody,
                      Console& console) {
  auto key =
      resolve_recovery_key(db, ids.machine_id, security, custody, console);
  if (!key) return key.error();
  const KeyForm& form = form_of(custody);
  DbParams params = security_posture(ids, security);
  params.push_back(
      {"bitlocker_protector_id", db_column_text(key->protector_id)});
  params.push_back({form.key_param, db_text_or_null(key->key)});
  params = with_custody_key(custody, std::move(params));
  params.push_back(
      {"bitlocker_has_recovery_key", db_bool(key->key && !blank(*key->key))});
  return db.execute(form.insert, params);
}

}  // namespace quilmor
