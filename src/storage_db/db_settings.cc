/*
 * Builds DbSettings from environment variables. read_db_location fills the server address,
 * database name, optional CA path and time limits. read_db_settings adds the account and custody
 * keys on top and collects every missing required variable into one kNotFound error. check_ssl_ca
 * is a separate step that only inspects the CA file named by the settings.
 */
#include "storage_db/db_settings.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "common/decimal.h"
#include "platform/wait_limits.h"

namespace quilmor {

std::optional<std::uint16_t> parse_db_port(std::string_view text) {
  const auto port = parse_unsigned_decimal(text, 65535);
  if (!port) return std::nullopt;
  // With 65535 as the bound given, the value fits the 16-bit cast.
  return static_cast<std::uint16_t>(*port);
}

DbSettings read_db_location(Environment& env) {
  DbSettings settings;
  settings.host = env.get("DB_HOST").value_or(QUILMOR_DEFAULT_DB_HOST);
  if (const auto port = env.get("DB_PORT")) {
    // An unparsable DB_PORT falls back to kDefaultDbPort, the same as an unset one.
    settings.port = parse_db_port(*port).value_or(kDefaultDbPort);
  }
  settings.database = env.get("DB_NAME").value_or("infraestructura");
  // An empty value is the usual way to leave a .env line switched off.
  if (auto ca = env.get("DB_SSL_CA"); ca && !ca->empty()) {
    settings.ssl_ca = std::move(*ca);
  }

  const WaitLimits limits = wait_limits(env);
  // Truncates to whole seconds with a floor of 1. For example, 1500 ms gives 1, and 400 ms
  // truncates to 0, so it also gives 1.
  const auto whole_seconds = [](std::chrono::milliseconds limit) {
    return static_cast<unsigned>(std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  };
  settings.connect_timeout_seconds = whole_seconds(limits.db_connect);
  settings.read_write_timeout_seconds = whole_seconds(limits.db_read_write);
  settings.stage_limit_seconds = whole_seconds(limits.db_stage);
  return settings;
}

Status check_ssl_ca(FileSystem& fs, const DbSettings& settings) {
  if (!settings.ssl_ca) return {};
  const std::string named = "DB_SSL_CA (" + *settings.ssl_ca + ") ";
  const auto text = fs.read_settings_file(*settings.ssl_ca, kSettingsFileBytes);
  if (!text) {
    // The read failure's own kind is kept, and only the message gains the file's name.
    return Error{text.error().kind,
                 named + "no se puede leer: " + text.error().message};
  }
  // Only the PEM begin marker is looked for; the certificate itself is not parsed here.
  if (text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return Error{ErrorKind::kInvalid,
                 named + "no contiene ningún certificado en PEM"};
  }
  return {};
}

Result<DbSettings> read_db_settings(Environment& env) {
  DbSettings settings = read_db_location(env);
  settings.user = env.get("DB_USER").value_or("root");

  std::vector<std::string> missing;
  if (auto password = env.get("DB_PASSWORD")) {
    // A set but empty DB_PASSWORD is accepted; only an unset one counts as missing.
    settings.password = std::move(*password);
  } else {
    missing.push_back("DB_PASSWORD");
  }
  if (auto public_key = env.get("DB_CUSTODY_PUBLIC_KEY");
      public_key && !public_key->empty()) {
    settings.custody_public_key = std::move(*public_key);
  }
  auto custody_key = env.get("DB_CUSTODY_KEY");
  // An empty DB_CUSTODY_KEY counts as unset. It is reported missing only when no public key was
  // given.
  if (custody_key && !custody_key->empty()) {
    settings.custody_key = std::move(*custody_key);
  } else if (!settings.custody_public_key) {
    missing.push_back("DB_CUSTODY_KEY");
  }
  if (missing.empty()) return settings;
  // For example, both missing gives "faltan DB_PASSWORD y DB_CUSTODY_KEY".
  std::string description = missing.size() == 1 ? "falta " : "faltan ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) description += " y ";
    description += missing[i];
  }
  return Error{ErrorKind::kNotFound, description};
}

}  // namespace quilmor
