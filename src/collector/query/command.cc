/*
 * Joins the arguments into one Windows command line, runs the program through the process runner,
 * and returns its exit code with stdout decoded as lossy UTF-8.
 */
#include "collector/query/command.h"

#include "common/text.h"
#include "common/command_line.h"

namespace quilmor {

Result<CommandOutput> run_command(ProcessRunner& processes,
                                  const std::string& program,
                                  const std::vector<std::string>& arguments) {
  auto ran = processes.run(program, join_windows_arguments(arguments));
  if (!ran) return ran.error();
  return CommandOutput{ran->exit_code, decode_utf8_lossy(ran->stdout_bytes)};
}

}  // namespace quilmor
