/*
 * Formats and writes the console's log lines. request_line and field build the text, and write
 * adds the UTC time, echoes the line to err_ and appends it to the file, all under one mutex. The
 * file is opened on the first line that needs it. rotate runs when the next line would pass the
 * size limit. Once opening fails, broken_ stops every later file write, while err_ still gets each
 * line.
 */
#include "console/request_log.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "common/civil_time.h"
#include "common/text.h"

namespace quilmor::console {
namespace {

namespace fs = std::filesystem;

// Spaces are replaced after the control characters are escaped, so "a b" becomes "a\x20b". The
// search resumes at the replacement, which holds no space.
std::string field(std::string_view text) {
  if (text.empty()) return "-";
  // A space inside a field would shift the ones after it.
  std::string shown = escape_control_characters(text);
  for (std::size_t at = shown.find(' '); at != std::string::npos;
       at = shown.find(' ', at)) {
    shown.replace(at, 1, "\\x20");
  }
  return shown;
}

// Whole seconds since the epoch; "Z" marks the time as UTC.
std::string now_text() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return format_date_time_utc(seconds) + "Z";
}

std::string rotated_name(int index) {
  return "quilmor-console." + std::to_string(index) + ".log";
}

}  // namespace

// The query is cut off before field runs, so its values never reach the log.
std::string request_line(const RequestRecord& record) {
  std::string_view path = record.path;
  if (const std::size_t query = path.find('?');
      query != std::string_view::npos) {
    path = path.substr(0, query);
  }
  return field(record.account) + " " + field(record.address) + " " +
         field(record.method) + " " + field(path) + " " +
         std::to_string(record.status) + " " +
         std::to_string(record.milliseconds) + "ms";
}

RequestLog::RequestLog(std::string folder, std::ostream& err)
    : err_(err), folder_(std::move(folder)) {
  // An empty path_ is what write reads as standard error only.
  if (folder_.empty()) return;
  path_ = (fs::path(folder_) / "quilmor-console.log").string();
  std::error_code error;
  // The existing file's size is counted so the limit covers lines written before; a missing file
  // counts as 0.
  const auto size = fs::file_size(path_, error);
  size_ = error ? 0 : size;
}

void RequestLog::request(const RequestRecord& record) {
  write(request_line(record));
}

void RequestLog::failed_login(std::string_view account,
                              std::string_view address) {
  write("inicio de sesión fallido: cuenta " + field(account) + " desde " +
        field(address));
}

void RequestLog::note(std::string_view text) {
  write(escape_control_characters(text));
}

void RequestLog::write(std::string_view text) {
  // The line is built before taking the lock. The lock then keeps lines whole and keeps size_
  // matching the file.
  const std::string line = now_text() + " " + std::string(text) + "\n";
  const std::lock_guard lock(mutex_);
  err_ << line << std::flush;
  if (path_.empty() || broken_) return;
  // The size_ > 0 check writes an over-long line into a fresh file instead of rotating again.
  // Example: with size_ at 1,048,500, a 100-byte line reaches 1,048,600, which is over 1,048,576,
  // so the file rotates first.
  if (size_ > 0 && size_ + line.size() > kConsoleLogLimitBytes) rotate();
  if (!file_.is_open()) {
    // A link or a folder in the log's place is not followed or written.
    std::error_code error;
    const auto status = fs::symlink_status(path_, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      broken_ = true;
      err_ << "[!] No se pudo escribir el registro de la consola " << path_
           << ": no es un archivo normal.\n";
      return;
    }
    file_.open(path_, std::ios::app | std::ios::binary);
    if (!file_) {
      broken_ = true;
      err_ << "[!] No se pudo escribir el registro de la consola " << path_
           << ".\n";
      return;
    }
  }
  file_ << line << std::flush;
  size_ += line.size();
}

// quilmor-console.4.log -> .5.log, ..., quilmor-console.log -> .1.log.
void RequestLog::rotate() {
  // The file is closed before the renames; the next write reopens path_ as a new file.
  file_.close();
  const fs::path folder(folder_);
  // Works from the highest index down so each rename targets a name already moved: .4 onto .5
  // drops the old .5, and the index 0 case moves the live file to .1. Rename errors, such as a
  // missing file, are ignored.
  for (int index = kConsoleLogsKept - 1; index >= 0; --index) {
    const fs::path from =
        index == 0 ? fs::path(path_) : folder / rotated_name(index);
    std::error_code error;
    fs::rename(from, folder / rotated_name(index + 1), error);
  }
  size_ = 0;
}

}  // namespace quilmor::console
