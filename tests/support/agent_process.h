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
};

AgentRun run_agent_process(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& env,
                           const std::string& working_directory);

}  // namespace quilmor::testing
