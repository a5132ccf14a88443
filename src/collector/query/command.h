// Starting the system tools the collectors rely on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quilmor {

struct CommandOutput {
  std::optional<std::int32_t> exit_code;
  std::string stdout_text;  // UTF-8; invalid bytes became U+FFFD
};

// Runs `program` with exactly these arguments (quoted by the Windows
// command-line rules) and waits for it. Fails only when it cannot start;
// a non-zero exit code is for the caller to judge.
Result<CommandOutput> run_command(ProcessRunner& processes,
                                  const std::string& program,
                                  const std::vector<std::string>& arguments);

}  // namespace quilmor
