// Settings are environment variables of the process, optionally supplied
// by one .env file that never overrides a variable already set.
#pragma once

#include "common/env_text.h"
#include "platform/platform.h"

namespace quilmor {

// The text's rules (parse_env_text) are common/env_text.h.

// Finds the first .env (current directory, its parent, then
// %ProgramData%\Quilmor) and adds its assignments to the environment.
// Never fails and prints nothing.
void load_env_file(Environment& env, FileSystem& fs);

}  // namespace quilmor
