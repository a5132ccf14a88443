/*
 * Implements the sim backend's host ports on POSIX calls: environment reads and writes go straight
 * to the process environment, console lines are written whole to the two standard descriptors, and
 * the clocks read CLOCK_REALTIME and CLOCK_MONOTONIC. PosixClock samples the monotonic clock when
 * constructed and, when a start instant is pinned, adds the elapsed time to that instant.
 */
#include "platform/sim/posix_ports.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "common/text.h"
#include "platform/sim/posix_error.h"

namespace quilmor::sim {
namespace {

void write_all(int fd, std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried, and a short write loops with the remaining bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed stream loses the line, not the run
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> PosixEnvironment::get(std::string_view name) {
  const std::string key(name);
  // A name with an embedded NUL would be cut short by c_str, so it is reported as unset.
  if (key.find('\0') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(key.c_str());
  // A value that is not valid UTF-8 is reported absent, like an unset one.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Status PosixEnvironment::set(std::string_view name, std::string_view value) {
  const std::string key(name);
  const std::string text(value);
  // The two-unit literal makes find_first_of look for both '=' and NUL; a plain "=\0" would stop
  // at the NUL and hold only '='.
  if (key.empty() ||
      key.find_first_of(std::string("=\0", 2)) != std::string::npos ||
      text.find('\0') != std::string::npos) {
    return error_from_errno(EINVAL);
  }
  // The overwrite flag 1 replaces an existing value.
  if (::setenv(key.c_str(), text.c_str(), 1) != 0)
    return error_from_errno(errno);
  return {};
}

void PosixConsole::out(std::string_view line) {
  write_all(STDOUT_FILENO, line);
}
void PosixConsole::err(std::string_view line) {
  write_all(STDERR_FILENO, line);
}

UtcTime host_now_utc() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<std::int64_t>(now.tv_sec),
          static_cast<std::uint32_t>(now.tv_nsec)};
}

// The monotonic reading taken here is the zero point for the elapsed time added to a pinned start.
PosixClock::PosixClock(std::optional<UtcTime> pinned_start)
    : pinned_start_(pinned_start), started_ms_(monotonic_ms()) {}

UtcTime PosixClock::now_utc() {
  if (!pinned_start_) return host_now_utc();
  // E.g. pinned start 10 s plus 900000000 ns and 1250 ms elapsed: nanoseconds is 900000000 +
  // 250000000 = 1150000000, so the result is 12 s and 150000000 ns.
  const std::uint64_t elapsed_ms = monotonic_ms() - started_ms_;
  const std::uint64_t nanoseconds =
      pinned_start_->nanoseconds + elapsed_ms % 1000u * 1'000'000u;
  return {pinned_start_->seconds +
              static_cast<std::int64_t>(elapsed_ms / 1000u) +
              static_cast<std::int64_t>(nanoseconds / 1'000'000'000u),
          static_cast<std::uint32_t>(nanoseconds % 1'000'000'000u)};
}

// Milliseconds since an unspecified point; the value never goes backward, unlike the wall clock.
std::uint64_t PosixClock::monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

}  // namespace quilmor::sim
