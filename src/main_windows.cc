// Entry point of the Windows build: the agent on the machine it runs on.
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/win_platform.h"
#include "run_flow.h"

// The wide entry point gets the arguments as the system holds them.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(quilmor::win32::from_wide_lossy(argv[i]));
  }
  quilmor::win32::WinMachine machine;
  return quilmor::run_agent(machine.platform(), arguments);
}
