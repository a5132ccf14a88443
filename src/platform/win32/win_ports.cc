/*
 * Implements the small Windows ports with Win32 calls, converting between UTF-8 and UTF-16 at each
 * call. Environment reads and the executable path ask again with a larger buffer until the text
 * fits, and give up past kMaxUnits. The console picks its standard handles once, at construction,
 * and each line then goes out as UTF-16 to a console or as UTF-8 bytes to a pipe or file. The
 * clocks, counters and token queries return nothing, rather than a guess, when the call fails.
 */
#include "platform/win32/win_ports.h"

// shellapi.h needs the declarations of windows.h first.
#include "platform/win32/windows_api.h"
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "platform/win32/owners.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace quilmor::win32 {
namespace {

// The largest value a Win32 string buffer is ever asked to hold (the
// environment block and long paths stay below 32,767 units).
constexpr DWORD kMaxUnits = 32'768;

bool has_char(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> WinEnvironment::get(std::string_view name) {
  // A NUL inside the name would cut the wide C string short and read a different variable.
  if (name.empty() || has_char(name, '\0')) return std::nullopt;
  const std::wstring wide_name = to_wide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // Cleared first because a zero result is told apart from a failure only by the last error.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      // Zero is both "not set" and "set to an empty text".
      if (GetLastError() == ERROR_SUCCESS) return std::string();
      return std::nullopt;
    }
    if (n < buffer.size())
      return from_wide(std::wstring_view(buffer.data(), n));
    // Too small a buffer makes the call return the size it needs, NUL included: a 300-unit value
    // returns 301 into the 256-unit buffer, then 300 after the resize to 301.
    if (n > kMaxUnits) return std::nullopt;
    buffer.resize(n);  // n counts the terminating NUL here
  }
}

Status WinEnvironment::set(std::string_view name, std::string_view value) {
  if (name.empty() || has_char(name, '=') || has_char(name, '\0') ||
      has_char(value, '\0')) {
    return Error{ErrorKind::kInvalid, "invalid environment variable"};
  }
  if (!SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str())) {
    return last_error();
  }
  return {};
}

WinConsole::WinConsole()
    : out_(open_stream(STD_OUTPUT_HANDLE)),
      err_(open_stream(STD_ERROR_HANDLE)) {}

// A process with no such handle gets nullptr or INVALID_HANDLE_VALUE; either leaves the Stream
// empty, so write_line drops its lines. GetConsoleMode succeeds only on a console handle, so a
// pipe or file is marked as not a console.
WinConsole::Stream WinConsole::open_stream(std::uint32_t which) {
  Stream stream;
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return stream;
  DWORD mode = 0;
  stream.handle = handle;
  stream.is_console = GetConsoleMode(handle, &mode) != 0;
  return stream;
}

// The newline is added before any conversion so that it goes out in the same writes as the line.
// Both loops continue after a partial write and stop on a failure or on zero written, which would
// otherwise never advance.
void WinConsole::write_line(const Stream& stream, std::string_view line) {
  if (stream.handle == nullptr) return;
  std::string text(line);
  text.push_back('\n');
  if (stream.is_console) {
    const std::wstring wide = to_wide(text);
    std::size_t done = 0;
    while (done < wide.size()) {
      // Console writes are limited in size; write in pieces.
      const DWORD piece =
          static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      DWORD written = 0;
      if (!WriteConsoleW(stream.handle, wide.data() + done, piece, &written,
                         nullptr) ||
          written == 0) {
        return;  // a closed console loses the line, not the run
      }
      done += written;
    }
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    if (!WriteFile(stream.handle, text.data() + done, piece, &written,
                   nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

void WinConsole::out(std::string_view line) { write_line(out_, line); }
void WinConsole::err(std::string_view line) { write_line(err_, line); }

UtcTime WinClock::now_utc() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  // FILETIME splits one 64-bit count of 100-nanosecond units into two 32-bit halves.
  const std::uint64_t units =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return utc_from_filetime(units);
}

std::uint64_t WinClock::monotonic_ms() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER counter{};
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
      !QueryPerformanceCounter(&counter)) {
    return GetTickCount64();
  }
  const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
  const auto c = static_cast<std::uint64_t>(counter.QuadPart);
  // Whole seconds and the remainder are scaled apart so that c * 1000 cannot overflow: f =
  // 10,000,000 and c = 25,000,000 give 2 * 1000 + 5,000,000 * 1000 / 10,000,000 = 2500 ms.
  return c / f * 1000u + c % f * 1000u / f;
}

std::uint64_t WinCounters::tick_count_ms() { return GetTickCount64(); }

std::optional<MemoryStatus> WinCounters::memory_status() {
  MEMORYSTATUSEX status{};
  static_assert(sizeof status == 64, "MEMORYSTATUSEX is 64 bytes");
  // The call reads dwLength to know the structure's size, so it is set first.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
}

std::optional<std::uint32_t> WinElevation::token_elevation() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    return std::nullopt;
  }
  TOKEN_ELEVATION elevation{};
  static_assert(sizeof elevation == 4, "TOKEN_ELEVATION is 4 bytes");
  DWORD returned = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation,
                           sizeof elevation, &returned)) {
    return std::nullopt;
  }
  // Nonzero when the process token is elevated.
  return static_cast<std::uint32_t>(elevation.TokenIsElevated);
}

std::optional<std::string> WinElevation::executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(),
                                       static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A full buffer means the path was cut short: grow and ask again.
    if (n < buffer.size())
      return from_wide(std::wstring_view(buffer.data(), n));
    // Sizes double from MAX_PATH (260, 520, …, 33,280); a path that still fills 33,280 units is
    // given up.
    if (buffer.size() >= kMaxUnits) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::int64_t WinElevation::shell_execute_runas(const std::string& file,
                                               const std::string& parameters) {
  const std::wstring wide_file = to_wide(file);
  const std::wstring wide_parameters = to_wide(parameters);
  const HINSTANCE result = ShellExecuteW(
      nullptr, L"runas", wide_file.c_str(),
      parameters.empty() ? nullptr : wide_parameters.c_str(), nullptr, SW_SHOW);
  // ShellExecuteW's result is a number, not a real instance handle; it is returned as it is for
  // the caller to read.
  return static_cast<std::int64_t>(reinterpret_cast<INT_PTR>(result));
}

}  // namespace quilmor::win32
