// The console's optional .env file: the first of the current directory and
// its parent, read by the agent's rules (common/env_text.h); a variable
// already set is never overridden.
#pragma once

#include <string>

#include "platform/platform.h"

namespace quilmor::console {

// Adds the .env file's assignments to `env` and returns the folder the
// file was read from, or the current directory when there is none (the
// folder of the console's log). A file that cannot be read or is not UTF-8
// adds nothing.
std::string load_console_env(Environment& env);

}  // namespace quilmor::console
