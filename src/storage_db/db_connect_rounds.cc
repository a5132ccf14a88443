#include "storage_db/db_connect_rounds.h"

#include <random>
#include <thread>

#include "common/number_format.h"
#include "storage_db/db_hosts.h"

namespace quilmor {
namespace {

using std::chrono::milliseconds;

class RealPacing : public DbPacing {
 public:
  milliseconds elapsed() override {
    return std::chrono::duration_cast<milliseconds>(
        std::chrono::steady_clock::now() - start_);
  }
  void pause(milliseconds length) override {
    std::this_thread::sleep_for(length);
  }
  milliseconds pick(milliseconds low, milliseconds high) override {
    std::uniform_int_distribution<milliseconds::rep> between(low.count(),
                                                             high.count());
    return milliseconds(between(random_));
  }

 private:
  const std::chrono::steady_clock::time_point start_ =
      std::chrono::steady_clock::now();
  std::mt19937_64 random_{std::random_device{}()};
};

std::string round_text(int round) {
  return std::to_string(round) + " de " + std::to_string(kDbConnectRounds);
}

std::string seconds_text(milliseconds length) {
  return format_fixed(static_cast<double>(length.count()) / 1000.0, 1) + " s";
}

}  // namespace

std::unique_ptr<DbPacing> real_db_pacing() {
  return std::make_unique<RealPacing>();
}

milliseconds db_round_pause_low(int round) {
  return std::chrono::seconds(round - 1);
}

milliseconds db_round_pause_high(int round) {
  return std::chrono::seconds(3 * (round - 1));
}

Result<std::unique_ptr<DbPool>> open_db_pool_in_rounds(
    const DbSettings& settings, Sockets& sockets, DbPacing& pacing,
    const DbConnectNotes& notes) {
  const milliseconds limit = std::chrono::seconds(settings.stage_limit_seconds);
  const auto time_left = [&] { return limit - pacing.elapsed(); };
  for (int round = 1;; ++round) {
    bool all_can_pass = true;
    DbLoginWatch watch;
    watch.time_left = time_left;
    watch.failed = [&](const DbLoginFailure& failure) {
      all_can_pass = all_can_pass && failure.can_pass;
      if (notes.attempt) {
        notes.attempt("[!] MariaDB: ronda " + round_text(round) + ", " +
                      endpoint_text(failure.endpoint) + ": " + failure.message +
                      (failure.can_pass ? "" : " (sin reintento)"));
      }
    };
    auto pool = open_db_pool(settings, sockets, watch);
    if (pool || !all_can_pass || round == kDbConnectRounds) return pool;
    const milliseconds pause = pacing.pick(db_round_pause_low(round + 1),
                                           db_round_pause_high(round + 1));
    // A pause that would end past the limit leaves no time for a login.
    if (pause >= time_left()) return pool;
    if (notes.round) {
      notes.round("[!] No se pudo conectar a MariaDB (ronda " +
                  round_text(round) + "): " + pool.error().message +
                  ". Nuevo intento en " + seconds_text(pause) + "...");
    }
    pacing.pause(pause);
  }
}

}  // namespace quilmor
