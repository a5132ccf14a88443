// The console's notifier: a job of quilmor-console, on a thread and a
// database connection of its own (the quilmor_avisos account of its
// settings file), so a mail server or webhook that is slow or down never
// holds up a page. Each interval it sends, for each channel (the mail, the
// webhook), one batch of the alerts of the chosen severities that arrived
// since the notifier first started on this database and were not sent yet
// on that channel.
//
// Sent once: a batch is taken under the lock of the channel's row of
// alertas_avisos_inicio (SELECT ... FOR UPDATE SKIP LOCKED: a second
// console skips the channel while the first sends), and the alerts are
// recorded in alertas_avisos in that same transaction, after the mail
// server or the webhook accepted them. A failed send rolls back: the
// alerts stay unsent and the channel is tried again after a growing pause
// (the interval, doubled on each failure up to 16 times it, at most one
// hour). Only a console stopped between a server's acceptance and the
// commit sends a batch again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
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

// The channel names recorded in the database.
inline constexpr std::string_view kMailChannel = "correo";
inline constexpr std::string_view kWebhookChannel = "webhook";

// What one pass did on one channel.
struct ChannelPass {
  std::string channel;
  std::size_t sent = 0;  // alerts sent and recorded
  bool busy = false;     // another console held the channel
  std::optional<Error> failure;
};

class Notifier {
 public:
  // `location` says where the database is (the console's DB_ settings);
  // the account is the settings file's. Lines go to `err`, never a secret.
  Notifier(NotifierSettings settings, DbSettings location, Sockets& sockets,
           std::ostream& err, SendLimits limits = {});
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Starts the thread: a pass at once, then one per interval.
  void start();
  // Ends the thread; a transfer in progress is abandoned (its alerts stay
  // unsent). Safe to call more than once and without start().
  void stop();

  // One pass over every channel, whatever their pause: what the thread
  // runs, for a caller of its own (the tests).
  std::vector<ChannelPass> run_once();

 private:
  struct Channel;
  ChannelPass pass(Channel& channel);
  Result<DbConnection*> connection();
  Status send(const Channel& channel, const std::vector<AlertNotice>& alerts);
  void loop();
  void say(const std::string& line);

  NotifierSettings settings_;
  DbSettings db_;
  Sockets& sockets_;
  std::ostream& err_;
  SendLimits limits_;
  std::vector<std::unique_ptr<Channel>> channels_;
  std::unique_ptr<DbConnection> connection_;
  std::mutex pass_mutex_;  // one pass at a time on the connection

  std::atomic<bool> stopping_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace quilmor::console
