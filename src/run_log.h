// The run log: the console lines of every run, also kept in
// %ProgramData%\Quilmor\logs\agent.log, so that a run without a console (a
// scheduled task as SYSTEM) leaves a trace an administrator can read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "report/own_folders.h"

namespace quilmor {

// The log rotates before a line would take it past this size; the rotated
// logs are agent.1.log (newest) to agent.5.log (oldest). When the rotation
// fails, the log grows on up to twice this size and no further.
inline constexpr std::uint64_t kRunLogLimitBytes = 1u << 20;
inline constexpr int kRunLogsKept = 5;

// %ProgramData%\Quilmor\logs, C:\ProgramData\Quilmor\logs without the
// variable (the cache folder's rule).
std::string run_log_folder(Environment& env);

// The run's console: every line the run prints passes through it to the
// process console and to the log. Each call is one line: the control
// characters of the text (line feeds and carriage returns included) are
// shown escaped (escape_control_characters), on the console and in the
// log alike, so no text from the PC or from outside can split a line,
// forge one or steer the terminal; a line break of the agent's own is a
// call of its own. In the log each line is prefixed with the UTC time and
// the stream: "2025-03-14 09:26:53Z out [✓] ...". The values of
// DB_PASSWORD and DB_CUSTODY_KEY and anything shaped like a BitLocker
// recovery password are masked before a line is written. The log is used
// only as a regular file: when it cannot be written (a folder, a link or a
// pipe in its place included), one warning goes to standard error and the
// run goes on without the log. A failed rotation costs one warning and
// caps the log at twice kRunLogLimitBytes.
class RunLog : public Console {
 public:
  // Reads the folder and the secrets from the environment as it is now
  // (after the .env file), makes the log's folder and the agent's folders
  // above it its own (OwnFolders::create: one that is not is moved aside
  // and made anew, and the line that says so is logged after the run's
  // first line), then writes the run's first line.
  explicit RunLog(Platform& platform);
  // platform() refers to this object.
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  void out(std::string_view line) override;
  void err(std::string_view line) override;
  // A line for the log alone (stream "log"), never on the console: the
  // detail an administrator reads afterwards, such as each database login
  // that failed.
  void note(std::string_view line);
  // Writes the run's last line, with its exit status.
  void finish(int status);

  // The ports of the platform given, with this console in place of its own.
  Platform& platform() { return logged_; }
  // The agent's folders for the rest of the run, speaking through this
  // console.
  OwnFolders& folders() { return folders_; }

 private:
  void append(std::string_view stream, std::string_view text);
  Status rotate();
  void fail(const Error& error);

  Platform& base_;
  Platform logged_;
  std::string folder_;
  std::string path_;
  OwnFolders folders_;
  std::vector<std::string> secrets_;
  std::uint64_t size_ = 0;
  // Lines said while the log's folder is being made, written after the
  // run's first line.
  std::vector<std::pair<std::string, std::string>> held_;
  bool preparing_ = false;
  bool ready_ = false;
  bool broken_ = false;
  bool rotation_failed_ = false;
};

// `text` with every occurrence of each non-empty secret, and every
// 8-group recovery password (six digits each, joined by hyphens), replaced
// by "[oculto]".
std::string mask_secrets(std::string_view text,
                         const std::vector<std::string>& secrets);

}  // namespace quilmor
