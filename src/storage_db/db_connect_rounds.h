// The database stage's first login, tried again when it fails in a way
// that may pass: a fleet that starts in the same minute meets servers that
// reset handshakes and refuse connections for a moment.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/result.h"
#include "platform/socket_port.h"
#include "storage_db/db_pool.h"
#include "storage_db/db_settings.h"

namespace quilmor {

// The time, pauses and chance of the rounds, apart so that tests need not
// wait for real.
class DbPacing {
 public:
  virtual ~DbPacing() = default;
  // Time since the pacing was made; never goes back.
  virtual std::chrono::milliseconds elapsed() = 0;
  virtual void pause(std::chrono::milliseconds length) = 0;
  // A length picked at random in [low, high].
  virtual std::chrono::milliseconds pick(std::chrono::milliseconds low,
                                         std::chrono::milliseconds high) = 0;
};

// The steady clock, a sleep of the calling thread and a random device.
std::unique_ptr<DbPacing> real_db_pacing();

inline constexpr int kDbConnectRounds = 3;

// Round r (from 1) after the first waits a random time in
// [r - 1, 3 (r - 1)] seconds: 1 to 3 s before the second, 2 to 6 s before
// the third, so that PCs refused together come back apart.
std::chrono::milliseconds db_round_pause_low(int round);
std::chrono::milliseconds db_round_pause_high(int round);

struct DbConnectNotes {
  // Each host that did not log in: "ronda 1 de 3, db1:3306: <error>".
  std::function<void(const std::string&)> attempt;
  // Once for each round that failed and is followed by another, with the
  // last host's error and the pause before the next.
  std::function<void(const std::string&)> round;
};

// open_db_pool in up to kDbConnectRounds rounds over the host list. A new
// round starts only when every host of the last one failed in a way that
// may pass (login_failure_can_pass; a cluster node not ready counts as
// such) and its pause ends within the stage limit (settings'
// stage_limit_seconds, counted from the pacing's start); every login ends
// within the time left of that limit as well. Otherwise the error is the
// last round's last host's, at once.
Result<std::unique_ptr<DbPool>> open_db_pool_in_rounds(
    const DbSettings& settings, Sockets& sockets, DbPacing& pacing,
    const DbConnectNotes& notes);

}  // namespace quilmor
