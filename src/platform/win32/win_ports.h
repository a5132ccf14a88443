// The small Windows ports: environment, console, clocks, counters and the
// token / relaunch calls.
#pragma once

#include "platform/platform.h"

namespace quilmor::win32 {

class WinEnvironment : public Environment {
 public:
  // Absent when the variable is unset or its value is not valid UTF-16.
  std::optional<std::string> get(std::string_view name) override;
  // Names that are empty or hold "=" or NUL, and values holding NUL, are
  // refused with kInvalid.
  Status set(std::string_view name, std::string_view value) override;
};

// A console window gets UTF-16 through WriteConsoleW, so accents and "✓"
// show in any code page; a redirected handle (pipe, file) gets UTF-8 bytes.
class WinConsole : public Console {
 public:
  WinConsole();
  void out(std::string_view line) override;
  void err(std::string_view line) override;

 private:
  struct Stream {
    void* handle = nullptr;  // the standard handle; nullptr when absent
    bool is_console = false;
  };
  static Stream open_stream(std::uint32_t which);
  static void write_line(const Stream& stream, std::string_view line);

  Stream out_;
  Stream err_;
};

class WinClock : public Clock {
 public:
  UtcTime now_utc() override;
  std::uint64_t monotonic_ms() override;
};

class WinCounters : public SystemCounters {
 public:
  std::uint64_t tick_count_ms() override;
  std::optional<MemoryStatus> memory_status() override;
};

class WinElevation : public Elevation {
 public:
  std::optional<std::uint32_t> token_elevation() override;
  std::optional<std::string> executable_path() override;
  std::int64_t shell_execute_runas(const std::string& file,
                                   const std::string& parameters) override;
};

}  // namespace quilmor::win32
