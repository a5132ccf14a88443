// Settings are environment variables of the process, optionally supplied
// by one .env file that never overrides a variable already set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace quilmor {

struct EnvAssignment {
  std::string name;
  std::string value;
};

// The assignments of a .env text, in file order, before the rule for
// existing variables is applied. Lines without "=" and comments are left out.
std::vector<EnvAssignment> parse_env_text(std::string_view text);

// Finds the first .env (current directory, its parent, then
// %ProgramData%\Quilmor) and adds its assignments to the environment.
// Never fails and prints nothing.
void load_env_file(Environment& env, FileSystem& fs);

}  // namespace quilmor
