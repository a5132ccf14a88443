#include "console/notifier.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <utility>

#include "console/random_token.h"

namespace quilmor::console {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kMostDoublings = 4;  // a pause of at most 16 intervals
constexpr std::chrono::seconds kLongestPause{3600};

// The first start of the notifier on a channel: alerts up to the newest
// that exists then are never sent on it. A second console (or a restart)
// keeps the mark the first one wrote.
constexpr std::string_view kMarkStart =
    "INSERT IGNORE INTO alertas_avisos_inicio (canal, desde_alerta_id)"
    " SELECT :canal, COALESCE(MAX(alerta_id), 0) FROM v_avisos_alertas";

// The channel's lock, held until the batch is recorded or given up.
constexpr std::string_view kLockChannel =
    "SELECT desde_alerta_id FROM alertas_avisos_inicio WHERE canal = :canal"
    " FOR UPDATE SKIP LOCKED";

constexpr std::string_view kUnsentAlerts =
    "SELECT a.alerta_id, a.equipo_id, a.equipo, a.tipo, a.severidad,"
    " a.titulo, DATE_FORMAT(CONVERT_TZ(a.creada, @@session.time_zone,"
    " '+00:00'), '%Y-%m-%dT%H:%i:%sZ')"
    " FROM v_avisos_alertas a"
    " WHERE a.alerta_id > :desde AND FIND_IN_SET(a.severidad, :severidades)"
    " AND NOT EXISTS (SELECT 1 FROM alertas_avisos s"
    " WHERE s.alerta_id = a.alerta_id AND s.canal = :canal)"
    " ORDER BY a.alerta_id LIMIT :limite";

constexpr std::string_view kRecordSent =
    "INSERT INTO alertas_avisos (alerta_id, canal, enviado_utc)"
    " VALUES (:alerta, :canal, UTC_TIMESTAMP())";

// "Wed, 16 Dec 2026 14:13:30 +0000".
std::string mail_date() {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                          "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  auto two = [](long value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
  };
  return std::string(kDays[weekday{day}.c_encoding()]) + ", " +
         two(static_cast<unsigned>(date.day())) + " " +
         kMonths[static_cast<unsigned>(date.month()) - 1] + " " +
         std::to_string(static_cast<int>(date.year())) + " " +
         two(time.hours().count()) + ":" + two(time.minutes().count()) + ":" +
         two(time.seconds().count()) + " +0000";
}

std::string severities_text(const std::vector<std::string>& severities) {
  std::string text;
  for (const std::string& severity : severities) {
    text += (text.empty() ? "" : ",") + severity;
  }
  return text;
}

Result<AlertNotice> notice_of(const DbRow& row) {
  AlertNotice notice;
  auto id = field_as_u64(row, 0, "alerta_id");
  if (!id) return id.error();
  auto machine = field_as_u64(row, 1, "equipo_id");
  if (!machine) return machine.error();
  notice.id = *id;
  notice.machine_id = *machine;
  notice.machine = row[2].value_or("");
  notice.type = row[3].value_or("");
  notice.severity = row[4].value_or("");
  notice.title = row[5].value_or("");
  notice.created_utc = row[6].value_or("");
  return notice;
}

}  // namespace

struct Notifier::Channel {
  std::string name;
  bool marked = false;  // the start mark is known to exist
  int failures = 0;
  SteadyTime due{};
};

Notifier::Notifier(NotifierSettings settings, DbSettings location,
                   Sockets& sockets, std::ostream& err, SendLimits limits)
    : settings_(std::move(settings)),
      db_(std::move(location)),
      sockets_(sockets),
      err_(err),
      limits_(limits) {
  db_.user = settings_.db_user;
  db_.password = settings_.db_password;
  if (settings_.smtp) {
    channels_.push_back(std::make_unique<Channel>());
    channels_.back()->name = kMailChannel;
  }
  if (settings_.webhook_url) {
    channels_.push_back(std::make_unique<Channel>());
    channels_.back()->name = kWebhookChannel;
  }
}

Notifier::~Notifier() { stop(); }

void Notifier::say(const std::string& line) {
  err_ << line + "\n" << std::flush;
}

void Notifier::start() {
  if (thread_.joinable()) return;
  std::string where;
  for (const auto& channel : channels_) {
    where += (where.empty() ? "" : " y ") +
             std::string(channel->name == kMailChannel ? "correo" : "webhook");
  }
  say("Avisos por " + where + " cada " +
      std::to_string(settings_.interval_seconds) + " s, severidades " +
      severities_text(settings_.severities) + ".");
  thread_ = std::thread([this] { loop(); });
}

void Notifier::stop() {
  {
    std::lock_guard lock(wake_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Notifier::loop() {
  const std::chrono::seconds interval(settings_.interval_seconds);
  while (!stopping_) {
    const SteadyTime now = std::chrono::steady_clock::now();
    for (const auto& channel : channels_) {
      if (stopping_) break;
      if (channel->due > now) continue;
      const ChannelPass done = [&] {
        std::lock_guard lock(pass_mutex_);
        return pass(*channel);
      }();
      if (done.failure) {
        ++channel->failures;
        const int doublings = std::min(channel->failures - 1, kMostDoublings);
        const auto pause =
            std::max(interval, std::min(interval * (1 << doublings),
                                        std::chrono::seconds(kLongestPause)));
        channel->due = std::chrono::steady_clock::now() + pause;
        say("[!] Avisos: no se envió por " + channel->name + " (" +
            done.failure->message + "); se reintenta en " +
            std::to_string(pause.count()) + " s.");
      } else {
        channel->failures = 0;
        channel->due = now + interval;
        if (done.sent > 0) {
          say("Avisos: " +
              (done.sent == 1
                   ? std::string("1 alerta enviada")
                   : std::to_string(done.sent) + " alertas enviadas") +
              " por " + channel->name + ".");
        }
      }
    }
    std::unique_lock lock(wake_mutex_);
    wake_.wait_for(lock, interval, [this] { return stopping_.load(); });
  }
}

std::vector<ChannelPass> Notifier::run_once() {
  std::lock_guard lock(pass_mutex_);
  std::vector<ChannelPass> passes;
  for (const auto& channel : channels_) passes.push_back(pass(*channel));
  return passes;
}

Result<DbConnection*> Notifier::connection() {
  if (!connection_) {
    auto opened = DbConnection::open(db_, sockets_);
    if (!opened) return opened.error();
    connection_ = std::move(opened).value();
  }
  return connection_.get();
}

Status Notifier::send(const Channel& channel,
                      const std::vector<AlertNotice>& alerts) {
  if (channel.name == kMailChannel) {
    const SmtpSettings& smtp = *settings_.smtp;
    MailEnvelope envelope{smtp.from, smtp.to, mail_date(),
                          random_hex_token(16) + "@quilmor-console"};
    SmtpRequest request{smtp.host,
                        smtp.port,
                        smtp.user,
                        smtp.password,
                        smtp.from,
                        smtp.to,
                        settings_.ca_file,
                        mail_message(alerts, settings_.public_url, envelope)};
    return send_mail(request, limits_, stopping_);
  }
  WebhookRequest request{*settings_.webhook_url, settings_.ca_file,
                         webhook_body(alerts, settings_.public_url)};
  return post_webhook(request, limits_, stopping_);
}

ChannelPass Notifier::pass(Channel& channel) {
  ChannelPass done;
  done.channel = channel.name;
  auto db = connection();
  if (!db) {
    done.failure =
        Error{db.error().kind, "la base de datos: " + db.error().message};
    return done;
  }
  DbConnection& sql = **db;
  // Any failure of the database drops the connection: the next pass logs
  // in again.
  auto database_failed = [&](const Error& error) {
    (void)sql.rollback();
    connection_.reset();
    done.failure = Error{error.kind, "la base de datos: " + error.message};
    return done;
  };
  const DbParams channel_param{{"canal", db_text(channel.name)}};
  if (!channel.marked) {
    if (Status marked = sql.execute(kMarkStart, channel_param); !marked) {
      return database_failed(marked.error());
    }
    channel.marked = true;
  }
  if (Status begun = sql.begin_transaction(); !begun) {
    return database_failed(begun.error());
  }
  auto lock = sql.first_row(kLockChannel, channel_param);
  if (!lock) return database_failed(lock.error());
  if (!lock->has_value()) {
    (void)sql.rollback();
    done.busy = true;
    return done;
  }
  auto since = field_as_u64(**lock, 0, "desde_alerta_id");
  if (!since) return database_failed(since.error());
  auto rows = sql.all_rows(
      kUnsentAlerts,
      {{"desde", db_unsigned(*since)},
       {"severidades", db_text(severities_text(settings_.severities))},
       {"canal", db_text(channel.name)},
       {"limite", db_unsigned(kNoticeBatchLimit)}});
  if (!rows) return database_failed(rows.error());
  std::vector<AlertNotice> alerts;
  for (const DbRow& row : *rows) {
    auto notice = notice_of(row);
    if (!notice) return database_failed(notice.error());
    alerts.push_back(std::move(notice).value());
  }
  if (alerts.empty()) {
    (void)sql.rollback();
    return done;
  }
  if (Status sent = send(channel, alerts); !sent) {
    (void)sql.rollback();
    done.failure = sent.error();
    return done;
  }
  for (const AlertNotice& alert : alerts) {
    Status recorded = sql.execute(
        kRecordSent,
        {{"alerta", db_unsigned(alert.id)}, {"canal", db_text(channel.name)}});
    if (!recorded) return database_failed(recorded.error());
  }
  if (Status committed = sql.commit(); !committed) {
    return database_failed(committed.error());
  }
  done.sent = alerts.size();
  return done;
}

}  // namespace quilmor::console
