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

}  // namespace quilmor::testing
