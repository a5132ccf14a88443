// Administrator rights: the token check and the elevated relaunch.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quilmor {

// True only when the token query succeeded and reports an elevated token.
bool is_process_elevated(Elevation& elevation);

// The two warning lines printed before a relaunch or the fatal end.
void print_not_elevated_warning(Console& console);

// The parameter text handed to the elevated copy.
std::string build_relaunch_parameters(const std::vector<std::string>& args);

// Starts the elevated copy with `args` (program path excluded). Returns the
// exit status for this process: 0 when the copy was started, 1 after the
// refusal and fatal lines otherwise.
int relaunch_elevated(Platform& platform, const std::vector<std::string>& args);

// Prints the fatal privilege lines; returns the exit status 1. The caller
// must end the process with it at once.
int exit_not_elevated(Console& console);

}  // namespace quilmor
