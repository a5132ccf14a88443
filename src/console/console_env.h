// The console's optional .env file: the first of the current directory and
// its parent, read by the agent's rules (common/env_text.h: a byte-order
// mark, UTF-16) and the agent's bounds (FileSystem::read_settings_file: a
// regular file, no link, no pipe, at most kSettingsFileBytes); a variable
// already set is never overridden.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace quilmor::console {

struct ConsoleEnv {
  // The folder the file was read from, or the current directory when there
  // is none (the folder of the console's log).
  std::string folder;
  // Why the .env found there was not loaded, as one line; none when it was
  // loaded or there was none.
  std::optional<std::string> warning;
};

// Adds the .env file's assignments to `env`. An entry named .env stops the
// search whatever it is; when it cannot be read or decoded, nothing of it
// is added and `warning` says so.
ConsoleEnv load_console_env(Environment& env, FileSystem& fs);

}  // namespace quilmor::console
