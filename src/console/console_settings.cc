/*
 * Reads the console's settings from the environment and checks them: the listen address, the TLS
 * certificate and key as a pair, the session limits, the silent days, the host names and the
 * database location. Each check fails with a Spanish line naming the variable, and the first
 * failure found is the one returned. The listen host must be on loopback unless TLS is set. Host
 * names the console answers to come from CONSOLE_HOSTS or, when that is absent, are derived from
 * the listen host; answers_to compares a request's host against them without regard to case.
 */
#include "console/console_settings.h"

#include <algorithm>
#include <utility>

#include "common/decimal.h"
#include "common/text.h"

namespace quilmor::console {
namespace {

// An empty variable counts as absent, so "CONSOLE_TLS_KEY=" behaves as if unset and any default
// applies.
std::optional<std::string> setting(Environment& env, const char* name) {
  auto value = env.get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

Error invalid(std::string message) {
  return Error{ErrorKind::kInvalid, std::move(message)};
}

// A whole number of `name` in 1..max, or the default when absent.
Result<std::uint64_t> bounded(Environment& env, const char* name,
                              std::uint64_t fallback, std::uint64_t max) {
  const auto text = setting(env, name);
  if (!text) return fallback;
  const auto value = parse_unsigned_decimal(*text, max);
  // The range is 1..max, so zero is refused along with text the parser rejects within `max`.
  if (!value || *value == 0) {
    return invalid(std::string(name) + " no es válido: se espera un número " +
                   "entero de 1 a " + std::to_string(max) + ".");
  }
  return *value;
}

bool is_ipv4_loopback(std::string_view host) {
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    if (!parse_unsigned_decimal(host.substr(start, dot - start), 255)) {
      return false;
    }
    // A part written with a leading '+' is refused even when the parser accepted it.
    if (host[start] == '+') return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

// A name or address the console can be reached by: the characters of a DNS
// name or an IP address, no port, no brackets.
bool valid_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                         c == ':' || c == '_';
    if (!allowed) return false;
  }
  // A colon is only an IPv6 address's, which has two at least:
  // "consola:8443" is a name with a port, which this setting does not take.
  const auto colons = std::count(host.begin(), host.end(), ':');
  return colons == 0 || colons >= 2;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// CONSOLE_HOSTS, empty when absent.
Result<std::vector<std::string>> read_hosts(Environment& env) {
  const auto text = setting(env, "CONSOLE_HOSTS");
  std::vector<std::string> hosts;
  if (!text) return hosts;
  std::size_t start = 0;
  // With `<=`, a trailing or doubled comma yields an empty name that valid_host_name refuses.
  // "consola, localhost" gives "consola" and "localhost" once trimmed.
  while (start <= text->size()) {
    std::size_t comma = text->find(',', start);
    if (comma == std::string::npos) comma = text->size();
    const std::string_view name =
        trimmed(std::string_view(*text).substr(start, comma - start));
    if (!valid_host_name(name)) {
      return invalid(
          "CONSOLE_HOSTS no es válido: se espera una lista de nombres o "
          "direcciones separados por comas, sin puerto ni corchetes, como "
          "consola.example.org,localhost,::1.");
    }
    hosts.emplace_back(name);
    start = comma + 1;
  }
  return hosts;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "::1" || is_ipv4_loopback(host);
}

std::optional<std::pair<std::string, std::uint16_t>> parse_listen_address(
    std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with("[")) {
    const std::size_t close = text.find(']');
    // The bracket form needs ':' right after ']': "[::1]:8443" gives host "::1" and port "8443",
    // while "[::1]" alone is refused.
    if (close == std::string_view::npos || close + 1 >= text.size() ||
        text[close + 1] != ':') {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // Two colons without brackets: an IPv6 address with no port.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  const auto number = parse_unsigned_decimal(port, 65535);
  // Port 0 is refused here, so CONSOLE_LISTEN never asks bind() for any free port; a port written
  // with a leading '+' is refused too.
  if (host.empty() || !number || *number == 0 || port.front() == '+') {
    return std::nullopt;
  }
  for (const char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                         c == ':' || c == '_';
    if (!allowed) return std::nullopt;
  }
  return std::pair{std::string(host), static_cast<std::uint16_t>(*number)};
}

std::vector<std::string> ConsoleSettings::host_names() const {
  if (!hosts.empty()) return hosts;
  std::vector<std::string> names{listen_host};
  if (listen_host != "localhost") names.emplace_back("localhost");
  if (is_loopback_host(listen_host) && listen_host != "127.0.0.1") {
    names.emplace_back("127.0.0.1");
  }
  return names;
}

bool ConsoleSettings::answers_to(std::string_view host) const {
  // The list is rebuilt on each call; the server calls this for every request's Host and for every
  // POST's Origin.
  for (const std::string& name : host_names()) {
    if (ascii_iequals(name, host)) return true;
  }
  return false;
}

std::string ConsoleSettings::address_text() const {
  const bool v6 = listen_host.find(':') != std::string::npos;
  return std::string(tls() ? "https://" : "http://") + (v6 ? "[" : "") +
         listen_host + (v6 ? "]" : "") + ":" + std::to_string(listen_port) +
         "/";
}

Result<ConsoleSettings> read_console_settings(Environment& env) {
  ConsoleSettings settings;
  // The listen address is read first because the loopback check further down needs the final
  // listen_host.
  if (const auto listen = setting(env, "CONSOLE_LISTEN")) {
    const auto parsed = parse_listen_address(*listen);
    if (!parsed) {
      return invalid(
          "CONSOLE_LISTEN no es válido: se espera dirección:puerto, como "
          "127.0.0.1:8443 o [::1]:8443.");
    }
    settings.listen_host = parsed->first;
    settings.listen_port = parsed->second;
  }
  settings.tls_cert = setting(env, "CONSOLE_TLS_CERT");
  settings.tls_key = setting(env, "CONSOLE_TLS_KEY");
  if (settings.tls_cert && !settings.tls_key) {
    return invalid(
        "CONSOLE_TLS_CERT sin CONSOLE_TLS_KEY: indique el certificado y su "
        "clave, o ninguno de los dos.");
  }
  if (settings.tls_key && !settings.tls_cert) {
    return invalid(
        "CONSOLE_TLS_KEY sin CONSOLE_TLS_CERT: indique el certificado y su "
        "clave, o ninguno de los dos.");
  }
  // "localhost" passes as loopback by name alone, as do "::1" and any four-part 127.x.x.x address.
  if (!settings.tls() && !is_loopback_host(settings.listen_host)) {
    return invalid(
        "CONSOLE_LISTEN fuera del bucle local (" + settings.listen_host +
        ") sin TLS: indique CONSOLE_TLS_CERT y CONSOLE_TLS_KEY, o escuche en "
        "127.0.0.1 o [::1].");
  }
  // Defaults and bounds: 15 idle minutes up to 1440, 8 session hours up to 720, 7 silent days up
  // to 3650.
  const auto idle = bounded(env, "CONSOLE_SESSION_IDLE_MINUTES", 15, 24 * 60);
  if (!idle) return idle.error();
  settings.session_idle = std::chrono::minutes(*idle);
  const auto max = bounded(env, "CONSOLE_SESSION_MAX_HOURS", 8, 24 * 30);
  if (!max) return max.error();
  settings.session_max = std::chrono::hours(*max);
  const auto silent = bounded(env, "CONSOLE_SILENT_DAYS", 7, 3650);
  if (!silent) return silent.error();
  settings.silent_days = static_cast<unsigned>(*silent);
  auto hosts = read_hosts(env);
  if (!hosts) return hosts.error();
  settings.hosts = std::move(hosts).value();
  settings.db = read_db_location(env);
  return settings;
}

}  // namespace quilmor::console
