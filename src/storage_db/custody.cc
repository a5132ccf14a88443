#include "storage_db/custody.h"

#include <cstdint>

namespace quilmor {
namespace {

// The exponent for a message: decimal while it fits 64 bits.
std::string exponent_text(const std::string& bytes) {
  if (bytes.size() > 8) return "de " + std::to_string(bytes.size()) + " bytes";
  std::uint64_t value = 0;
  for (const char byte : bytes) {
    value = (value << 8) | static_cast<unsigned char>(byte);
  }
  return std::to_string(value);
}

}  // namespace

std::string unsealed_warning(std::string_view reason) {
  return "[!] Custodia sellada: " + std::string(reason) +
         "; esta ejecución guarda el informe sin clave de recuperación.";
}

std::optional<std::string> custody_key_refusal(const SealingKey& key) {
  const unsigned bits = key.bits();
  if (bits < kMinCustodyKeyBits) {
    return "tiene " + std::to_string(bits) + " bits, menos de los " +
           std::to_string(kMinCustodyKeyBits) + " necesarios";
  }
  // Big-endian without leading zeros: 65537 is 01 00 01.
  const std::string e = key.public_exponent();
  const bool odd =
      !e.empty() && (static_cast<unsigned char>(e.back()) & 1u) != 0;
  const bool large = e.size() > 3 ||
                     (e.size() == 3 &&
                      std::string_view(e) >= std::string_view("\x01\0\x01", 3));
  if (!odd || !large) {
    return "tiene exponente público " + exponent_text(e) +
           "; se necesita uno impar de 65537 o más";
  }
  return std::nullopt;
}

Result<std::unique_ptr<SealingKey>> custody_public_key(Sealing& sealing,
                                                       std::string_view pem) {
  // "-----BEGIN PRIVATE KEY-----", "RSA PRIVATE KEY", "ENCRYPTED PRIVATE
  // KEY", "EC PRIVATE KEY", "OPENSSH PRIVATE KEY": whatever else the file
  // holds, it is not copied or used.
  if (pem.find("PRIVATE KEY-----") != std::string_view::npos) {
    return Error{ErrorKind::kInvalid,
                 "contiene una clave privada, que nunca debe estar en un PC"};
  }
  auto key = sealing.public_key(pem);
  if (!key) {
    return Error{ErrorKind::kInvalid,
                 "no es una clave pública RSA en PEM: " + key.error().message};
  }
  if (const auto refusal = custody_key_refusal(*key.value())) {
    return Error{ErrorKind::kInvalid, *refusal};
  }
  return key;
}

Result<CustodyPublicKey> read_custody_public_key(FileSystem& fs,
                                                 Sealing& sealing,
                                                 const std::string& path) {
  auto pem = fs.read_settings_file(path, kSettingsFileBytes);
  if (!pem) {
    return Error{pem.error().kind, "no se puede leer: " + pem.error().message};
  }
  auto key = custody_public_key(sealing, *pem);
  if (!key) return key.error();
  return CustodyPublicKey{std::move(pem).value(), std::move(key).value()};
}

Custody prepare_custody(Platform& platform, const DbSettings& settings) {
  if (!settings.custody_public_key) return Custody(settings.custody_key);
  Custody custody;
  custody.sealed = true;
  const std::string& path = *settings.custody_public_key;
  auto read = read_custody_public_key(platform.fs, platform.sealing, path);
  if (!read) {
    platform.console.err(
        unsealed_warning("la clave pública de DB_CUSTODY_PUBLIC_KEY (" + path +
                         ") " + read.error().message));
    return custody;
  }
  custody.public_key = std::move(read.value().key);
  return custody;
}

}  // namespace quilmor
