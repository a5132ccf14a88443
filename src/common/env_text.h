// The text of a .env settings file: KEY=VALUE lines, read the same way by
// the agent and the console.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quilmor {

struct EnvAssignment {
  std::string name;
  std::string value;
};

// The assignments of a .env text, in file order, before the rule for
// existing variables is applied. Lines without "=" and comments are left out.
std::vector<EnvAssignment> parse_env_text(std::string_view text);

// Whether the OS can hold the assignment as a variable: a name that is not
// empty and holds neither "=" nor NUL, and a value without NUL. A loader
// skips the others and goes on.
bool acceptable_env_assignment(const EnvAssignment& assignment);

}  // namespace quilmor
