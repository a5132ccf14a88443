/*
 * Turns the notifier's KEY=VALUE file into checked NotifierSettings. read_notifier_file first vets
 * the file itself (its type, its permission bits, UTF-8) and only then hands its text to
 * parse_notifier_settings. That function folds the assignments into one name-to-value map and
 * reads each setting from it through value_of, bounded, url_host and read_smtp. Each check returns
 * at its first fault with an error naming that setting, so a returned NotifierSettings has passed
 * every check that applied to it.
 */
#include "console/notifier_settings.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/decimal.h"
#include "common/env_text.h"
#include "common/text.h"
#include "console/console_settings.h"

namespace quilmor::console {
namespace {

namespace fs = std::filesystem;

using Values = std::map<std::string, std::string, std::less<>>;

Error invalid(std::string message) {
  return Error{ErrorKind::kInvalid, std::move(message)};
}

// An assignment with an empty value counts as absent, so "CONSOLE_AVISOS_SMTP_PORT=" takes the
// default 587 and "CONSOLE_AVISOS=" leaves the notifier off.
std::optional<std::string> value_of(const Values& values,
                                    std::string_view name) {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Only ASCII letters change, so "ON" and "On" both read as "on".
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits on commas, trims spaces (not tabs) at both ends of each item and drops empty items: " a,
// ,b ," gives ["a", "b"]. The test start <= size makes the text after the last comma count too;
// that pass sets start to size + 1 and ends the loop.
std::vector<std::string> comma_list(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(start, comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
    start = comma + 1;
  }
  return items;
}

// The host of "scheme://host[:port][/...]", an IPv6 address without its
// brackets; empty when the text is not of that form.
std::string url_host(std::string_view url, std::string_view scheme) {
  if (!url.starts_with(scheme)) return "";
  std::string_view rest = url.substr(scheme.size());
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return "";
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos
               ? ""
               : std::string(authority.substr(1, close - 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

bool has_control(std::string_view text) {
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Reads a whole number from 1 to max, or `fallback` when the setting is absent or empty. Zero, a
// text parse_unsigned_decimal refuses against max, and a leading "+" all give kInvalid; the "+"
// test is made here on the text itself.
Result<std::uint64_t> bounded(const Values& values, const char* name,
                              std::uint64_t fallback, std::uint64_t max) {
  const auto text = value_of(values, name);
  if (!text) return fallback;
  const auto value = parse_unsigned_decimal(*text, max);
  if (!value || *value == 0 || text->front() == '+') {
    return invalid(std::string(name) + " no es válido: se espera un número " +
                   "entero de 1 a " + std::to_string(max) + ".");
  }
  return *value;
}

// A mail address as it may go into an SMTP command and a header: no
// control character, no space, no angle bracket or comma, one "@".
bool plain_address(std::string_view address) {
  // "a@b" passes; "@b", "a@", "a@b@c" and "a b@c" fail, the last through the <= 0x20 test below.
  const std::size_t at = address.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == address.size() ||
      address.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  for (const unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' ||
        c == '"' || c == '\\') {
      return false;
    }
  }
  return true;
}

// The host may not hold '/', '@', a space or a control byte. The port defaults to 587 and stays
// within 1..65535, so the cast to uint16_t keeps every accepted value.
Result<SmtpSettings> read_smtp(const Values& values, std::string host) {
  SmtpSettings smtp;
  smtp.host = std::move(host);
  if (has_control(smtp.host) ||
      smtp.host.find_first_of("/@ ") != std::string::npos) {
    return invalid(
        "CONSOLE_AVISOS_SMTP_HOST no es válido: se espera un "
        "nombre o una dirección.");
  }
  const auto port = bounded(values, "CONSOLE_AVISOS_SMTP_PORT", 587, 65535);
  if (!port) return port.error();
  smtp.port = static_cast<std::uint16_t>(*port);
  smtp.user = value_of(values, "CONSOLE_AVISOS_SMTP_USER").value_or("");
  smtp.password = value_of(values, "CONSOLE_AVISOS_SMTP_PASSWORD").value_or("");
  smtp.from = value_of(values, "CONSOLE_AVISOS_SMTP_FROM").value_or("");
  // An absent FROM reads as empty, which plain_address refuses, so FROM is required whenever
  // SMTP_HOST is set.
  if (!plain_address(smtp.from)) {
    return invalid(
        "CONSOLE_AVISOS_SMTP_FROM no es válido: se espera una "
        "dirección de correo (avisos@ejemplo.org).");
  }
  smtp.to = comma_list(value_of(values, "CONSOLE_AVISOS_SMTP_TO").value_or(""));
  // Starting from !empty refuses a TO that is absent or only commas and spaces; one bad address
  // refuses the whole list.
  bool good = !smtp.to.empty();
  for (const std::string& address : smtp.to)
    good = good && plain_address(address);
  if (!good) {
    return invalid(
        "CONSOLE_AVISOS_SMTP_TO no es válido: se esperan una o "
        "más direcciones de correo separadas por comas.");
  }
  return smtp;
}

}  // namespace

Result<NotifierSettings> parse_notifier_settings(std::string_view text) {
  Values values;
  // Assignments apply in order, so a name given twice keeps its last value.
  for (const EnvAssignment& assignment : parse_env_text(text)) {
    values[assignment.name] = assignment.value;
  }
  NotifierSettings settings;
  const std::string enabled =
      lower(value_of(values, "CONSOLE_AVISOS").value_or("off"));
  if (enabled == "on") {
    settings.enabled = true;
  } else if (enabled != "off") {
    return invalid("CONSOLE_AVISOS no es válido: se espera on u off.");
  }
  // Off returns before any other check, so bad values elsewhere in the file raise no error.
  if (!settings.enabled) return settings;

  // Without this setting the default CRITICA and ALTA stay. The names compare case-sensitively, so
  // "alta" is refused.
  if (const auto list = value_of(values, "CONSOLE_AVISOS_SEVERITIES")) {
    settings.severities = comma_list(*list);
    bool good = !settings.severities.empty();
    for (const std::string& severity : settings.severities) {
      good = good && (severity == "CRITICA" || severity == "ALTA" ||
                      severity == "MEDIA" || severity == "BAJA");
    }
    if (!good) {
      return invalid(
          "CONSOLE_AVISOS_SEVERITIES no es válido: se esperan "
          "severidades separadas por comas, de CRITICA, ALTA, "
          "MEDIA y BAJA.");
    }
  }
  const auto interval =
      bounded(values, "CONSOLE_AVISOS_INTERVAL_SECONDS", 300, 86400);
  if (!interval) return interval.error();
  settings.interval_seconds = static_cast<unsigned>(*interval);
  const auto connect =
      bounded(values, "CONSOLE_AVISOS_CONNECT_SECONDS", 10, 300);
  if (!connect) return connect.error();
  settings.connect_seconds = static_cast<unsigned>(*connect);
  const auto transfer =
      bounded(values, "CONSOLE_AVISOS_TRANSFER_SECONDS", 60, 3600);
  if (!transfer) return transfer.error();
  settings.transfer_seconds = static_cast<unsigned>(*transfer);

  settings.public_url =
      value_of(values, "CONSOLE_AVISOS_PUBLIC_URL").value_or("");
  const bool https = !url_host(settings.public_url, "https://").empty();
  const bool http = !url_host(settings.public_url, "http://").empty();
  if ((!https && !http) || has_control(settings.public_url) ||
      settings.public_url.find_first_of(" ?#") != std::string::npos) {
    return invalid(
        "CONSOLE_AVISOS_PUBLIC_URL no es válido: se espera la "
        "dirección de la consola, como https://consola.ejemplo.org/.");
  }
  if (!settings.public_url.ends_with("/")) settings.public_url += "/";

  // The other CONSOLE_AVISOS_SMTP_ settings are read only when SMTP_HOST is set.
  if (const auto host = value_of(values, "CONSOLE_AVISOS_SMTP_HOST")) {
    auto smtp = read_smtp(values, *host);
    if (!smtp) return smtp.error();
    settings.smtp = std::move(smtp).value();
  }
  if (const auto url = value_of(values, "CONSOLE_AVISOS_WEBHOOK_URL")) {
    const std::string secure = url_host(*url, "https://");
    const std::string plain = url_host(*url, "http://");
    const bool allowed =
        !has_control(*url) && url->find(' ') == std::string::npos &&
        (!secure.empty() || (!plain.empty() && is_loopback_host(plain)));
    if (!allowed) {
      return invalid(
          "CONSOLE_AVISOS_WEBHOOK_URL no es válido: se espera una "
          "dirección https:// (http:// solo en el bucle local).");
    }
    settings.webhook_url = *url;
  }
  if (!settings.smtp && !settings.webhook_url) {
    return invalid(
        "CONSOLE_AVISOS=on sin destino: indique "
        "CONSOLE_AVISOS_SMTP_HOST o CONSOLE_AVISOS_WEBHOOK_URL.");
  }
  settings.ca_file = value_of(values, "CONSOLE_AVISOS_CA");
  settings.db_user = value_of(values, "CONSOLE_AVISOS_DB_USER").value_or("");
  settings.db_password =
      value_of(values, "CONSOLE_AVISOS_DB_PASSWORD").value_or("");
  if (settings.db_user.empty() || settings.db_password.empty()) {
    return invalid(
        "CONSOLE_AVISOS=on sin cuenta: indique "
        "CONSOLE_AVISOS_DB_USER y CONSOLE_AVISOS_DB_PASSWORD.");
  }
  return settings;
}

Result<NotifierSettings> read_notifier_file(const std::string& path) {
  std::error_code error;
  // fs::status follows symbolic links, so a link is judged by its target. A missing file gives
  // default NotifierSettings, with enabled false.
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return NotifierSettings{};
  if (error || status.type() != fs::file_type::regular) {
    return Error{ErrorKind::kAccessDenied,
                 "El archivo de avisos " + path +
                     " no es un archivo normal: los avisos no se envían."};
  }
  // Any group or others bit (read, write or execute) refuses the file: mode 0600 passes, 0640 does
  // not.
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  if ((status.permissions() & others) != fs::perms::none) {
    return Error{ErrorKind::kAccessDenied,
                 "El archivo de avisos " + path +
                     " lo pueden leer otros usuarios (chmod 600): los avisos "
                     "no se envían."};
  }
  // Read in binary so the bytes reach the UTF-8 check unchanged; a file that cannot be opened
  // leaves `in` failed and gets the kInvalid error below.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in || !is_valid_utf8(text.str())) {
    return invalid("El archivo de avisos " + path +
                   " no se pudo leer como texto UTF-8: los avisos no se "
                   "envían.");
  }
  return parse_notifier_settings(text.str());
}

}  // namespace quilmor::console
