// The console's log: one line per request, and one per failed login, to
// standard error and to quilmor-console.log in the settings' folder. A line
// holds the UTC time, the account ("-" before a login), the client's
// address, the method, the path without its query, the status and the
// milliseconds taken; never a cookie, a token, a password or a key. The
// control characters of every text are shown escaped, so nothing a client
// sends splits or forges a line. The file rotates as the agent's run log
// does: before a line would take it past 1 MiB it becomes
// quilmor-console.1.log (the older ones move up to .5, the oldest is
// dropped).
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace quilmor::console {

inline constexpr std::uint64_t kConsoleLogLimitBytes = 1u << 20;
inline constexpr int kConsoleLogsKept = 5;

struct RequestRecord {
  std::string_view account;  // empty: none
  std::string_view address;
  std::string_view method;
  std::string_view path;  // the query, when there is one, is left out
  int status = 0;
  std::uint64_t milliseconds = 0;
};

// "2025-03-14 09:26:53Z ana 127.0.0.1 GET /panel 200 12ms", without the
// time (the log adds it).
std::string request_line(const RequestRecord& record);

class RequestLog {
 public:
  // `folder` empty: standard error only. `err` is where the lines are
  // echoed (standard error in the program).
  RequestLog(std::string folder, std::ostream& err);

  void request(const RequestRecord& record);
  // A failed login: the account and the address, never the password.
  void failed_login(std::string_view account, std::string_view address);
  // Any other line of the console's own (start, stop, a warning).
  void note(std::string_view text);

  const std::string& path() const { return path_; }

 private:
  void write(std::string_view text);
  void rotate();

  std::mutex mutex_;
  std::ostream& err_;
  std::string folder_;
  std::string path_;
  std::ofstream file_;
  std::uint64_t size_ = 0;
  bool broken_ = false;
};

}  // namespace quilmor::console
