/*
 * Implements the run's console and its log file. Each line printed goes to the process console
 * with its control characters escaped. Through append, the same line goes to agent.log with a UTC
 * stamp, its stream, masked secrets and a CRLF end. The constructor holds the lines OwnFolders
 * prints while making the log folder and writes them after the run's first line. append measures
 * the existing file once, then tracks its size in memory and rotates it into numbered files past
 * kRunLogLimitBytes; after any write failure it sets broken_, so later lines reach the console
 * only.
 */
#include "run_log.h"

#include <algorithm>
#include <cctype>

#include "cli_flags.h"
#include "common/civil_time.h"
#include "common/text.h"
#include "common/windows_path.h"

namespace quilmor {
namespace {

constexpr std::string_view kMask = "[oculto]";
constexpr std::size_t kRecoveryGroups = 8;
constexpr std::size_t kRecoveryGroupDigits = 6;
// Eight 6-digit groups and seven hyphens: 8 × 6 + 7 = 55 characters.
constexpr std::size_t kRecoveryLength =
    kRecoveryGroups * kRecoveryGroupDigits + kRecoveryGroups - 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A recovery password starts at `at`: eight groups of six digits joined by
// hyphens, with no digit or hyphen glued on either side.
bool recovery_password_at(std::string_view text, std::size_t at) {
  // The caller keeps at below text.size(), so the subtraction cannot wrap; fewer than 55
  // characters left cannot hold a password.
  if (text.size() - at < kRecoveryLength) return false;
  for (std::size_t i = 0; i < kRecoveryLength; ++i) {
    // Every seventh character is a hyphen, at offsets 6, 13, 20, 27, 34, 41 and 48; the last,
    // offset 54, is a digit.
    const bool hyphen_place = (i + 1) % (kRecoveryGroupDigits + 1) == 0;
    if (hyphen_place ? text[at + i] != '-' : !is_digit(text[at + i])) {
      return false;
    }
  }
  const auto glued = [](char c) { return is_digit(c) || c == '-'; };
  // The boundary checks keep a longer run of digits and hyphens, such as one with a ninth group,
  // from being partly masked.
  if (at > 0 && glued(text[at - 1])) return false;
  const std::size_t end = at + kRecoveryLength;
  return end == text.size() || !glued(text[end]);
}

std::string mask_recovery_passwords(std::string_view text) {
  std::string masked;
  masked.reserve(text.size());
  // Checks start only at a digit. A match is replaced by the mask and its 55 characters are
  // skipped; anything else is copied one character at a time.
  for (std::size_t i = 0; i < text.size();) {
    if (is_digit(text[i]) && recovery_password_at(text, i)) {
      masked += kMask;
      i += kRecoveryLength;
    } else {
      masked += text[i++];
    }
  }
  return masked;
}

std::string rotated_name(int index) {
  return "agent." + std::to_string(index) + ".log";
}

}  // namespace

std::string run_log_folder(Environment& env) {
  return join_path(quilmor_folder(env), "logs");
}

std::string mask_secrets(std::string_view text,
                         const std::vector<std::string>& secrets) {
  std::string masked(text);
  for (const std::string& secret : secrets) {
    // An empty secret matches at every position, so without this skip the loop would keep
    // inserting masks without end.
    if (secret.empty()) continue;
    for (std::size_t at = masked.find(secret); at != std::string::npos;
         at = masked.find(secret, at + kMask.size())) {
      masked.replace(at, secret.size(), kMask);
    }
  }
  return mask_recovery_passwords(masked);
}

// The copied Platform and OwnFolders both speak through *this, so the lines they print are logged
// too.
RunLog::RunLog(Platform& platform)
    : base_(platform),
      logged_{platform.env,      platform.fs,        *this,
              platform.clock,    platform.elevation, platform.counters,
              platform.registry, platform.wmi,       platform.processes,
              platform.volumes,  platform.sockets,   platform.sealing},
      folder_(run_log_folder(platform.env)),
      path_(join_path(folder_, "agent.log")),
      folders_(platform.fs, *this, platform.clock,
               quilmor_folder(platform.env)) {
  for (const char* name : {"DB_PASSWORD", "DB_CUSTODY_KEY"}) {
    if (auto value = platform.env.get(name)) {
      secrets_.push_back(std::move(*value));
    }
  }
  // The longest first, so a secret that contains another is masked whole.
  std::sort(secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) {
              return a.size() > b.size();
            });
  // While preparing_ is set, append holds lines instead of writing them, so what folders_.create
  // says lands after the run's first line; the console still shows those lines at once.
  preparing_ = true;
  const Status made = folders_.create(folder_);
  preparing_ = false;
  // A folder that cannot be made breaks the log, and append then drops the first line and the held
  // ones.
  if (!made) fail(made.error());
  append("run", "=== inicio de ejecución: " + version_text() + " ===");
  for (const auto& [stream, text] : held_) append(stream, text);
  held_.clear();
}

void RunLog::out(std::string_view line) {
  base_.console.out(escape_control_characters(line));
  append("out", line);
}

void RunLog::err(std::string_view line) {
  base_.console.err(escape_control_characters(line));
  append("err", line);
}

void RunLog::note(std::string_view line) { append("log", line); }

void RunLog::finish(int status) {
  append("run",
         "=== fin de ejecución: estado " + std::to_string(status) + " ===");
}

void RunLog::append(std::string_view stream, std::string_view text) {
  if (preparing_) {
    held_.emplace_back(stream, text);
    return;
  }
  if (broken_) return;
  // The file's size is read only once per run; after that, size_ counts what this run writes.
  if (!ready_) {
    // The entry itself: a link is not measured by its target. Anything
    // that is not a regular file is refused by append_file below.
    const auto existing = base_.fs.examine_entry(path_);
    // A missing log starts at size 0; any other error disables the log.
    if (!existing && existing.error().kind != ErrorKind::kNotFound) {
      return fail(existing.error());
    }
    size_ = existing ? existing->size : 0;
    ready_ = true;
  }
  const std::string line =
      format_date_time_utc(base_.clock.now_utc().seconds) + "Z " +
      std::string(stream) + " " +
      escape_control_characters(mask_secrets(text, secrets_)) +
      "\r\n";  // the line end Notepad and findstr expect
  // The size_ > 0 test means a single line longer than the limit is written to an empty log rather
  // than rotating an empty file. Example: at 1,048,000 bytes, a 700-byte line gives 1,048,700 >
  // 1,048,576, so the log rotates first.
  if (size_ > 0 && size_ + line.size() > kRunLogLimitBytes &&
      !rotation_failed_) {
    if (const Status rotated = rotate(); !rotated) {
      rotation_failed_ = true;  // the next run tries again
      const std::string warning =
          "[!] No se pudo rotar el registro de ejecución " + path_ + ": " +
          rotated.error().message + ". El registro no crecerá más allá de " +
          std::to_string(2 * kRunLogLimitBytes / (1u << 20)) + " MiB.";
      base_.console.err(escape_control_characters(warning));
      // This recursive append cannot rotate again because rotation_failed_ is already set; it can
      // still break the log, hence the check that follows.
      append("err", warning);
      if (broken_) return;
    }
  }
  // With rotation failed the cap is 2 × 1,048,576 = 2,097,152 bytes, and lines beyond it are
  // dropped without a word.
  if (rotation_failed_ && size_ + line.size() > 2 * kRunLogLimitBytes) {
    return;  // the cap of a log that cannot rotate
  }
  if (const Status written = base_.fs.append_file(path_, line); !written) {
    return fail(written.error());
  }
  size_ += line.size();
}

// agent.4.log -> agent.5.log, ..., agent.log -> agent.1.log. A missing
// older log is no failure; the oldest is replaced by its successor.
Status RunLog::rotate() {
  // Highest index first, so each rename moves into a name the previous step has just emptied. Any
  // error other than not found stops the rotation where it is and leaves size_ unchanged.
  for (int index = kRunLogsKept - 1; index >= 0; --index) {
    const std::string from =
        index == 0 ? path_ : join_path(folder_, rotated_name(index));
    const Status moved =
        base_.fs.rename_file(from, join_path(folder_, rotated_name(index + 1)));
    if (!moved && moved.error().kind != ErrorKind::kNotFound) return moved;
  }
  size_ = 0;
  return {};
}

void RunLog::fail(const Error& error) {
  // broken_ is set first and the warning goes straight to the base console, not through append, so
  // fail never recurses and its warning appears once.
  broken_ = true;
  base_.console.err(escape_control_characters(
      "[!] No se pudo escribir el registro de ejecución " + path_ + ": " +
      error.message + ". La ejecución continúa sin registro."));
}

}  // namespace quilmor
