/*
 * Logs users in to the database under their own accounts. attempt() and confirm() first reserve a
 * slot with the shared LoginThrottle; once the slot is granted, every path settles it as
 * succeeded, failed or not counted. The password is wiped on every path. A login keeps its
 * connection only when the account holds a console role. record_login then writes audit rows,
 * including a summary of the failures remembered for that account. Those failures live in a map
 * bounded at 1000 accounts, guarded by failures_mutex_ together with logged_in_.
 */
#include "console/login.h"

#include <utility>

#include "console/random_token.h"

namespace quilmor::console {
namespace {

// Accounts whose failed logins are remembered until they log in; past it
// the oldest failure of a name never seen logging in is forgotten (it stays
// in the log).
constexpr std::size_t kRememberedAccounts = 1000;

// The length of the UTF-8 sequence starting `text` at `at` of a character
// the server's user names can hold (U+0000 to U+FFFF, no surrogate), or 0.
std::size_t utf8_length(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  // Lead bytes C2 to DF start two-byte sequences (C0 and C1 would be overlong), and E0 to EF start
  // three-byte ones. F0 and above would go past U+FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else {
    return 0;  // a continuation byte, an overlong lead or past U+FFFF
  }
  // A sequence cut off by the end of the text is rejected before any of its continuation bytes is
  // read.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Three-byte overlongs, such as E0 80 80 decoding to 0, and the surrogates D800 to DFFF are
  // rejected after decoding.
  if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) {
    return 0;
  }
  return length;
}

// The roles a console session works with; quilmor_operador holds
// quilmor_informes, and ENABLED_ROLES lists the roles an enabled role holds.
constexpr std::string_view kHoldsConsoleRole =
    "SELECT COUNT(*) FROM information_schema.ENABLED_ROLES WHERE ROLE_NAME "
    "IN ('quilmor_informes', 'quilmor_operador', 'quilmor_custodia')";

}  // namespace

std::string account_as_read(std::string_view account) {
  // The name is cut at its first NUL, then after kMaxAccountChars characters. A continuation byte
  // never counts, so the cut falls on a lead byte and never splits a character.
  account = account.substr(0, account.find('\0'));
  // Characters counted as the server counts them: a lead byte starts one.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < account.size(); ++i) {
    if ((static_cast<unsigned char>(account[i]) & 0xC0) == 0x80) continue;
    if (++characters > kMaxAccountChars)
      return std::string(account.substr(0, i));
  }
  return std::string(account);
}

bool valid_account_name(std::string_view account) {
  if (account.empty()) return false;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < account.size();) {
    char32_t code = 0;
    const std::size_t length = utf8_length(account, i, code);
    if (length == 0) return false;
    // C0 controls, DEL and the C1 range 80 to 9F make a name invalid, as does any sequence
    // utf8_length rejects.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
    if (++characters > kMaxAccountChars) return false;
    i += length;
  }
  return true;
}

std::string throttled_message(std::uint64_t wait_ms) {
  // Rounded up to whole seconds: 1 ms and 1000 ms both give 1 segundo, and 1001 ms gives 2
  // segundos.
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
  // The password is copied into the settings, and both the caller's string and the copy are wiped,
  // whether the connection opens or not.
  DbSettings settings = location_;
  settings.user = std::string(account);
  settings.password = password;
  wipe(password);
  auto opened = DbConnection::open(settings, sockets_);
  wipe(settings.password);
  return opened;
}

LoginOutcome Login::attempt(std::string_view typed, std::string& password,
                            std::string_view address) {
  LoginOutcome outcome;
  // The throttle counts the account the database would log in, so a NUL
  // or an overlong tail does not make a new account of an old one.
  const std::string account = account_as_read(typed);
  // The reservation comes before any other check, so a throttled caller learns nothing about the
  // name or the password.
  if (const std::uint64_t wait = throttle_.reserve(account, address);
      wait > 0) {
    wipe(password);
    outcome.kind = LoginOutcome::kThrottled;
    outcome.wait_ms = wait;
    return outcome;
  }
  // A name the server could not hold, or an empty password, fails without a connection attempt.
  // The log gets the name as typed, but the failure is remembered only under a valid read name.
  if (!valid_account_name(typed) || password.empty()) {
    wipe(password);
    throttle_.settle(account, address, AttemptEnd::kFailed);
    log_.failed_login(typed, address);
    if (valid_account_name(account)) remember_failure(account, address);
    return outcome;
  }
  auto opened = open_as(account, password);
  if (opened) {
    const auto held = opened.value()->first_row(kHoldsConsoleRole, {});
    // A connection that opens but cannot answer the role query counts as a database outage, not
    // against the account. The connection is closed when opened goes out of scope.
    if (!held || !*held || (*held)->empty() || !(**held)[0]) {
      throttle_.settle(account, address, AttemptEnd::kNotCounted);
      outcome.kind = LoginOutcome::kDatabaseDown;
      return outcome;
    }
    // A count of "0" means none of the three roles is enabled. The connection is dropped, and only
    // the process log notes the refusal.
    if (*(**held)[0] == "0") {
      // The password was right: nothing for the throttle to count.
      throttle_.settle(account, address, AttemptEnd::kSucceeded);
      log_.note("[!] Inicio de sesión rechazado: la cuenta " +
                std::string(account) +
                " no tiene ninguno de los roles de la consola (desde " +
                std::string(address) + ").");
      outcome.kind = LoginOutcome::kNoRole;
      return outcome;
    }
    throttle_.settle(account, address, AttemptEnd::kSucceeded);
    outcome.kind = LoginOutcome::kOpened;
    outcome.db = std::move(opened).value();
    record_login(*outcome.db, account, address);
    return outcome;
  }
  // A failed open counts against the account only when database_answers_ reports the server up, so
  // an outage does not throttle users.
  if (!database_answers_()) {
    throttle_.settle(account, address, AttemptEnd::kNotCounted);
    outcome.kind = LoginOutcome::kDatabaseDown;
    return outcome;
  }
  throttle_.settle(account, address, AttemptEnd::kFailed);
  log_.failed_login(account, address);
  remember_failure(account, address);
  return outcome;
}

// Checks a password for an account again. It shares the throttle with attempt(), but it keeps no
// connection and remembers no failure.
PasswordCheck Login::confirm(std::string_view account, std::string& password,
                             std::string_view address) {
  if (throttle_.reserve(account, address) > 0) {
    wipe(password);
    return PasswordCheck::kThrottled;
  }
  // An empty password or an invalid name skips the connection and goes to the refusal below,
  // counted as a failure.
  if (!password.empty() && valid_account_name(account)) {
    if (open_as(account, password)) {
      throttle_.settle(account, address, AttemptEnd::kSucceeded);
      return PasswordCheck::kConfirmed;
    }
    if (!database_answers_()) {
      throttle_.settle(account, address, AttemptEnd::kNotCounted);
      return PasswordCheck::kDatabaseDown;
    }
  }
  wipe(password);
  throttle_.settle(account, address, AttemptEnd::kFailed);
  log_.failed_login(account, address);
  return PasswordCheck::kRefused;
}

void Login::remember_failure(std::string_view account,
                             std::string_view address) {
  const std::uint64_t now = throttle_.clock().monotonic_ms();
  const std::lock_guard lock(failures_mutex_);
  auto it = failures_.find(account);
  if (it == failures_.end()) {
    // When the map is full, one pass picks what to drop. A name not in logged_in_ is dropped
    // before one that is, and among equals the oldest last_ms goes first.
    if (failures_.size() >= kRememberedAccounts) {
      // The oldest failure of a name never seen logging in goes first.
      auto oldest = failures_.end();
      bool oldest_real = true;
      for (auto at = failures_.begin(); at != failures_.end(); ++at) {
        const bool real = logged_in_.contains(at->first);
        if (oldest == failures_.end() || (oldest_real && !real) ||
            (real == oldest_real &&
             at->second.last_ms < oldest->second.last_ms)) {
          oldest = at;
          oldest_real = real;
        }
      }
      failures_.erase(oldest);
    }
    it = failures_.emplace(std::string(account), Failures{}).first;
  }
  ++it->second.count;
  it->second.last_address = std::string(address);
  it->second.last_ms = now;
}

void Login::record_login(DbConnection& db, std::string_view account,
                         std::string_view address) {
  // The failures are taken out under the lock, and the database calls run after the lock is
  // released.
  Failures failed;
  {
    const std::lock_guard lock(failures_mutex_);
    if (auto it = failures_.find(account); it != failures_.end()) {
      failed = std::move(it->second);
      failures_.erase(it);
    }
    // logged_in_ stops growing at 1000 names. A name past that limit is not treated as having
    // logged in when a failure has to be dropped.
    if (logged_in_.size() < kRememberedAccounts) {
      logged_in_.emplace(account);
    }
  }
  constexpr std::string_view kRecord =
      "CALL p_auditoria_registrar(:tipo, :direccion, :detalle)";
  bool recorded = true;
  // Earlier failures become one INICIO_SESION_FALLIDO row, e.g. "3 intentos fallidos antes de este
  // inicio de sesión; el último desde" followed by the address.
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
  // The login row is written even when the summary failed, and either failure leads to one note in
  // the process log.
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
