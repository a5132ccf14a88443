#include "console/login.h"

#include <utility>

#include "console/random_token.h"

namespace quilmor::console {
namespace {

// Accounts whose failed logins are remembered until they log in; past it a
// failure of a new account name is in the log only.
constexpr std::size_t kRememberedAccounts = 1000;

}  // namespace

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

Result<std::unique_ptr<DbConnection>> Login::open_as(std::string_view account,
                                                     std::string& password) {
  DbSettings settings = location_;
  settings.user = std::string(account);
  settings.password = password;
  wipe(password);
  auto opened = DbConnection::open(settings, sockets_);
  wipe(settings.password);
  return opened;
}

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
    remember_failure(account, address);
    return outcome;
  }
  auto opened = open_as(account, password);
  if (opened) {
    throttle_.succeeded(account, address);
    outcome.kind = LoginOutcome::kOpened;
    outcome.db = std::move(opened).value();
    record_login(*outcome.db, account, address);
    return outcome;
  }
  if (!database_answers_()) {
    outcome.kind = LoginOutcome::kDatabaseDown;
    return outcome;
  }
  throttle_.failed(account, address);
  log_.failed_login(account, address);
  remember_failure(account, address);
  return outcome;
}

PasswordCheck Login::confirm(std::string_view account, std::string& password,
                             std::string_view address) {
  if (throttle_.wait_ms(account, address) > 0) {
    wipe(password);
    return PasswordCheck::kThrottled;
  }
  if (!password.empty()) {
    if (open_as(account, password)) {
      throttle_.succeeded(account, address);
      return PasswordCheck::kConfirmed;
    }
    if (!database_answers_()) return PasswordCheck::kDatabaseDown;
  }
  throttle_.failed(account, address);
  log_.failed_login(account, address);
  return PasswordCheck::kRefused;
}

void Login::remember_failure(std::string_view account,
                             std::string_view address) {
  if (account.empty()) return;
  const std::lock_guard lock(failures_mutex_);
  auto it = failures_.find(account);
  if (it == failures_.end()) {
    if (failures_.size() >= kRememberedAccounts) return;
    it = failures_.emplace(std::string(account), Failures{}).first;
  }
  ++it->second.count;
  it->second.last_address = std::string(address);
}

void Login::record_login(DbConnection& db, std::string_view account,
                         std::string_view address) {
  Failures failed;
  {
    const std::lock_guard lock(failures_mutex_);
    if (auto it = failures_.find(account); it != failures_.end()) {
      failed = std::move(it->second);
      failures_.erase(it);
    }
  }
  constexpr std::string_view kRecord =
      "CALL p_auditoria_registrar(:tipo, :direccion, :detalle)";
  bool recorded = true;
  if (failed.count > 0) {
    recorded =
        db.execute(
              kRecord,
              {{"tipo", db_text("INICIO_SESION_FALLIDO")},
               {"direccion", db_text(failed.last_address)},
               {"detalle", db_text(std::to_string(failed.count) +
                                   (failed.count == 1 ? " intento fallido"
                                                      : " intentos fallidos") +
                                   " antes de este inicio de sesión; el "
                                   "último desde " +
                                   failed.last_address)}})
            .ok();
  }
  recorded = db.execute(kRecord, {{"tipo", db_text("INICIO_SESION")},
                                  {"direccion", db_text(std::string(address))},
                                  {"detalle", db_text("")}})
                 .ok() &&
             recorded;
  if (!recorded) {
    log_.note(
        "[!] No se pudo registrar en la auditoría el inicio de sesión "
        "de " +
        std::string(account) + ".");
  }
}

}  // namespace quilmor::console
