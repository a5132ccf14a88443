// Database settings gathered from the environment for one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quilmor {

inline constexpr std::uint16_t kDefaultDbPort = 44212;

struct DbSettings {
  std::string host;
  std::uint16_t port = kDefaultDbPort;
  std::string user;
  std::string password;  // secret: never printed or written
  std::string database;
  std::string custody_key;  // secret: never printed or written
  // DB_CUSTODY_PUBLIC_KEY: the path of the administrator's RSA public key
  // (PEM). When given, recovery keys are sealed on the PC to it and
  // custody_key is neither needed nor used.
  std::optional<std::string> custody_public_key;
  // DB_SSL_CA: a certificate authority file. When given, the connection
  // must use TLS and the server's certificate must be signed by it.
  std::optional<std::string> ssl_ca;
  // Whether the rows of one statement go to the server together, in one
  // round trip, where server and client library take it (bulk execution);
  // else each row is its own execution. Off only to compare the two.
  bool bulk_execution = true;
  // The limits of one login (for each host tried) and of one statement
  // (wait_limits' db_connect and db_read_write; seconds, at least 1): past
  // them the call fails and the run takes the offline path, however the
  // server answers or stops answering.
  unsigned connect_timeout_seconds = 30;
  unsigned read_write_timeout_seconds = 60;
  // The bound of all the logins of one database stage (wait_limits'
  // db_stage): the rounds over the host list, each login in them and the
  // pauses between them end within it.
  unsigned stage_limit_seconds = 120;
};

// Decimal 0..65535 with at most one leading "+"; anything else is absent.
std::optional<std::uint16_t> parse_db_port(std::string_view text);

// Where the database is and how long to wait for it: DB_HOST, DB_PORT,
// DB_NAME, DB_SSL_CA and the time limits, read as read_db_settings reads
// them. The account, the password and the custody settings are left empty:
// a program whose users bring their own account (the console) reads only
// these.
DbSettings read_db_location(Environment& env);

// The DB_SSL_CA file checked before the database client is given its path:
// a regular file, no link, no pipe or device (read through
// FileSystem::read_settings_file), at most kSettingsFileBytes, holding a
// PEM certificate. The client opens the path again itself, so this is the
// state of the file a moment before; the message names the file and the
// reason. Success without DB_SSL_CA.
Status check_ssl_ca(FileSystem& fs, const DbSettings& settings);

// The settings, or kNotFound whose message names every missing required
// setting ("falta DB_PASSWORD", "faltan DB_PASSWORD y DB_CUSTODY_KEY").
// DB_CUSTODY_KEY is required only without DB_CUSTODY_PUBLIC_KEY.
Result<DbSettings> read_db_settings(Environment& env);

}  // namespace quilmor
