// The text of a .env settings file: KEY=VALUE lines, read the same way by
// the agent and the console.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmor {

// The text of a .env file's bytes as UTF-8, or absent when it is none the
// loader takes (nothing of it is loaded then). Editors on Windows save
// with a byte-order mark: a UTF-8 one is dropped; with a UTF-16 one (either
// byte order) the file is decoded as UTF-16, and an odd byte count or an
// unpaired surrogate makes it unreadable, as invalid UTF-8 does without a
// mark. A UTF-16 file without its mark is not recognised.
std::optional<std::string> env_file_text(std::string_view bytes);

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
