// One run of the agent, from the settings file to the final banner.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quilmor {

// `arguments` is the whole argument list, the program path first. Returns
// the exit status: 0 for every normal end, 1 for the fatal privilege end.
int run_agent(Platform& platform, const std::vector<std::string>& arguments);

}  // namespace quilmor
