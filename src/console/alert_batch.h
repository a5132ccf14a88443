// What the notifier sends of a batch of new alerts: one mail and one
// webhook body. The machine names and the alert titles come from the PCs:
// they are data, so none of them goes into a mail header and every control
// character of them is replaced before they go anywhere. No key or payload
// is part of an alert as the notifier reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quilmor::console {

struct AlertNotice {
  std::uint64_t id = 0;
  std::uint64_t machine_id = 0;
  std::string machine;      // the host name
  std::string type;         // tipo_alerta
  std::string severity;     // severidad
  std::string title;        // titulo
  std::string created_utc;  // "2025-03-14T09:26:53Z"
};

struct MailEnvelope {
  std::string from;
  std::vector<std::string> to;
  std::string date;        // RFC 5322 date of the message
  std::string message_id;  // without the angle brackets
};

// The text without CR, LF or any other control character (each becomes a
// space): what may go into a header or onto one line.
std::string one_line(std::string_view text);

// The UTF-8 text in quoted-printable (RFC 2045): lines of at most 76
// characters, CRLF line ends, "=" and bytes outside printable ASCII
// encoded, a space or tab before a line end encoded.
std::string quoted_printable(std::string_view text);

// "https://consola/equipo?id=12".
std::string machine_link(std::string_view public_url, std::uint64_t machine_id);

// "Quilmor: 3 alertas nuevas" ("1 alerta nueva").
std::string mail_subject(std::size_t count);

// The body in plain text, one paragraph per alert: machine, type,
// severity, title and the link to the machine's page.
std::string mail_body(const std::vector<AlertNotice>& alerts,
                      std::string_view public_url);

// The whole message (headers and the body in quoted-printable UTF-8), CRLF
// line ends, as the SMTP DATA command carries it.
std::string mail_message(const std::vector<AlertNotice>& alerts,
                         std::string_view public_url,
                         const MailEnvelope& envelope);

// The webhook's body: a JSON array of {alerta_id, creada_utc, enlace,
// equipo, severidad, tipo, titulo, lote} in that order, `lote` the batch's
// id (the same in every element and in the Idempotency-Key header); bytes
// that are not UTF-8 become U+FFFD.
std::string webhook_body(const std::vector<AlertNotice>& alerts,
                         std::string_view public_url, std::string_view batch);

// The id of a mail of the batch: "<batch>@quilmor-console", the same for
// every try of that batch, so a receiver may drop a repeat.
std::string batch_message_id(std::string_view batch);

}  // namespace quilmor::console
