// Settings are environment variables of the process, optionally supplied
// by one .env file that never overrides a variable already set.
#pragma once

#include <optional>
#include <string>

#include "common/env_text.h"
#include "platform/platform.h"

namespace quilmor {

// The text's rules (parse_env_text) are common/env_text.h.

// Finds the first .env (current directory, its parent, then
// %ProgramData%\Quilmor) and adds its assignments to the environment. An
// entry of that name stops the search whatever it is; it is read only as a
// regular file of at most kSettingsFileBytes, never through a link, and
// decoded by env_file_text. The %ProgramData%\Quilmor one is read only when
// it and its folder are the agent's own (is_own_entry); the run moves it
// aside otherwise. Never fails and prints nothing: when the entry
// found is not loaded, the result is the warning line that names it and
// says why, for the caller to print once the run's console is set up.
std::optional<std::string> load_env_file(Environment& env, FileSystem& fs);

}  // namespace quilmor
