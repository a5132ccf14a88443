#include "storage_db/custody.h"

namespace quilmor {

std::string unsealed_warning(std::string_view reason) {
  return "[!] Custodia sellada: " + std::string(reason) +
         "; esta ejecución guarda el informe sin clave de recuperación.";
}

Custody prepare_custody(Platform& platform, const DbSettings& settings) {
  if (!settings.custody_public_key) return Custody(settings.custody_key);
  Custody custody;
  custody.sealed = true;
  const std::string& path = *settings.custody_public_key;
  const std::string named =
      "la clave pública de DB_CUSTODY_PUBLIC_KEY (" + path + ") ";
  auto pem = platform.fs.read_file(path);
  if (!pem) {
    platform.console.err(
        unsealed_warning(named + "no se puede leer: " + pem.error().message));
    return custody;
  }
  auto key = platform.sealing.public_key(pem.value());
  if (!key) {
    platform.console.err(unsealed_warning(
        named + "no es una clave pública RSA en PEM: " + key.error().message));
    return custody;
  }
  const unsigned bits = key.value()->bits();
  if (bits < kMinCustodyKeyBits) {
    platform.console.err(unsealed_warning(
        named + "tiene " + std::to_string(bits) + " bits, menos de los " +
        std::to_string(kMinCustodyKeyBits) + " necesarios"));
    return custody;
  }
  custody.public_key = std::move(key).value();
  return custody;
}

}  // namespace quilmor
