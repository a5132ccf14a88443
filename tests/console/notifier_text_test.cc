// The notifier's settings file and the texts it sends, without a server:
// which settings are refused and why, the file's mode rule, and a PC's
// text that tries to add a mail header.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "console/alert_batch.h"
#include "console/notifier_settings.h"
#include "support/temp_dir.h"

namespace quilmor::console {
namespace {

// The smallest settings text the tests accept with notices switched on: the switch, a public URL,
// a webhook destination and a database account. Other tests append lines to it, and because a
// later line wins, an appended line overrides the one here.
constexpr const char* kMinimal =
    "CONSOLE_AVISOS=on\n"
    "CONSOLE_AVISOS_PUBLIC_URL=https://consola.ejemplo.org\n"
    "CONSOLE_AVISOS_WEBHOOK_URL=https://hooks.ejemplo.org/x\n"
    "CONSOLE_AVISOS_DB_USER=avisos\n"
    "CONSOLE_AVISOS_DB_PASSWORD=secreto\n";

// Empty text parses without error into disabled settings. kMinimal alone yields the defaults:
// severities CRITICA and ALTA, a 300-second interval, 10 seconds to connect and 60 to transfer.
// Explicit values of 2 and 3 then replace the two time limits.
TEST(NotifierSettings, OffByDefaultAndTheDefaultsWhenOn) {
  auto off = parse_notifier_settings("");
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->enabled);
  auto on = parse_notifier_settings(kMinimal);
  ASSERT_TRUE(on.ok()) << on.error().message;
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(on->severities, (std::vector<std::string>{"CRITICA", "ALTA"}));
  EXPECT_EQ(on->interval_seconds, 300u);
  EXPECT_EQ(on->connect_seconds, 10u);
  EXPECT_EQ(on->transfer_seconds, 60u);
  auto short_limits =
      parse_notifier_settings(std::string(kMinimal) +
                              "CONSOLE_AVISOS_CONNECT_SECONDS=2\n"
                              "CONSOLE_AVISOS_TRANSFER_SECONDS=3\n");
  ASSERT_TRUE(short_limits.ok()) << short_limits.error().message;
  EXPECT_EQ(short_limits->connect_seconds, 2u);
  EXPECT_EQ(short_limits->transfer_seconds, 3u);
  // The public URL is given without a trailing slash and comes back with one appended.
  EXPECT_EQ(on->public_url, "https://consola.ejemplo.org/");
  // kMinimal sets no SMTP host, so smtp stays empty and the webhook is the only destination.
  EXPECT_FALSE(on->smtp.has_value());
}

TEST(NotifierSettings, EachSettingAtFaultIsNamed) {
  struct Case {
    const char* extra;  // appended to the minimal file: the later line wins
    const char* named;  // the setting the message starts with
  };
  // Each case adds exactly one fault to kMinimal. Emptying both the webhook and the SMTP host
  // leaves notices on with no destination, and emptying the password leaves no account. An SMTP
  // host and recipient without a sender names the FROM setting. Port 70000 is above 65535.
  const Case cases[] = {
      {"CONSOLE_AVISOS=si\n", "CONSOLE_AVISOS no es válido"},
      {"CONSOLE_AVISOS_SEVERITIES=CRITICA,URGENTE\n",
       "CONSOLE_AVISOS_SEVERITIES no es válido"},
      {"CONSOLE_AVISOS_INTERVAL_SECONDS=0\n",
       "CONSOLE_AVISOS_INTERVAL_SECONDS no es válido"},
      {"CONSOLE_AVISOS_CONNECT_SECONDS=0\n",
       "CONSOLE_AVISOS_CONNECT_SECONDS no es válido"},
      {"CONSOLE_AVISOS_TRANSFER_SECONDS=3601\n",
       "CONSOLE_AVISOS_TRANSFER_SECONDS no es válido"},
      {"CONSOLE_AVISOS_PUBLIC_URL=consola.ejemplo.org\n",
       "CONSOLE_AVISOS_PUBLIC_URL no es válido"},
      // Plain HTTP only to the loopback interface; no credentials in it.
      {"CONSOLE_AVISOS_WEBHOOK_URL=http://hooks.ejemplo.org/x\n",
       "CONSOLE_AVISOS_WEBHOOK_URL no es válido"},
      {"CONSOLE_AVISOS_WEBHOOK_URL=https://u:p@hooks.ejemplo.org/x\n",
       "CONSOLE_AVISOS_WEBHOOK_URL no es válido"},
      {"CONSOLE_AVISOS_WEBHOOK_URL=\nCONSOLE_AVISOS_SMTP_HOST=\n",
       "CONSOLE_AVISOS=on sin destino"},
      {"CONSOLE_AVISOS_DB_PASSWORD=\n", "CONSOLE_AVISOS=on sin cuenta"},
      {"CONSOLE_AVISOS_SMTP_HOST=mail.ejemplo.org\n"
       "CONSOLE_AVISOS_SMTP_TO=ana@ejemplo.org\n",
       "CONSOLE_AVISOS_SMTP_FROM no es válido"},
      // An address that would add a recipient or a header.
      {"CONSOLE_AVISOS_SMTP_HOST=mail.ejemplo.org\n"
       "CONSOLE_AVISOS_SMTP_FROM=avisos@ejemplo.org\n"
       "CONSOLE_AVISOS_SMTP_TO=ana@ejemplo.org>,<otro@fuera.org\n",
       "CONSOLE_AVISOS_SMTP_TO no es válido"},
      {"CONSOLE_AVISOS_SMTP_HOST=mail.ejemplo.org\n"
       "CONSOLE_AVISOS_SMTP_FROM=avisos@ejemplo.org\n"
       "CONSOLE_AVISOS_SMTP_TO=ana@ejemplo.org\n"
       "CONSOLE_AVISOS_SMTP_PORT=70000\n",
       "CONSOLE_AVISOS_SMTP_PORT no es válido"},
  };
  for (const Case& c : cases) {
    auto read = parse_notifier_settings(std::string(kMinimal) + c.extra);
    ASSERT_FALSE(read.ok()) << c.extra;
    EXPECT_EQ(read.error().kind, ErrorKind::kInvalid);
    // rfind with start position 0 can only match at index 0, so a result of 0 means the message
    // begins with the named setting. A mismatch gives npos and fails the check.
    EXPECT_EQ(read.error().message.rfind(c.named, 0), 0u)
        << c.extra << read.error().message;
    // No refusal may echo kMinimal's database password, even when the fault is in another setting.
    EXPECT_EQ(read.error().message.find("secreto"), std::string::npos);
  }
  // Plain http is accepted for the IPv6 loopback address [::1] with a port, unlike the http host
  // refused above. The comma-and-space recipient list is split into two trimmed addresses.
  auto loopback = parse_notifier_settings(
      std::string(kMinimal) +
      "CONSOLE_AVISOS_WEBHOOK_URL=http://[::1]:8080/x\n"
      "CONSOLE_AVISOS_SMTP_HOST=mail.ejemplo.org\n"
      "CONSOLE_AVISOS_SMTP_FROM=avisos@ejemplo.org\n"
      "CONSOLE_AVISOS_SMTP_TO=ana@ejemplo.org, luis@ejemplo.org\n");
  ASSERT_TRUE(loopback.ok()) << loopback.error().message;
  // No CONSOLE_AVISOS_SMTP_PORT is given, so the port falls back to 587.
  EXPECT_EQ(loopback->smtp->port, 587);
  EXPECT_EQ(loopback->smtp->to,
            (std::vector<std::string>{"ana@ejemplo.org", "luis@ejemplo.org"}));
}

TEST(NotifierSettings, AFileOthersMayReadIsRefusedUnread) {
  namespace fs = std::filesystem;
  testing::TempDir folder;
  const std::string path = folder.str() + "/avisos.env";
  // A missing file is not an error. It reads as disabled settings, the same result as empty text.
  auto absent = read_notifier_file(path);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->enabled);
  folder.write("avisos.env", kMinimal);
  // Each extra bit on top of 0600 is refused with kAccessDenied and the same message: group read,
  // others read, and also group write.
  for (const fs::perms extra : {fs::perms::group_read, fs::perms::others_read,
                                fs::perms::group_write}) {
    fs::permissions(path,
                    fs::perms::owner_read | fs::perms::owner_write | extra);
    auto refused = read_notifier_file(path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::kAccessDenied);
    EXPECT_EQ(refused.error().message,
              "El archivo de avisos " + path +
                  " lo pueden leer otros usuarios (chmod 600): los avisos no "
                  "se envían.");
  }
  // Once the same file is back at 0600 it is read and its password parsed, so the earlier refusals
  // came from the mode alone.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  auto read = read_notifier_file(path);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_TRUE(read->enabled);
  EXPECT_EQ(read->db_password, "secreto");
}

TEST(AlertBatch, QuotedPrintableKeepsLinesShortAndEncodesWhatItMust) {
  // Worked example: '=' becomes =3D, and the two UTF-8 bytes of ñ become =C3=B1. Each bare \n
  // becomes \r\n. The space before a line end becomes =20 so it survives transport, while a space
  // inside a line stays as it is.
  EXPECT_EQ(quoted_printable("a=b ñ\nfin \n"), "a=3Db =C3=B1\r\nfin=20\r\n");
  // The input is 200 characters with no line break, so every break in the output is a soft one.
  // The loop measures each CR LF-delimited line, including its trailing '=', against the limit of
  // 76.
  const std::string encoded = quoted_printable(std::string(200, 'x'));
  std::size_t start = 0;
  while (start < encoded.size()) {
    std::size_t end = encoded.find("\r\n", start);
    if (end == std::string::npos) end = encoded.size();
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
  // The first soft break is at index 75: 75 x's plus the '=' make a 76-character line. 200 x's
  // therefore split 75, 75 and 50.
  EXPECT_EQ(encoded.find("=\r\n"), 75u);
}

// The machine name carries CR LF, the title carries LF, and the sender address passed to
// mail_message carries CR LF. Each is followed by header-like text.
TEST(AlertBatch, APcsTextNeverBecomesAHeader) {
  AlertNotice alert{7,
                    3,
                    "PC\r\nBcc: fuera@ejemplo.org",
                    "BITLOCKER_DESACTIVADO",
                    "CRITICA",
                    "Título\nSubject: falso",
                    "2026-01-02T03:04:05Z"};
  const std::string message = mail_message({alert}, "https://consola/",
                                           {"avisos@ejemplo.org\r\nBcc: x@y.z",
                                            {"ana@ejemplo.org"},
                                            "Fri, 02 Jan 2026 03:04:05 +0000",
                                            "id@quilmor"});
  // The headers are everything before the first blank line, the CR LF CR LF that starts the body.
  const std::string headers = message.substr(0, message.find("\r\n\r\n"));
  // The CR LF in From turned into two spaces, so "Bcc:" stays inside the From value. The Subject
  // is only a count of alerts, so neither the machine name nor the title reaches it.
  EXPECT_EQ(headers,
            "Date: Fri, 02 Jan 2026 03:04:05 +0000\r\n"
            "From: avisos@ejemplo.org  Bcc: x@y.z\r\n"
            "To: ana@ejemplo.org\r\n"
            "Subject: Quilmor: 1 alerta nueva\r\n"
            "Message-ID: <id@quilmor>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "Auto-Submitted: auto-generated");
  // In the body, each text stays on its line.
  const std::string body = mail_body({alert}, "https://consola/");
  // The machine name's CR LF becomes two spaces and the title's LF one space. Each alert takes
  // three lines: name - type - severity, then the indented title, then the public URL with
  // equipo?id= and the second AlertNotice field, 3.
  EXPECT_NE(body.find("PC  Bcc: fuera@ejemplo.org - BITLOCKER_DESACTIVADO - "
                      "CRITICA\n  Título Subject: falso\n  "
                      "https://consola/equipo?id=3\n"),
            std::string::npos)
      << body;
}

TEST(AlertBatch, TheWebhookBodyHoldsEveryFieldAndReplacesBrokenUtf8) {
  // "PC\xff" is not valid UTF-8. The title holds a quote and angle brackets that JSON must escape
  // or keep.
  AlertNotice alert{
      7, 3, "PC\xff", "TIPO", "ALTA", "t\"<>", "2026-01-02T03:04:05Z"};
  const std::string text =
      webhook_body({alert, alert}, "https://consola/", "0123abcd");
  // The webhook body is an array with one object per alert, so two identical alerts give two equal
  // objects, each carrying the batch id as lote.
  const auto body = nlohmann::json::parse(text);
  const auto one = nlohmann::json::parse(R"({"alerta_id": 7,
      "equipo": "PC\ufffd", "tipo": "TIPO", "severidad": "ALTA",
      "titulo": "t\"<>", "enlace": "https://consola/equipo?id=3",
      "creada_utc": "2026-01-02T03:04:05Z", "lote": "0123abcd"})");
  EXPECT_EQ(body, nlohmann::json::array({one, one}));
  // The fields receivers had keep their order; the batch's id comes last.
  EXPECT_EQ(text.substr(0, text.find('}') + 1),
            "[{\"alerta_id\":7,\"creada_utc\":\"2026-01-02T03:04:05Z\","
            "\"enlace\":\"https://consola/equipo?id=3\",\"equipo\":"
            "\"PC\xef\xbf\xbd\",\"severidad\":\"ALTA\",\"tipo\":\"TIPO\","
            "\"titulo\":\"t\\\"<>\",\"lote\":\"0123abcd\"}");
}

}  // namespace
}  // namespace quilmor::console
