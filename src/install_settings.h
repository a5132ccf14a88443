// The settings an installer hands the agent: "--install-settings" and then
// NAME=VALUE arguments, or "--install-settings-hex" and NAME=HEX arguments
// (each value's UTF-8 bytes in hexadecimal, so that no command-line quoting
// rule can reach them), which the agent writes into
// %ProgramData%\Quilmor\.env. The Windows package runs the hex form with
// its public properties; an empty value is a property not given, whose line
// stays as it was; a name given twice is refused.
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
// checked (a known name given once, a value the .env reads back
// unchanged) and the public key of DB_CUSTODY_PUBLIC_KEY read and checked;
// then the folder, the files it keeps and logs\ and cache\ are made the
// agent's own (OwnFolders: what is not is moved aside and made anew), the
// key is copied beside the .env and named there, and the merged .env, a new
// private file, replaces the old one in one rename. Returns the exit
// status: 0, 2 for arguments or a key refused (nothing is written), 4 when
// the folder could not be made the agent's own or a file could not be
// read or written (no setting is written).
int install_settings(Platform& platform,
                     const std::vector<std::string>& arguments);

}  // namespace quilmor
