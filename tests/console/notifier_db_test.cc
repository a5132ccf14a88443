// The notifier against the real server and two loopback sinks (an SMTP
// server that requires STARTTLS and AUTH, an HTTP server for the webhook):
// each new alert of the chosen severities arrives once on each channel, a
// sink that is down delays the alerts and loses none (its failure recorded
// and shown on the alerts page), a mail server that takes the message and
// answers late gets the batch three times under one Message-ID and then the
// batch is given up and shown, a webhook that answers a byte a second does
// not hold the mail back, two notifiers on one database send each alert
// once, the quilmor_avisos role reads and records nothing beyond its own,
// and the console as a process refuses a settings file others may read and
// writes no secret to its output.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/html.h"
#include "console/notifier.h"
#include "console/notifier_settings.h"
#include "console/page_handlers.h"
#include "support/console_support.h"
#include "support/loopback_listener.h"
#include "support/mariadb_fleet.h"
#include "support/mariadb_login.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_sample_desktop.h"
#include "support/mariadb_server.h"
#include "support/notice_sinks.h"
#include "support/temp_dir.h"

namespace quilmor::console {
namespace {

using testing::AdminSql;
using testing::Login;
using testing::NoticeSinks;
using testing::TempDir;
using testing::TestDatabase;

constexpr unsigned kTableDenied = 1142;
constexpr const char* kPublicUrl = "https://consola.ejemplo.org/";

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The alert ids a sink received, each as often as it came.
std::multiset<std::uint64_t> mailed_ids(const NoticeSinks& sinks) {
  std::multiset<std::uint64_t> ids;
  for (const auto& mail : sinks.mails()) {
    const std::string body = mail.at("body").get<std::string>();
    // Each alert's paragraph ends with its link: ".../equipo?id=N" names
    // the machine, so the test titles carry the alert's id instead.
    std::size_t at = 0;
    while ((at = body.find("[alerta ", at)) != std::string::npos) {
      at += 8;
      ids.insert(std::stoull(body.substr(at)));
    }
  }
  return ids;
}

std::multiset<std::uint64_t> hooked_ids(const NoticeSinks& sinks) {
  std::multiset<std::uint64_t> ids;
  for (const auto& hook : sinks.hooks()) {
    for (const auto& alert : hook.at("body")) {
      ids.insert(alert.at("alerta_id").get<std::uint64_t>());
    }
  }
  return ids;
}

// A login of the notifier's role on the tests' server.
void create_notifier_account(const std::string& account,
                             const std::string& password) {
  AdminSql admin;
  admin.run("CREATE USER '" + account + "'@'127.0.0.1' IDENTIFIED BY '" +
            password + "'");
  admin.run("GRANT quilmor_avisos TO '" + account + "'@'127.0.0.1'");
  admin.run("SET DEFAULT ROLE quilmor_avisos FOR '" + account +
            "'@'127.0.0.1'");
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::load_fleet(db_, {3, 1, 2});
    account_ = "av_" + testing::random_hex(10);
    password_ = "dbpw" + testing::random_hex(20);
    create_notifier_account(account_, password_);
    machine_ = db_.sql().scalar("SELECT MIN(id) FROM equipos").value();
    hostname_ =
        db_.sql()
            .scalar("SELECT hostname FROM equipos WHERE id = " + machine_)
            .value();
  }
  void TearDown() override {
    AdminSql admin;
    admin.run("DROP USER IF EXISTS '" + account_ + "'@'127.0.0.1'");
  }

  // The settings file's text for the sinks, with `extra` lines after.
  std::string settings_text(const std::string& extra = "") const {
    return "CONSOLE_AVISOS=on\n"
           "CONSOLE_AVISOS_SEVERITIES=CRITICA,ALTA\n"
           "CONSOLE_AVISOS_INTERVAL_SECONDS=1\n"
           "CONSOLE_AVISOS_PUBLIC_URL=" +
           std::string(kPublicUrl) +
           "\n"
           "CONSOLE_AVISOS_SMTP_HOST=127.0.0.1\n"
           "CONSOLE_AVISOS_SMTP_PORT=" +
           std::to_string(sinks_.smtp_port()) +
           "\n"
           "CONSOLE_AVISOS_SMTP_USER=" +
           kSmtpUser +
           "\n"
           "CONSOLE_AVISOS_SMTP_PASSWORD=" +
           kSmtpPassword +
           "\n"
           "CONSOLE_AVISOS_SMTP_FROM=avisos@ejemplo.org\n"
           "CONSOLE_AVISOS_SMTP_TO=ana@ejemplo.org, soporte@ejemplo.org\n"
           "CONSOLE_AVISOS_WEBHOOK_URL=http://127.0.0.1:" +
           std::to_string(sinks_.http_port()) + "/gancho/" + kHookToken +
           "\n"
           "CONSOLE_AVISOS_CA=" +
           sinks_.ca_file() +
           "\n"
           "CONSOLE_AVISOS_DB_USER=" +
           account_ +
           "\n"
           "CONSOLE_AVISOS_DB_PASSWORD=" +
           password_ + "\n" + extra;
  }

  // `extra` settings lines win over the fixture's.
  std::unique_ptr<Notifier> notifier(std::ostream& err,
                                     const std::string& extra = "") {
    auto settings = parse_notifier_settings(
        settings_text("CONSOLE_AVISOS_CONNECT_SECONDS=5\n"
                      "CONSOLE_AVISOS_TRANSFER_SECONDS=30\n" +
                      extra));
    if (!settings) throw std::runtime_error(settings.error().message);
    return std::make_unique<Notifier>(std::move(settings).value(),
                                      db_.settings(), testing::host_sockets(),
                                      err);
  }

  // The channel's row of alertas_avisos_estado: lote, intentos,
  // fallos_seguidos, ultimo_fallo, ultimo_envio_utc ("NULL" for NULL).
  std::vector<std::string> state(std::string_view channel) {
    const auto rows = db_.sql().rows(
        "SELECT lote, intentos, fallos_seguidos, ultimo_fallo, "
        "ultimo_envio_utc FROM alertas_avisos_estado WHERE canal = '" +
        std::string(channel) + "'");
    if (rows.size() != 1) return {};
    std::vector<std::string> fields;
    for (const auto& field : rows[0]) fields.push_back(field.value_or("NULL"));
    return fields;
  }

  // The alerts page as an account of the reporting role sees it.
  std::string alerts_page_text() {
    auto reader = accounts_.connect(db_, "quilmor_informes");
    const RequestParams params;
    const PageRequest request{*reader, "cuenta", "token", "/alertas", params};
    const Reply reply = alerts_page(request);
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  }

  // Waits (up to a minute) until `done` holds.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  // A new alert of the machine; its title names its id from its first
  // commit on.
  std::uint64_t raise(const std::string& severity,
                      const std::string& title = "") {
    db_.sql().run(
        "START TRANSACTION; INSERT INTO alertas_infraestructura (equipo_id, "
        "tipo_alerta, severidad, titulo, descripcion) VALUES (" +
        machine_ + ", 'BITLOCKER_DESACTIVADO', '" + severity + "', '" + title +
        "', 'descripción'); UPDATE alertas_infraestructura SET titulo = "
        "CONCAT(titulo, ' [alerta ', id, ']') WHERE id = LAST_INSERT_ID(); "
        "COMMIT");
    return std::stoull(db_.sql().scalar("SELECT LAST_INSERT_ID()").value());
  }

  std::string sent_rows() {
    return db_.sql().scalar("SELECT COUNT(*) FROM alertas_avisos").value();
  }

  static constexpr const char* kSmtpUser = "buzon";
  static constexpr const char* kSmtpPassword = "smtppw-7c1e9a";
  static constexpr const char* kHookToken = "tok-3f9d2b";

  TestDatabase db_;
  TempDir sink_folder_;
  NoticeSinks sinks_{QUILMOR_NOTICE_SINKS, sink_folder_.str(), kSmtpUser,
                     kSmtpPassword};
  testing::RoleAccounts accounts_{"nr_"};
  std::string account_;
  std::string password_;
  std::string machine_;
  std::string hostname_;
};

// A mail's header of that name, or "".
std::string header_of(const nlohmann::json& mail, const std::string& name) {
  for (const auto& header : mail.at("headers")) {
    if (header[0].get<std::string>() == name) {
      return header[1].get<std::string>();
    }
  }
  return "";
}

TEST_F(Notifications, NewAlertsOfTheChosenSeveritiesArriveOnceOnEachChannel) {
  // Alerts from before the first start are never sent.
  const std::uint64_t old_one = raise("CRITICA");
  std::ostringstream err;
  auto job = notifier(err);
  for (const ChannelPass& pass : job->run_once()) {
    EXPECT_FALSE(pass.failure) << pass.channel << ": " << pass.failure->message;
    EXPECT_EQ(pass.sent, 0u) << pass.channel;
  }
  const std::uint64_t critical =
      raise("CRITICA", "Bcc: intruso@ejemplo.org\\r\\nSubject: falso");
  const std::uint64_t high = raise("ALTA", "ñandú €");
  raise("MEDIA");
  raise("BAJA");
  for (const ChannelPass& pass : job->run_once()) {
    EXPECT_FALSE(pass.failure) << pass.channel << ": " << pass.failure->message;
    EXPECT_EQ(pass.sent, 2u) << pass.channel;
  }
  for (const ChannelPass& pass : job->run_once()) EXPECT_EQ(pass.sent, 0u);

  const std::multiset<std::uint64_t> expected{critical, high};
  EXPECT_EQ(mailed_ids(sinks_), expected);
  EXPECT_EQ(hooked_ids(sinks_), expected);
  EXPECT_EQ(sent_rows(), "4");
  EXPECT_EQ(mailed_ids(sinks_).count(old_one), 0u);

  // One mail over STARTTLS, logged in, to both addresses; the PC's text in
  // the body only, on one line.
  const auto mails = sinks_.mails();
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_TRUE(mail.at("tls").get<bool>());
  EXPECT_TRUE(mail.at("authenticated").get<bool>());
  EXPECT_EQ(mail.at("mail_from"), "avisos@ejemplo.org");
  EXPECT_EQ(mail.at("rcpt_tos"),
            nlohmann::json({"ana@ejemplo.org", "soporte@ejemplo.org"}));
  std::map<std::string, std::string> headers;
  for (const auto& header : mail.at("headers")) {
    headers[header[0].get<std::string>()] = header[1].get<std::string>();
  }
  EXPECT_EQ(headers["Subject"], "Quilmor: 2 alertas nuevas");
  EXPECT_EQ(headers.count("Bcc"), 0u);
  EXPECT_EQ(headers["Content-Type"], "text/plain; charset=\"utf-8\"");
  const std::string body = mail.at("body").get<std::string>();
  EXPECT_NE(body.find(hostname_ + " - BITLOCKER_DESACTIVADO - CRITICA"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("Bcc: intruso@ejemplo.org  Subject: falso"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("ñandú €"), std::string::npos) << body;
  EXPECT_NE(body.find(std::string(kPublicUrl) + "equipo?id=" + machine_),
            std::string::npos)
      << body;

  // One POST of both alerts, every field.
  const auto hooks = sinks_.hooks();
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].at("path"), std::string("/gancho/") + kHookToken);
  EXPECT_EQ(hooks[0].at("content_type"), "application/json; charset=utf-8");
  const auto& first = hooks[0].at("body").at(0);
  EXPECT_EQ(first.at("alerta_id").get<std::uint64_t>(), critical);
  EXPECT_EQ(first.at("equipo"), hostname_);
  EXPECT_EQ(first.at("tipo"), "BITLOCKER_DESACTIVADO");
  EXPECT_EQ(first.at("severidad"), "CRITICA");
  EXPECT_EQ(first.at("enlace"),
            std::string(kPublicUrl) + "equipo?id=" + machine_);
  EXPECT_EQ(first.at("creada_utc").get<std::string>().size(), 20u);
  EXPECT_EQ(hooks[0].at("body").at(1).at("titulo"),
            "ñandú € [alerta " + std::to_string(high) + "]");
}

TEST_F(Notifications, ASinkDownDelaysTheAlertsAndLosesNone) {
  std::ostringstream err;
  auto job = notifier(err);
  (void)job->run_once();  // the start mark
  sinks_.stop();
  std::multiset<std::uint64_t> expected{raise("CRITICA"), raise("ALTA")};
  std::map<std::string, std::string> batches;
  for (const ChannelPass& pass : job->run_once()) {
    EXPECT_TRUE(pass.failure) << pass.channel;
    EXPECT_EQ(pass.sent, 0u);
    EXPECT_EQ(pass.tries, 0u) << pass.channel;
    batches[pass.channel] = pass.batch;
  }
  EXPECT_EQ(sent_rows(), "0");
  // Nothing left, so nothing counts as a try: the batch waits, its failure
  // recorded and on the alerts page.
  for (const std::string_view channel : {kMailChannel, kWebhookChannel}) {
    const auto row = state(channel);
    ASSERT_EQ(row.size(), 5u) << channel;
    EXPECT_EQ(row[0], batches[std::string(channel)]) << channel;
    EXPECT_EQ(row[0].size(), 32u) << channel;
    EXPECT_EQ(row[1], "0") << channel;
    EXPECT_EQ(row[2], "1") << channel;
    EXPECT_NE(row[3], "NULL") << channel;
    EXPECT_EQ(row[4], "NULL") << channel;
  }
  const std::string down_page = alerts_page_text();
  EXPECT_NE(down_page.find("id=\"avisos\""), std::string::npos) << down_page;
  EXPECT_NE(down_page.find(escape_html(state(kMailChannel)[3])),
            std::string::npos)
      << down_page;
  EXPECT_EQ(down_page.find("Lotes no enviados"), std::string::npos);
  // The job's own thread keeps trying while the sinks are down, and more
  // alerts arrive meanwhile.
  job->start();
  expected.insert(raise("CRITICA"));
  sinks_.start();
  // Every alert arrives once the sinks are back (the pause after a failure
  // is at most 16 intervals of one second here).
  for (int i = 0; i < 1200 && (mailed_ids(sinks_).size() < expected.size() ||
                               hooked_ids(sinks_).size() < expected.size());
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  job->stop();
  for (const ChannelPass& pass : job->run_once()) EXPECT_EQ(pass.sent, 0u);
  EXPECT_EQ(mailed_ids(sinks_), expected);
  EXPECT_EQ(hooked_ids(sinks_), expected);
  EXPECT_EQ(sent_rows(), "6");
  EXPECT_NE(err.str().find("[!] Avisos: no se envió por correo"),
            std::string::npos)
      << err.str();
  // The batch formed while the sinks were down went out under its id.
  ASSERT_FALSE(sinks_.mails().empty());
  EXPECT_EQ(header_of(sinks_.mails()[0], "Message-ID"),
            "<" + batches[std::string(kMailChannel)] + "@quilmor-console>");
  ASSERT_FALSE(sinks_.hooks().empty());
  EXPECT_EQ(sinks_.hooks()[0].at("idempotency_key"),
            batches[std::string(kWebhookChannel)]);
  for (const std::string_view channel : {kMailChannel, kWebhookChannel}) {
    const auto row = state(channel);
    ASSERT_EQ(row.size(), 5u) << channel;
    EXPECT_EQ(row[0], "NULL") << channel;
    EXPECT_EQ(row[2], "0") << channel;
    EXPECT_NE(row[4], "NULL") << channel;
  }
}

TEST_F(Notifications, AMailAnsweredLateGoesThreeTimesUnderOneIdThenIsGivenUp) {
  std::ostringstream err;
  // The server takes the message and answers past the transfer limit.
  auto job = notifier(err, "CONSOLE_AVISOS_TRANSFER_SECONDS=2\n");
  (void)job->run_once();  // the start mark
  sinks_.behave({{"mail_answer_delay", 6}});
  std::multiset<std::uint64_t> batch;
  for (int i = 0; i < 4; ++i) batch.insert(raise("CRITICA"));
  std::vector<ChannelPass> mail_passes;
  for (int i = 0; i < 4; ++i) {
    for (const ChannelPass& pass : job->run_once()) {
      if (pass.channel == kMailChannel) mail_passes.push_back(pass);
    }
  }
  ASSERT_EQ(mail_passes.size(), 4u);
  const std::string id = mail_passes[0].batch;
  ASSERT_EQ(id.size(), 32u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(mail_passes[i].failure) << i;
    EXPECT_EQ(mail_passes[i].batch, id) << i;
    EXPECT_EQ(mail_passes[i].tries, static_cast<unsigned>(i + 1)) << i;
    EXPECT_EQ(mail_passes[i].sent, 0u) << i;
  }
  EXPECT_EQ(mail_passes[2].given_up, 4u);
  // Given up: the fourth pass has nothing to send.
  EXPECT_FALSE(mail_passes[3].failure);
  EXPECT_EQ(mail_passes[3].sent + mail_passes[3].given_up, 0u);
  EXPECT_TRUE(mail_passes[3].batch.empty());

  // Three mails in all, one Message-ID, the same four alerts.
  const auto mails = sinks_.mails();
  ASSERT_EQ(mails.size(), 3u);
  for (const auto& mail : mails) {
    EXPECT_EQ(header_of(mail, "Message-ID"), "<" + id + "@quilmor-console>");
  }
  std::multiset<std::uint64_t> thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(batch.begin(), batch.end());
  EXPECT_EQ(mailed_ids(sinks_), thrice);
  // The webhook answered in time: its channel is not touched by the mail's.
  EXPECT_EQ(hooked_ids(sinks_), batch);

  // Recorded as given up, with the reason, in the database, the log and
  // on the alerts page.
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM alertas_avisos WHERE "
                             "canal = 'correo' AND fallo IS NOT NULL AND "
                             "lote = '" +
                             id + "'"),
            "4");
  const auto row = state(kMailChannel);
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(row[0], "NULL");
  EXPECT_EQ(row[1], "0");
  EXPECT_EQ(row[3].rfind("el correo: ", 0), 0u) << row[3];
  EXPECT_EQ(row[3], "el correo: sin respuesta dentro del límite de 2 s");
  EXPECT_EQ(db_.sql().scalar("SELECT DISTINCT fallo FROM alertas_avisos "
                             "WHERE lote = '" +
                             id + "'"),
            row[3]);
  EXPECT_NE(err.str().find("[X] Avisos: el lote " + id +
                           " (4 alertas) no se envía más por correo tras 3 "
                           "intentos sin aceptación: " +
                           row[3] + ".\n"),
            std::string::npos)
      << err.str();
  const std::string page = alerts_page_text();
  const std::size_t given_up = page.find("Lotes no enviados");
  ASSERT_NE(given_up, std::string::npos) << page;
  EXPECT_NE(page.find(id, given_up), std::string::npos) << page;
  EXPECT_NE(page.find(escape_html(row[3]), given_up), std::string::npos)
      << page;

  // A later alert goes out in a batch of its own once the server answers.
  sinks_.behave(nlohmann::json::object());
  const std::uint64_t later = raise("ALTA");
  for (const ChannelPass& pass : job->run_once()) {
    EXPECT_FALSE(pass.failure) << pass.channel;
    EXPECT_EQ(pass.sent, 1u) << pass.channel;
  }
  ASSERT_EQ(sinks_.mails().size(), 4u);
  EXPECT_NE(header_of(sinks_.mails()[3], "Message-ID"),
            "<" + id + "@quilmor-console>");
  EXPECT_EQ(mailed_ids(sinks_).count(later), 1u);
}

TEST_F(Notifications, AWebhookThatTricklesDoesNotHoldTheMailBack) {
  std::ostringstream err;
  auto job = notifier(err, "CONSOLE_AVISOS_TRANSFER_SECONDS=10\n");
  (void)job->run_once();  // the start mark
  // The webhook's answer, a byte a second, takes far longer than the
  // transfer limit: each try of it ends at the limit.
  sinks_.behave({{"hook_trickle", true}});
  job->start();
  const std::uint64_t first = raise("CRITICA");
  ASSERT_TRUE(eventually([&] { return mailed_ids(sinks_).count(first); }))
      << err.str();
  const std::uint64_t second = raise("CRITICA");
  ASSERT_TRUE(eventually([&] {
    return mailed_ids(sinks_).count(second) && !sinks_.hook_answers().empty();
  })) << err.str();
  job->stop();

  // Both mails went out while the webhook's first answer still trickled.
  const auto answers = sinks_.hook_answers();
  EXPECT_EQ(answers[0].at("event"), "abandoned");
  std::int64_t second_mail = -1;
  for (const auto& mail : sinks_.mails()) {
    if (mail.at("body").get<std::string>().find(
            "[alerta " + std::to_string(second) + "]") != std::string::npos) {
      second_mail = mail.at("seq").get<std::int64_t>();
    }
  }
  EXPECT_GT(second_mail, 0);
  EXPECT_LT(second_mail, answers[0].at("seq").get<std::int64_t>());

  // The mail's alerts are recorded as sent; the webhook's batch waits under
  // its id, its tries counted, nothing recorded as sent on it.
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM alertas_avisos WHERE "
                             "canal = 'correo' AND fallo IS NULL"),
            "2");
  EXPECT_EQ(db_.sql().scalar(
                "SELECT COUNT(*) FROM alertas_avisos WHERE canal = 'webhook'"),
            "0");
  const auto hooks = sinks_.hooks();
  ASSERT_FALSE(hooks.empty());
  const std::string key = hooks[0].at("idempotency_key").get<std::string>();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(hooks[0].at("body").at(0).at("lote"), key);
  EXPECT_EQ(hooks[0].at("body").at(0).at("alerta_id").get<std::uint64_t>(),
            first);
  const auto row = state(kWebhookChannel);
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(row[0], key);
  EXPECT_GE(std::stoi(row[1]), 1);
  EXPECT_LT(std::stoi(row[1]), 3);
  EXPECT_EQ(row[3].rfind("el webhook: ", 0), 0u) << row[3];
}

TEST_F(Notifications, TwoNotifiersOnOneDatabaseSendEachAlertOnce) {
  std::ostringstream err_a;
  std::ostringstream err_b;
  auto a = notifier(err_a);
  auto b = notifier(err_b);
  (void)a->run_once();
  (void)b->run_once();
  std::atomic<bool> done{false};
  auto keep_sending = [&done](Notifier& job) {
    while (!done) (void)job.run_once();
  };
  std::thread first(keep_sending, std::ref(*a));
  std::thread second(keep_sending, std::ref(*b));
  std::multiset<std::uint64_t> expected;
  for (int i = 0; i < 24; ++i) expected.insert(raise("CRITICA"));
  done = true;
  first.join();
  second.join();
  (void)a->run_once();
  (void)b->run_once();
  EXPECT_EQ(mailed_ids(sinks_), expected);
  EXPECT_EQ(hooked_ids(sinks_), expected);
  EXPECT_EQ(sent_rows(), "48");
}

TEST_F(Notifications, TheRoleReadsItsViewAndRecordsNothingElse) {
  const std::uint64_t alert = raise("CRITICA");
  Login login(account_, password_, db_.name());
  EXPECT_EQ(login.run("SELECT alerta_id, equipo, titulo FROM v_avisos_alertas"),
            0u)
      << login.error();
  EXPECT_EQ(login.run("INSERT INTO alertas_avisos (alerta_id, canal, "
                      "enviado_utc) VALUES (" +
                      std::to_string(alert) + ", 'correo', UTC_TIMESTAMP())"),
            0u)
      << login.error();
  // Its channels' state is its own to change.
  EXPECT_EQ(login.run("INSERT INTO alertas_avisos_estado (canal) VALUES "
                      "('correo')"),
            0u)
      << login.error();
  EXPECT_EQ(login.run("UPDATE alertas_avisos_estado SET intentos = 1"), 0u)
      << login.error();
  const std::vector<std::string> refused = {
      "SELECT * FROM alertas_infraestructura",
      "SELECT hostname FROM equipos",
      "SELECT * FROM seguridad_endpoint",
      "SELECT * FROM auditorias_snapshot",
      "SELECT * FROM v_alertas",
      "UPDATE alertas_infraestructura SET estado = 'RESUELTA'",
      "INSERT INTO alertas_infraestructura (equipo_id, tipo_alerta, "
      "severidad, titulo, descripcion) VALUES (1, 'X', 'ALTA', 'x', 'x')",
      "DELETE FROM alertas_avisos",
      "UPDATE alertas_avisos SET canal = 'webhook'",
      "UPDATE alertas_avisos_inicio SET desde_alerta_id = 0",
      "DELETE FROM alertas_avisos_inicio",
      "DELETE FROM alertas_avisos_estado",
  };
  for (const std::string& statement : refused) {
    EXPECT_EQ(login.run(statement), kTableDenied) << statement;
  }
  EXPECT_EQ(sent_rows(), "1");
}

// The agent's own alerts: the sample desktop stored by the built agent.
class SampleDesktopNotifications : public testing::SampleDesktopRun {
 protected:
  void SetUp() override {
    db_.sql().run(testing::db_script("views.sql"));
    db_.sql().run(testing::db_script("accounts.sql"));
    account_ = "av_" + testing::random_hex(10);
    password_ = testing::random_hex(24);
    create_notifier_account(account_, password_);
  }
  void TearDown() override {
    AdminSql admin;
    admin.run("DROP USER IF EXISTS '" + account_ + "'@'127.0.0.1'");
  }

  // A notifier as a console starts it: a restart is a new one.
  std::unique_ptr<Notifier> notifier() {
    NotifierSettings settings;
    settings.enabled = true;
    settings.public_url = kPublicUrl;
    settings.smtp =
        SmtpSettings{"127.0.0.1",   sinks_.smtp_port(),   "buzon",
                     "smtp-sample", "avisos@ejemplo.org", {"ana@ejemplo.org"}};
    settings.webhook_url =
        "http://127.0.0.1:" + std::to_string(sinks_.http_port()) + "/";
    settings.ca_file = sinks_.ca_file();
    settings.db_user = account_;
    settings.db_password = password_;
    return std::make_unique<Notifier>(std::move(settings), db_.settings(),
                                      testing::host_sockets(), err_);
  }

  // The ids of the alerts stored of the chosen severities.
  std::multiset<std::uint64_t> stored_ids() {
    std::multiset<std::uint64_t> ids;
    for (const auto& row :
         db_.sql().rows("SELECT id FROM alertas_infraestructura WHERE "
                        "severidad IN ('CRITICA', 'ALTA')")) {
      ids.insert(std::stoull(*row[0]));
    }
    return ids;
  }

  std::ostringstream err_;
  TempDir sink_folder_;
  NoticeSinks sinks_{QUILMOR_NOTICE_SINKS, sink_folder_.str(), "buzon",
                     "smtp-sample"};
  std::string account_;
  std::string password_;
};

TEST_F(SampleDesktopNotifications, ItsCriticalAndHighAlertsArriveOnce) {
  (void)notifier()->run_once();  // the first start, before any alert
  run();
  const std::multiset<std::uint64_t> first = stored_ids();
  ASSERT_FALSE(first.empty());
  for (const ChannelPass& pass : notifier()->run_once()) {
    EXPECT_FALSE(pass.failure) << pass.channel << ": " << pass.failure->message;
    EXPECT_EQ(pass.sent, first.size()) << pass.channel;
  }
  EXPECT_EQ(hooked_ids(sinks_), first);
  // A second run raises no pending alert again; whatever it does raise is
  // new, and a restarted notifier sends that and nothing it sent before.
  run();
  auto restarted = notifier();
  (void)restarted->run_once();
  (void)restarted->run_once();
  EXPECT_EQ(hooked_ids(sinks_), stored_ids());
  const auto mails = sinks_.mails();
  ASSERT_FALSE(mails.empty());
  // The first mail names each alert of the first run as the tables hold it
  // (the sink keeps the mail's CRLF line ends).
  for (const auto& row : db_.sql().rows(
           "SELECT CONCAT(e.hostname, ' - ', a.tipo_alerta, ' - ', "
           "a.severidad, '\\r\\n  ', a.titulo) FROM alertas_infraestructura a "
           "JOIN equipos e ON e.id = a.equipo_id WHERE a.id <= " +
           std::to_string(*first.rbegin()) +
           " AND a.severidad IN ('CRITICA', 'ALTA')")) {
    EXPECT_NE(mails[0].at("body").get<std::string>().find(*row[0]),
              std::string::npos)
        << *row[0] << "\n"
        << mails[0].at("body");
  }
}

// The console as a process with its settings file beside its .env.
class NotifierProcess : public Notifications {
 protected:
  void start_console(const std::string& settings, std::filesystem::perms mode) {
    folder_.write("avisos.env", settings);
    std::filesystem::permissions(folder_.path() / "avisos.env", mode);
    const DbSettings db = db_.settings();
    folder_.write(
        ".env",
        "CONSOLE_LISTEN=127.0.0.1:" + std::to_string(testing::closed_port()) +
            "\nDB_HOST=127.0.0.1\nDB_PORT=" + std::to_string(db.port) +
            "\nDB_NAME=" + db.database + "\n");
    console_ = std::make_unique<testing::ConsoleProcess>(
        QUILMOR_CONSOLE_PATH, std::map<std::string, std::string>{},
        folder_.str());
  }
  std::string output() {
    return read_text(folder_.str() + "/out.txt") +
           read_text(folder_.str() + "/err.txt") +
           read_text(folder_.str() + "/quilmor-console.log");
  }
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 1200; ++i) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  TempDir folder_;
  std::unique_ptr<testing::ConsoleProcess> console_;
};

TEST_F(NotifierProcess, ASettingsFileOthersMayReadIsRefused) {
  using std::filesystem::perms;
  start_console(settings_text(), perms::owner_read | perms::owner_write |
                                     perms::group_read | perms::others_read);
  ASSERT_TRUE(wait_for("Consola en")) << output();
  console_->signal(SIGTERM);
  EXPECT_EQ(console_->wait(), 0);
  const std::string err = read_text(folder_.str() + "/err.txt");
  EXPECT_NE(err.find("[!] El archivo de avisos " + folder_.str() +
                     "/avisos.env lo pueden leer otros usuarios (chmod 600): "
                     "los avisos no se envían.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Avisos por"), std::string::npos) << err;
  EXPECT_TRUE(sinks_.mails().empty());
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM alertas_avisos_inicio"),
            "0");
}

TEST_F(NotifierProcess, SendsWhileRunningStopsOnSigtermAndLogsNoSecret) {
  using std::filesystem::perms;
  // The mail server refuses this password: its failure is logged too.
  std::string settings = settings_text();
  const std::string good =
      std::string("CONSOLE_AVISOS_SMTP_PASSWORD=") + kSmtpPassword;
  const std::string wrong_password = "smtp-wrong-51d0c4";
  settings.replace(settings.find(good), good.size(),
                   "CONSOLE_AVISOS_SMTP_PASSWORD=" + wrong_password);
  start_console(settings, perms::owner_read | perms::owner_write);
  ASSERT_TRUE(wait_for("Avisos por correo y webhook cada 1 s")) << output();
  // The mark is written at the first pass: alerts after it are sent.
  for (int i = 0;
       i < 1200 &&
       db_.sql().scalar("SELECT COUNT(*) FROM alertas_avisos_inicio") != "2";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::uint64_t alert = raise("CRITICA");
  ASSERT_TRUE(wait_for("Avisos: 1 alerta enviada por webhook.")) << output();
  ASSERT_TRUE(wait_for("[!] Avisos: no se envió por correo")) << output();
  console_->signal(SIGTERM);
  EXPECT_EQ(console_->wait(), 0);
  EXPECT_EQ(hooked_ids(sinks_), std::multiset<std::uint64_t>{alert});
  EXPECT_TRUE(sinks_.mails().empty());
  const std::string all = output();
  for (const std::string& secret :
       {password_, wrong_password, std::string(kHookToken)}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
  }
}

}  // namespace
}  // namespace quilmor::console
