// The notifier's settings: one file of KEY=VALUE lines (the .env syntax)
// that only the console's service account may read, because it holds the
// only secrets the console keeps (the notifier's database password and the
// mail password). Nothing of it comes from the environment, and no value of
// it is ever written to a log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quilmor::console {

// The file's name in the console's folder when CONSOLE_AVISOS_FILE is not
// set.
inline constexpr std::string_view kNotifierFileName = "avisos.env";

struct SmtpSettings {
  std::string host;  // CONSOLE_AVISOS_SMTP_HOST
  std::uint16_t port = 587;
  std::string user;      // empty: no AUTH
  std::string password;  // secret
  std::string from;
  std::vector<std::string> to;  // CONSOLE_AVISOS_SMTP_TO, comma-separated
};

struct NotifierSettings {
  bool enabled = false;                                    // CONSOLE_AVISOS
  std::vector<std::string> severities{"CRITICA", "ALTA"};  // _SEVERITIES
  unsigned interval_seconds = 300;  // CONSOLE_AVISOS_INTERVAL_SECONDS
  // The limits of one send: reaching the server (CONSOLE_AVISOS_CONNECT_
  // SECONDS) and the whole transfer up to its answer (CONSOLE_AVISOS_
  // TRANSFER_SECONDS).
  unsigned connect_seconds = 10;
  unsigned transfer_seconds = 60;
  // CONSOLE_AVISOS_PUBLIC_URL: the console as its users reach it, ending in
  // "/"; the links of the messages start with it.
  std::string public_url;
  std::optional<SmtpSettings> smtp;        // when _SMTP_HOST is set
  std::optional<std::string> webhook_url;  // CONSOLE_AVISOS_WEBHOOK_URL
  // CONSOLE_AVISOS_CA: the authority the mail server's STARTTLS certificate
  // and the webhook's must chain to; absent: the system's.
  std::optional<std::string> ca_file;
  std::string db_user;      // CONSOLE_AVISOS_DB_USER
  std::string db_password;  // CONSOLE_AVISOS_DB_PASSWORD, secret
};

// The settings of a file's text; kInvalid with one Spanish line naming the
// setting at fault. Off (CONSOLE_AVISOS absent or "off") needs nothing
// else; on needs the public address, the database account and at least one
// of the mail server and the webhook.
Result<NotifierSettings> parse_notifier_settings(std::string_view text);

// Reads the file at `path`: absent, the notifier is off. A file that the
// group or others may read (or write) is refused unread with kAccessDenied,
// as is one that is not a regular file.
Result<NotifierSettings> read_notifier_file(const std::string& path);

}  // namespace quilmor::console
