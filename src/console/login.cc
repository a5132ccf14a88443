#include "console/login.h"

#include <utility>

#include "console/random_token.h"

namespace quilmor::console {

std::string throttled_message(std::uint64_t wait_ms) {
  const std::uint64_t seconds = (wait_ms + 999) / 1000;
  return "Demasiados intentos fallidos. Espere " + std::to_string(seconds) +
         (seconds == 1 ? " segundo" : " segundos") + " y vuelva a intentarlo.";
}

Login::Login(DbSettings location, Sockets& sockets, LoginThrottle& throttle,
             RequestLog& log, std::function<bool()> database_answers)
    : location_(std::move(location)),
      sockets_(sockets),
      throttle_(throttle),
      log_(log),
      database_answers_(std::move(database_answers)) {}

LoginOutcome Login::attempt(std::string_view account, std::string& password,
                            std::string_view address) {
  LoginOutcome outcome;
  if (const std::uint64_t wait = throttle_.wait_ms(account, address);
      wait > 0) {
    wipe(password);
    outcome.kind = LoginOutcome::kThrottled;
    outcome.wait_ms = wait;
    return outcome;
  }
  if (account.empty() || password.empty()) {
    wipe(password);
    throttle_.failed(account, address);
    log_.failed_login(account, address);
    return outcome;
  }
  DbSettings settings = location_;
  settings.user = std::string(account);
  settings.password = password;
  wipe(password);
  auto opened = DbConnection::open(settings, sockets_);
  wipe(settings.password);
  if (opened) {
    throttle_.succeeded(account, address);
    outcome.kind = LoginOutcome::kOpened;
    outcome.db = std::move(opened).value();
    return outcome;
  }
  if (!database_answers_()) {
    outcome.kind = LoginOutcome::kDatabaseDown;
    return outcome;
  }
  throttle_.failed(account, address);
  log_.failed_login(account, address);
  return outcome;
}

}  // namespace quilmor::console
