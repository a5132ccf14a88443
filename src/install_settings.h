// The settings an installer hands the agent: "--install-settings" and then
// NAME=VALUE arguments, which the agent writes into
// %ProgramData%\Quilmor\.env (created for administrators and SYSTEM only,
// as the agent's other folders). The Windows package runs it with its
// public properties; an empty value is a property not given, whose line
// stays as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/env_text.h"
#include "platform/platform.h"

namespace quilmor {

inline constexpr const char* kInstallSettingsFlag = "--install-settings";
// The exit status of arguments refused.
inline constexpr int kInstallSettingsRefused = 2;

// The settings an installer may write, in the order a new .env lists them.
const std::vector<std::string>& installable_settings();

// The .env text with each assignment in place of the first line of its
// name, or added at the end; later lines of that name are dropped and
// every other line (comments included) stays as it was. The text ends
// with a line feed.
std::string merge_env_text(std::string_view text,
                           const std::vector<EnvAssignment>& given);

// The whole run of "--install-settings": the arguments after the flag are
// checked (a known name, a value the .env reads back unchanged), the
// public key file of DB_CUSTODY_PUBLIC_KEY is copied beside the .env and
// named there, and the merged .env replaces the old one in one rename.
// Returns the exit status: 0, 2 for arguments refused (nothing is
// written), 4 when the folder or a file could not be written.
int install_settings(Platform& platform,
                     const std::vector<std::string>& arguments);

}  // namespace quilmor
