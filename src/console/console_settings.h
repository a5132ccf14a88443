// The console's settings, read from the environment (after its .env): where
// it listens, its certificate, how long a session lasts, and where the
// database is. The database account is never a setting: each user logs in
// with their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "storage_db/db_settings.h"

namespace quilmor::console {

inline constexpr std::uint16_t kDefaultListenPort = 8443;

struct ConsoleSettings {
  // CONSOLE_LISTEN: an address or name without brackets ("::1"), and a port.
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = kDefaultListenPort;
  // CONSOLE_TLS_CERT and CONSOLE_TLS_KEY: PEM paths, both or neither.
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  std::chrono::minutes session_idle{15};  // CONSOLE_SESSION_IDLE_MINUTES
  std::chrono::hours session_max{8};      // CONSOLE_SESSION_MAX_HOURS
  unsigned silent_days = 7;               // CONSOLE_SILENT_DAYS
  // CONSOLE_HOSTS: the names the console answers to (a request's Host, its
  // port left out, and the host of a form's Origin), without port or
  // brackets, compared without regard to ASCII case. A page of another
  // site whose name a DNS server points at this address (DNS rebinding)
  // sends its own name, which is not here. Empty: the default, the listen
  // address's host and "localhost", plus "127.0.0.1" when listening on
  // loopback.
  std::vector<std::string> hosts;
  // DB_HOST, DB_PORT, DB_NAME, DB_SSL_CA and the time limits; no account.
  DbSettings db;

  bool tls() const { return tls_cert.has_value(); }
  // `hosts`, or the default when it is empty.
  std::vector<std::string> host_names() const;
  // Whether `host` (no port, an IPv6 address without brackets) is one of
  // host_names().
  bool answers_to(std::string_view host) const;
  // "https://127.0.0.1:8443/", an IPv6 address in brackets.
  std::string address_text() const;
};

// A host of the loopback interface: 127.0.0.0/8, ::1 or "localhost".
bool is_loopback_host(std::string_view host);

// "host:port" or "[v6 address]:port" (the port required, 1..65535), or
// nothing when the text is not of that form.
std::optional<std::pair<std::string, std::uint16_t>> parse_listen_address(
    std::string_view text);

// The settings, or kInvalid with one Spanish line naming the setting at
// fault: a malformed value, a certificate without its key (or the reverse),
// or a listen address off the loopback interface without TLS. An empty
// value counts as absent.
Result<ConsoleSettings> read_console_settings(Environment& env);

}  // namespace quilmor::console
