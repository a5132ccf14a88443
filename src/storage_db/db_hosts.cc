/*
 * Turns a DB_HOST text into the host and port pairs to try, and back into text for messages.
 * db_endpoints splits on commas, trims each entry with without_spaces and hands it to parse_entry,
 * which separates a bracketed or single-colon host from its port. is_host_and_port decides whether
 * comma-free text is split at all.
 */
#include "storage_db/db_hosts.h"

#include "storage_db/db_settings.h"

namespace quilmor {
namespace {

std::string_view without_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Callers pass only non-empty entries, since front() is read at once. "[::1]:3307" gives "::1" and
// 3307. "fe80::1" has two colons and no brackets, so it stays whole on default_port. "db:x" gives
// "db" on default_port, since "x" is no port.
DbEndpoint parse_entry(std::string_view entry, std::uint16_t default_port) {
  std::string_view host = entry;
  std::string_view port;
  // A "[" without a closing "]" leaves the whole entry as the host.
  if (entry.front() == '[') {
    const auto close = entry.find(']');
    if (close != std::string_view::npos) {
      host = entry.substr(1, close - 1);
      const std::string_view rest = entry.substr(close + 1);
      if (!rest.empty() && rest.front() == ':') port = rest.substr(1);
    }
  } else if (const auto colon = entry.find(':');
             colon != std::string_view::npos &&
             entry.find(':', colon + 1) == std::string_view::npos) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
  return {std::string(host), parse_db_port(port).value_or(default_port)};
}

// "name:port" with exactly one colon and a port after it. No host name
// holds a colon, and an IPv6 address holds two or more.
bool is_host_and_port(std::string_view text) {
  const auto colon = text.find(':');
  return colon != std::string_view::npos && colon > 0 &&
         text.find(':', colon + 1) == std::string_view::npos &&
         parse_db_port(text.substr(colon + 1)).has_value();
}

}  // namespace

std::vector<DbEndpoint> db_endpoints(std::string_view host_text,
                                     std::uint16_t default_port) {
  if (host_text.find(',') == std::string_view::npos) {
    const std::string_view entry = without_spaces(host_text);
    if (is_host_and_port(entry)) return {parse_entry(entry, default_port)};
    // The text is left untrimmed, so anything that is not host:port reaches the caller exactly as
    // given.
    return {{std::string(host_text), default_port}};
  }
  std::vector<DbEndpoint> endpoints;
  std::string_view rest = host_text;
  while (true) {
    const auto comma = rest.find(',');
    // With no comma left, substr(0, npos) takes the last entry whole.
    const std::string_view entry = without_spaces(rest.substr(0, comma));
    if (!entry.empty()) endpoints.push_back(parse_entry(entry, default_port));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // For example, " , ," yields no entry, so the whole text stands as one host.
  if (endpoints.empty()) return {{std::string(host_text), default_port}};
  return endpoints;
}

std::string endpoint_text(const DbEndpoint& endpoint) {
  // Only an IPv6 host holds a colon, so "::1" on 3306 becomes "[::1]:3306".
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" +
         std::to_string(endpoint.port);
}

}  // namespace quilmor
