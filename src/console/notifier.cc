/*
 * Runs the notifier's channels: each channel's thread calls loop, which runs pass under the
 * channel's pass_mutex and then sleeps until the interval, or a growing pause after a failure,
 * ends or stop wakes it. pass opens or reuses the channel's own connection and writes the start
 * mark and state row once. Then, in one transaction, it locks the channel's row, reads any batch
 * in progress, selects the unsent alerts and hands them to send, which builds the mail or webhook
 * request. The outcome decides what is written in that same transaction, and any database error
 * rolls back and drops the connection so the next pass starts over.
 */
#include "console/notifier.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "common/text.h"
#include "console/random_token.h"

namespace quilmor::console {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// With an interval of 60 s, failures 1 to 5 give pauses of 60, 120, 240, 480 and 960 s; from the
// fifth on the doublings stay at 4.
constexpr int kMostDoublings = 4;  // a pause of at most 16 intervals
// The cap yields to the interval itself: loop takes the larger of the two, so an interval of 5000
// s still pauses 5000 s.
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

// IGNORE keeps an existing row, so a batch in progress survives a restart or a second console.
constexpr std::string_view kMarkState =
    "INSERT IGNORE INTO alertas_avisos_estado (canal) VALUES (:canal)";

// The batch in progress, if any: its id, its newest alert, its tries.
constexpr std::string_view kReadState =
    "SELECT lote, hasta_alerta_id, intentos FROM alertas_avisos_estado"
    " WHERE canal = :canal";

// The batch: the oldest unsent alerts, those up to :hasta for a batch
// tried before (the same alerts, less any sent or removed since).
constexpr std::string_view kUnsentAlerts =
    "SELECT a.alerta_id, a.equipo_id, a.equipo, a.tipo, a.severidad,"
    " a.titulo, DATE_FORMAT(CONVERT_TZ(a.creada, @@session.time_zone,"
    " '+00:00'), '%Y-%m-%dT%H:%i:%sZ')"
    " FROM v_avisos_alertas a"
    " WHERE a.alerta_id > :desde AND a.alerta_id <= :hasta"
    " AND FIND_IN_SET(a.severidad, :severidades)"
    " AND NOT EXISTS (SELECT 1 FROM alertas_avisos s"
    " WHERE s.alerta_id = a.alerta_id AND s.canal = :canal)"
    " ORDER BY a.alerta_id LIMIT :limite";

// fallo NULL: accepted; else the reason the batch was given up.
constexpr std::string_view kRecordAlert =
    "INSERT INTO alertas_avisos (alerta_id, canal, enviado_utc, lote, fallo)"
    " VALUES (:alerta, :canal, UTC_TIMESTAMP(), :lote, :fallo)";

// Acceptance clears the batch and both try counts.
constexpr std::string_view kBatchSent =
    "UPDATE alertas_avisos_estado SET lote = NULL, hasta_alerta_id = NULL,"
    " intentos = 0, fallos_seguidos = 0, ultimo_envio_utc = UTC_TIMESTAMP()"
    " WHERE canal = :canal";

// Clears the batch but leaves fallos_seguidos, since nothing was accepted.
constexpr std::string_view kBatchGone =
    "UPDATE alertas_avisos_estado SET lote = NULL, hasta_alerta_id = NULL,"
    " intentos = 0 WHERE canal = :canal";

// :lote NULL when the batch is given up.
constexpr std::string_view kBatchFailed =
    "UPDATE alertas_avisos_estado SET lote = :lote, hasta_alerta_id = :hasta,"
    " intentos = :intentos, fallos_seguidos = fallos_seguidos + 1,"
    " ultimo_fallo = :fallo, ultimo_fallo_utc = UTC_TIMESTAMP()"
    " WHERE canal = :canal";

// The reason as its column takes it: one line of at most 255 characters,
// and bytes that are not UTF-8 (a server's answer is outside input) as
// "?", so that the record of a failure never fails itself.
std::string recorded_reason(std::string_view text) {
  // After the replacement every byte is ASCII. The loop counts only bytes that start a character
  // (continuation bytes are 10xxxxxx) and cuts before the 256th, so a multibyte character is never
  // split. For example, 300 ASCII characters keep the first 255.
  std::string line = one_line(text);
  if (!is_valid_utf8(line)) {
    for (char& c : line) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  constexpr std::size_t kMostCharacters = 255;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++characters > kMostCharacters) return line.substr(0, i);
  }
  return line;
}

// A batch id as the notifier makes them: it goes into a mail header and an
// HTTP header, so a row changed by hand to anything else is not taken.
bool batch_id(const std::string& text) {
  // Only 32 lowercase hex characters pass; pass treats anything else as no batch and starts a new
  // one.
  return text.size() == 32 &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string alerts_text(std::size_t count) {
  return count == 1 ? std::string("1 alerta")
                    : std::to_string(count) + " alertas";
}

// "Wed, 16 Dec 2026 14:13:30 +0000".
std::string mail_date() {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                          "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};
  // UTC from the system clock, floored to whole seconds; the day and the time of day are split
  // from it.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  // Zero-pads to two digits: 7 gives "07", 14 gives "14".
  auto two = [](long value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
  };
  // c_encoding counts Sunday as 0, the order of kDays; month() runs from 1 to 12, hence the minus
  // one.
  return std::string(kDays[weekday{day}.c_encoding()]) + ", " +
         two(static_cast<unsigned>(date.day())) + " " +
         kMonths[static_cast<unsigned>(date.month()) - 1] + " " +
         std::to_string(static_cast<int>(date.year())) + " " +
         two(time.hours().count()) + ":" + two(time.minutes().count()) + ":" +
         two(time.seconds().count()) + " +0000";
}

// Joins with commas, the list form FIND_IN_SET takes; an empty list gives an empty string, which
// matches no severity.
std::string severities_text(const std::vector<std::string>& severities) {
  std::string text;
  for (const std::string& severity : severities) {
    text += (text.empty() ? "" : ",") + severity;
  }
  return text;
}

// Columns in kUnsentAlerts' order: both ids must parse as numbers, while a NULL text column
// becomes empty.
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

// Held through unique_ptr so its address stays fixed: start hands the thread a reference, and the
// mutex cannot move.
struct Notifier::Channel {
  std::string name;
  bool marked = false;  // the start mark and state row are known to exist
  // Consecutive failed passes, reset on success; only the channel's own thread touches it.
  int failures = 0;
  // Null before the first pass and after any database failure.
  std::unique_ptr<DbConnection> db;
  std::mutex pass_mutex;  // the thread's passes and run_once's
  std::thread thread;
};

// The account comes from the notifier's settings, not the location; only configured channels get
// an entry, mail first.
Notifier::Notifier(NotifierSettings settings, DbSettings location,
                   Sockets& sockets, std::ostream& err)
    : settings_(std::move(settings)),
      db_(std::move(location)),
      sockets_(sockets),
      err_(err),
      limits_{std::chrono::seconds(settings_.connect_seconds),
              std::chrono::seconds(settings_.transfer_seconds)} {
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

// Joins the threads before the members they use go away.
Notifier::~Notifier() { stop(); }

// One lock for both threads, so their lines never interleave; each line is flushed at once.
void Notifier::say(const std::string& line) {
  std::lock_guard lock(say_mutex_);
  err_ << line + "\n" << std::flush;
}

void Notifier::start() {
  for (const auto& channel : channels_) {
    // Any live thread means start already ran: a second call does nothing.
    if (channel->thread.joinable()) return;
  }
  std::string where;
  for (const auto& channel : channels_) {
    where += (where.empty() ? "" : " y ") + channel->name;
  }
  say("Avisos por " + where + " cada " +
      std::to_string(settings_.interval_seconds) + " s, severidades " +
      severities_text(settings_.severities) + ".");
  for (const auto& channel : channels_) {
    Channel& one = *channel;
    one.thread = std::thread([this, &one] { loop(one); });
  }
}

// stopping_ is set under wake_mutex_, so a loop that has just checked it cannot miss the notify.
// Senders watch the same flag and abort a transfer in progress. With no threads the joins do
// nothing.
void Notifier::stop() {
  {
    std::lock_guard lock(wake_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (const auto& channel : channels_) {
    if (channel->thread.joinable()) channel->thread.join();
  }
}

void Notifier::loop(Channel& channel) {
  const std::chrono::seconds interval(settings_.interval_seconds);
  while (!stopping_) {
    const SteadyTime started = std::chrono::steady_clock::now();
    // pass_mutex covers only the pass, not the wait, so run_once can run between a thread's
    // passes.
    const ChannelPass done = [&] {
      std::lock_guard lock(channel.pass_mutex);
      return pass(channel);
    }();
    // Counted from the pass's start, so a slow pass does not push the schedule back; after a
    // failure the pause counts from now.
    SteadyTime due = started + interval;
    if (done.failure) {
      ++channel.failures;
      // The third consecutive failure gives doublings 2: with a 60 s interval, a 240 s pause.
      const int doublings = std::min(channel.failures - 1, kMostDoublings);
      const auto pause =
          std::max(interval, std::min(interval * (1 << doublings),
                                      std::chrono::seconds(kLongestPause)));
      due = std::chrono::steady_clock::now() + pause;
      // A failure caused by stop itself is not reported.
      if (!stopping_) {
        say("[!] Avisos: no se envió por " + channel.name + " (" +
            done.failure->message + "); se reintenta en " +
            std::to_string(pause.count()) + " s.");
      }
    } else {
      channel.failures = 0;
      if (done.sent > 0) {
        say("Avisos: " + alerts_text(done.sent) +
            (done.sent == 1 ? " enviada" : " enviadas") + " por " +
            channel.name + ".");
      }
    }
    std::unique_lock lock(wake_mutex_);
    // Returns at due, or earlier once stopping_ is true.
    wake_.wait_until(lock, due, [this] { return stopping_.load(); });
  }
}

// Passes run one after the other and may wait while a channel's thread is in its own pass.
std::vector<ChannelPass> Notifier::run_once() {
  std::vector<ChannelPass> passes;
  for (const auto& channel : channels_) {
    std::lock_guard lock(channel->pass_mutex);
    passes.push_back(pass(*channel));
  }
  return passes;
}

// The channel's name picks the sender. The batch id goes into the Message-ID or the
// Idempotency-Key and the body, and stopping_ lets stop cut the transfer.
SendOutcome Notifier::send(const Channel& channel,
                           const std::vector<AlertNotice>& alerts,
                           const std::string& batch) {
  if (channel.name == kMailChannel) {
    const SmtpSettings& smtp = *settings_.smtp;
    MailEnvelope envelope{smtp.from, smtp.to, mail_date(),
                          batch_message_id(batch)};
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
                         webhook_body(alerts, settings_.public_url, batch),
                         batch};
  return post_webhook(request, limits_, stopping_);
}

ChannelPass Notifier::pass(Channel& channel) {
  ChannelPass done;
  done.channel = channel.name;
  // A missing connection is opened here; failing to open it counts as a failed pass, so loop backs
  // off.
  if (!channel.db) {
    auto opened = DbConnection::open(db_, sockets_);
    if (!opened) {
      done.failure = Error{opened.error().kind,
                           "la base de datos: " + opened.error().message};
      return done;
    }
    channel.db = std::move(opened).value();
  }
  DbConnection& sql = *channel.db;
  // Any failure of the database drops the connection: the next pass logs
  // in again.
  auto database_failed = [&](const Error& error) {
    (void)sql.rollback();
    // Dropping the connection also clears marked, so the marks run again on the next connection.
    channel.db.reset();
    channel.marked = false;
    done.failure = Error{error.kind, "la base de datos: " + error.message};
    return done;
  };
  const DbParams channel_param{{"canal", db_text(channel.name)}};
  // The marks run outside the transaction, once per connection; both are idempotent.
  if (!channel.marked) {
    for (const std::string_view mark : {kMarkStart, kMarkState}) {
      if (Status marked = sql.execute(mark, channel_param); !marked) {
        return database_failed(marked.error());
      }
    }
    channel.marked = true;
  }
  if (Status begun = sql.begin_transaction(); !begun) {
    return database_failed(begun.error());
  }
  // SKIP LOCKED returns no row while another console holds the channel: that is reported as busy,
  // not as a failure, so no backoff follows.
  auto lock = sql.first_row(kLockChannel, channel_param);
  if (!lock) return database_failed(lock.error());
  if (!lock->has_value()) {
    (void)sql.rollback();
    done.busy = true;
    return done;
  }
  // The newest alert when the notifier first started on this channel; only later alerts are ever
  // sent.
  auto since = field_as_u64(**lock, 0, "desde_alerta_id");
  if (!since) return database_failed(since.error());
  auto state = sql.first_row(kReadState, channel_param);
  if (!state) return database_failed(state.error());
  if (!state->has_value()) {
    return database_failed(
        Error{ErrorKind::kNotFound, "falta el estado del canal"});
  }
  const DbRow& state_row = **state;
  std::optional<std::string> batch = state_row[0];
  // A malformed id is dropped, and its hasta and intentos are then ignored too.
  if (batch && !batch_id(*batch)) batch.reset();
  // No upper bound for a new batch; a batch in progress is bounded by its newest alert.
  std::uint64_t newest = std::numeric_limits<std::uint64_t>::max();
  unsigned tries = 0;
  if (batch) {
    auto until = field_as_u64(state_row, 1, "hasta_alerta_id");
    if (!until) return database_failed(until.error());
    auto tried = field_as_u64(state_row, 2, "intentos");
    if (!tried) return database_failed(tried.error());
    newest = *until;
    tries = static_cast<unsigned>(*tried);
  }
  auto rows = sql.all_rows(
      kUnsentAlerts,
      {{"desde", db_unsigned(*since)},
       {"hasta", db_unsigned(newest)},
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
  // With nothing to send and no batch, nothing changed, so the transaction is rolled back rather
  // than committed.
  if (alerts.empty()) {
    // A batch whose alerts are all gone (removed by the retention job)
    // ends with them.
    if (batch) {
      if (Status ended = sql.execute(kBatchGone, channel_param); !ended) {
        return database_failed(ended.error());
      }
      if (Status committed = sql.commit(); !committed) {
        return database_failed(committed.error());
      }
    } else {
      (void)sql.rollback();
    }
    return done;
  }
  // Alerts come in ascending id order, so the last is the newest; a retry selects only up to it.
  if (!batch) {
    batch = random_hex_token(16);
    newest = alerts.back().id;
  }
  done.batch = *batch;

  // The transfer runs while the row lock is held, which is what keeps a second console off this
  // batch.
  const SendOutcome outcome = send(channel, alerts, *batch);
  auto record_alerts = [&](const DbValue& reason) {
    for (const AlertNotice& alert : alerts) {
      Status recorded =
          sql.execute(kRecordAlert, {{"alerta", db_unsigned(alert.id)},
                                     {"canal", db_text(channel.name)},
                                     {"lote", db_text(*batch)},
                                     {"fallo", reason}});
      if (!recorded) return recorded;
    }
    return Status::Ok();
  };
  if (outcome.status.ok()) {
    if (Status recorded = record_alerts(db_null()); !recorded) {
      return database_failed(recorded.error());
    }
    if (Status ended = sql.execute(kBatchSent, channel_param); !ended) {
      return database_failed(ended.error());
    }
    if (Status committed = sql.commit(); !committed) {
      return database_failed(committed.error());
    }
    done.sent = alerts.size();
    return done;
  }

  Error failure = outcome.status.error();
  // When stop cut the transfer before the whole message left, nothing is written and the tries
  // stay as they were.
  if (stopping_) {
    // A stop abandons the transfer: nothing to record unless the message
    // had left.
    if (!outcome.data_sent) {
      (void)sql.rollback();
      done.failure = std::move(failure);
      return done;
    }
    failure.message = "la consola se detuvo antes de la respuesta";
  }
  // Only tries that handed the whole message over count: a batch at 2 that is sent but unanswered
  // reaches 3, kNoticeBatchTries, and is given up.
  if (outcome.data_sent) ++tries;
  done.tries = tries;
  const std::string reason = recorded_reason(failure.message);
  const bool give_up = tries >= kNoticeBatchTries;
  if (give_up) {
    if (Status recorded = record_alerts(db_text(reason)); !recorded) {
      return database_failed(recorded.error());
    }
  }
  // When the batch is given up, it and its tries are cleared; fallos_seguidos grows either way.
  Status noted = sql.execute(
      kBatchFailed, {{"lote", give_up ? db_null() : db_text(*batch)},
                     {"hasta", give_up ? db_null() : db_unsigned(newest)},
                     {"intentos", db_unsigned(give_up ? 0 : tries)},
                     {"fallo", db_text(reason)},
                     {"canal", db_text(channel.name)}});
  if (!noted) return database_failed(noted.error());
  if (Status committed = sql.commit(); !committed) {
    return database_failed(committed.error());
  }
  done.failure = std::move(failure);
  if (give_up) {
    // The given-up alerts are now recorded with the reason, so later passes skip them.
    done.given_up = alerts.size();
    say("[X] Avisos: el lote " + *batch + " (" + alerts_text(alerts.size()) +
        ") no se envía más por " + channel.name + " tras " +
        std::to_string(tries) + " intentos sin aceptación: " + reason + ".");
  }
  return done;
}

}  // namespace quilmor::console
