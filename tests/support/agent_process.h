// Runs the built agent as a process with exactly the given environment and
// collects both streams until every writer closed them (a relaunched copy
// included).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quilmor::testing {

struct AgentRun {
  int status = -1;
  std::string out;
  std::string err;
  // The run was still going after the guard's time and was killed (its
  // whole process group).
  bool killed = false;
};

// A guard for runs that a fault would leave waiting for ever (on a pipe,
// say): generous, so that it never ends a run that is merely slow.
inline constexpr int kHangGuardSeconds = 300;

// `kill_after_seconds` > 0 kills a run still going after that long.
AgentRun run_agent_process(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& env,
                           const std::string& working_directory,
                           int kill_after_seconds = 0);

}  // namespace quilmor::testing
