// A shell command as the tests run the project's scripts and tools: its
// standard output and exit status.
#pragma once

#include <string>

namespace quilmor::testing {

// The standard output of a shell command and its exit status (-1 when it
// did not start or did not exit).
struct ShellRun {
  int status = -1;
  std::string out;
};
ShellRun run_shell(const std::string& command);

// Text quoted for the shell.
std::string shell_quote(const std::string& text);

}  // namespace quilmor::testing
