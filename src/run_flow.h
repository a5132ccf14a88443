// One run of the agent, from the settings file to the final banner.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quilmor {

// How a run ended, for the system's event log: the outcome and its reason,
// one line in Spanish with no secret in it. kNone: a run that stored
// nothing on purpose (--json, --dry-run, --help, an installer's settings
// written, a relaunch that started the elevated copy).
enum class RunOutcome {
  kNone,
  kStored,
  kCached,
  kReportLost,
  kNotElevated,
  kUsageError
};
struct RunEnd {
  RunOutcome outcome = RunOutcome::kNone;
  std::string reason;
};

// `arguments` is the whole argument list, the program path first. Returns
// the exit status: 0 for every normal end, 1 for the fatal privilege end.
// `end`, when given, receives how the run ended.
int run_agent(Platform& platform, const std::vector<std::string>& arguments,
              RunEnd* end = nullptr);

}  // namespace quilmor
