/*
 * Builds the two outgoing forms of a batch of alerts: a complete mail message and a JSON webhook
 * body. mail_message assembles the headers from the envelope and the alert count, then passes
 * mail_body's LF-separated text through quoted_printable, which splits it into lines and hands
 * each one to encode_line. Every alert text field and every envelope value goes through one_line
 * first, so no field can add a line of its own. machine_link is shared by both outputs.
 */
#include "console/alert_batch.h"

#include <nlohmann/json.hpp>

namespace quilmor::console {
namespace {

constexpr std::size_t kQuotedLineLimit = 76;

constexpr char kHex[] = "0123456789ABCDEF";

// One line of text (no line end) in quoted-printable, soft-broken.
void encode_line(std::string_view line, std::string& out) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    // Printable ASCII other than "=" stays as it is. A space or tab stays only when another byte
    // follows it, because a blank at the end of a line must be encoded (as =20 or =09).
    const bool literal =
        (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
    const std::size_t width = literal ? 1 : 3;
    // Room is kept for the "=" of a soft break.
    if (column + width > kQuotedLineLimit - 1) {
      // Example: at column 74, an escape of width 3 would reach 77, which is above 75. So the line
      // is soft-broken first, and the escape starts the next line at column 0.
      out += "=\r\n";
      column = 0;
    }
    if (literal) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      // The high nibble comes first, then the low one, in upper-case hex: byte 0xC3 becomes "=C3".
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
    column += width;
  }
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // Only C0 controls and DEL become spaces. Bytes from 0x80 up stay, so UTF-8 text survives and
    // the length never changes.
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return out;
}

std::string quoted_printable(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // The <= lets the text after the last LF count as a line. "a\n" gives "a" and then an empty
  // line, which yields "a\r\n". Empty text gives an empty result.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool more = end != std::string_view::npos;
    if (!more) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A CR before the LF is dropped, so CRLF input is not encoded as "=0D".
    if (line.ends_with('\r')) line.remove_suffix(1);
    encode_line(line, out);
    if (!more) break;
    out += "\r\n";
    start = end + 1;
  }
  return out;
}

std::string machine_link(std::string_view public_url,
                         std::uint64_t machine_id) {
  // No separator is added, so public_url must end with "/".
  return std::string(public_url) + "equipo?id=" + std::to_string(machine_id);
}

std::string mail_subject(std::size_t count) {
  return "Quilmor: " + std::to_string(count) +
         (count == 1 ? " alerta nueva" : " alertas nuevas");
}

std::string mail_body(const std::vector<AlertNotice>& alerts,
                      std::string_view public_url) {
  // The body opens with the subject as a sentence. Each alert field is flattened, so an alert can
  // add no lines of its own.
  std::string body = mail_subject(alerts.size()) + ".\n";
  for (const AlertNotice& alert : alerts) {
    body += "\n" + one_line(alert.machine) + " - " + one_line(alert.type) +
            " - " + one_line(alert.severity) + "\n  " + one_line(alert.title) +
            "\n  " + machine_link(public_url, alert.machine_id) + "\n";
  }
  body +=
      "\nCada alerta se atiende en la consola; este correo no lleva claves "
      "ni datos de los equipos más allá de lo que se ve aquí.\n";
  return body;
}

std::string mail_message(const std::vector<AlertNotice>& alerts,
                         std::string_view public_url,
                         const MailEnvelope& envelope) {
  std::string to;
  for (const std::string& address : envelope.to) {
    to += (to.empty() ? "" : ", ") + one_line(address);
  }
  std::string message;
  message += "Date: " + one_line(envelope.date) + "\r\n";
  message += "From: " + one_line(envelope.from) + "\r\n";
  message += "To: " + to + "\r\n";
  // The subject carries only the count, so no alert text reaches the headers.
  message += "Subject: " + mail_subject(alerts.size()) + "\r\n";
  message += "Message-ID: <" + one_line(envelope.message_id) + ">\r\n";
  message += "MIME-Version: 1.0\r\n";
  message += "Content-Type: text/plain; charset=utf-8\r\n";
  message += "Content-Transfer-Encoding: quoted-printable\r\n";
  message += "Auto-Submitted: auto-generated\r\n";
  // The empty line ends the headers; the body follows it.
  message += "\r\n";
  message += quoted_printable(mail_body(alerts, public_url));
  message += "\r\n";
  return message;
}

std::string webhook_body(const std::vector<AlertNotice>& alerts,
                         std::string_view public_url, std::string_view batch) {
  // The fields in the order receivers have always had them (by name), the
  // batch's id after them.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const AlertNotice& alert : alerts) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so the keys come out in the order they are set here.
    item["alerta_id"] = alert.id;
    item["creada_utc"] = alert.created_utc;
    item["enlace"] = machine_link(public_url, alert.machine_id);
    item["equipo"] = alert.machine;
    item["severidad"] = alert.severity;
    item["tipo"] = alert.type;
    item["titulo"] = alert.title;
    item["lote"] = std::string(batch);
    list.push_back(std::move(item));
  }
  // Writes compact output with no indentation and leaves non-ASCII as UTF-8. Invalid UTF-8 is
  // replaced with U+FFFD instead of raising the exception dump throws by default. An empty batch
  // gives "[]".
  return list.dump(-1, ' ', false,
                   nlohmann::ordered_json::error_handler_t::replace);
}

std::string batch_message_id(std::string_view batch) {
  // one_line keeps a control byte in the batch id from breaking the Message-ID header.
  return one_line(batch) + "@quilmor-console";
}

}  // namespace quilmor::console
