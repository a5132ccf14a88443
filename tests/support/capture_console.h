// Console double that keeps what each writer received.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quilmor::testing {

class CaptureConsole : public Console {
 public:
  void out(std::string_view line) override {
    stdout_text.append(line);
    stdout_text.push_back('\n');
  }
  void err(std::string_view line) override {
    stderr_text.append(line);
    stderr_text.push_back('\n');
  }

  std::string stdout_text;
  std::string stderr_text;
};

// The ports of `base` with `console` in place of its own.
inline Platform with_console(const Platform& base, Console& console) {
  return {base.env,       base.fs,       console,       base.clock,
          base.elevation, base.counters, base.registry, base.wmi,
          base.processes, base.volumes,  base.sockets,  base.sealing};
}

}  // namespace quilmor::testing
