// The console's notifier: a job of quilmor-console. Each channel (the mail,
// the webhook) runs on a thread and a database connection of its own (the
// quilmor_avisos account of its settings file), so a mail server or webhook
// that is slow or down never holds up a page nor the other channel. Each
// interval a channel sends one batch of the alerts of the chosen severities
// that arrived since the notifier first started on this database and were
// not sent yet on that channel.
//
// Sent once: a batch is taken under the lock of the channel's row of
// alertas_avisos_inicio (SELECT ... FOR UPDATE SKIP LOCKED: a second
// console skips the channel while the first sends), and the alerts are
// recorded in alertas_avisos in that same transaction, after the mail
// server or the webhook accepted them. Every try of a batch carries the
// batch's id (the mail's Message-ID, the webhook's Idempotency-Key and
// "lote" field), kept in alertas_avisos_estado with the batch's newest
// alert, so a batch tried again holds the same alerts, also after a
// restart or from a second console, and a receiver may drop a repeat.
//
// A failed try leaves the alerts unsent and the channel is tried again
// after a growing pause (the interval, doubled on each failure up to 16
// times it, at most one hour). A try that handed the whole message over
// and got no acceptance may have reached the receiver anyway: after the
// third such try the batch is given up, its alerts recorded as not sent
// with the reason, which the log and the console's alerts page show. A
// failure before the message left (the server down, refused, the wrong
// password) cannot repeat anything and is tried again for as long as it
// lasts. Only a console killed mid-transfer tries a batch more often.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "console/alert_batch.h"
#include "console/notice_senders.h"
#include "console/notifier_settings.h"
#include "platform/result.h"
#include "platform/socket_port.h"
#include "storage_db/db_connection.h"
#include "storage_db/db_settings.h"

namespace quilmor::console {

// The largest batch: more alerts wait for the next interval.
inline constexpr std::size_t kNoticeBatchLimit = 200;

// The tries of a batch that may each have reached the receiver: the last
// of them gives it up.
inline constexpr unsigned kNoticeBatchTries = 3;

// The channel names recorded in the database.
inline constexpr std::string_view kMailChannel = "correo";
inline constexpr std::string_view kWebhookChannel = "webhook";

// What one pass did on one channel.
struct ChannelPass {
  std::string channel;
  std::string batch;         // the id of the batch tried, if any
  std::size_t sent = 0;      // alerts sent and recorded
  std::size_t given_up = 0;  // alerts of a batch given up, recorded so
  unsigned tries = 0;        // the batch's tries that handed it over
  bool busy = false;         // another console held the channel
  std::optional<Error> failure;
};

class Notifier {
 public:
  // `location` says where the database is (the console's DB_ settings);
  // the account is the settings file's. Lines go to `err`, never a secret.
  Notifier(NotifierSettings settings, DbSettings location, Sockets& sockets,
           std::ostream& err);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Starts one thread per channel: a pass at once, then one per interval.
  void start();
  // Ends the threads; a transfer in progress is abandoned (its alerts stay
  // unsent; one whose message had left counts as a try). Safe to call more
  // than once and without start().
  void stop();

  // One pass over every channel, one after the other, whatever their
  // pause: what the threads run, for a caller of its own (the tests).
  std::vector<ChannelPass> run_once();

 private:
  struct Channel;
  ChannelPass pass(Channel& channel);
  SendOutcome send(const Channel& channel,
                   const std::vector<AlertNotice>& alerts,
                   const std::string& batch);
  void loop(Channel& channel);
  void say(const std::string& line);

  NotifierSettings settings_;
  DbSettings db_;
  Sockets& sockets_;
  std::ostream& err_;
  SendLimits limits_;
  std::vector<std::unique_ptr<Channel>> channels_;
  std::mutex say_mutex_;  // the channels' threads share err_

  std::atomic<bool> stopping_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
};

}  // namespace quilmor::console
