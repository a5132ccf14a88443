// Entry point of the Windows build: the agent on the machine it runs on.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/win_event_log.h"
#include "platform/win32/win_platform.h"
#include "run_flow.h"

namespace {

using quilmor::RunOutcome;
using quilmor::win32::EventType;

// One event per run that ended with an outcome, with the ids of
// src/quilmor-events.mc; a log that refuses it costs nothing.
void report_run_event(const quilmor::RunEnd& end) {
  struct Kind {
    RunOutcome outcome;
    EventType type;
    std::uint32_t id;
  };
  constexpr Kind kinds[] = {
      {RunOutcome::kStored, EventType::kInformation, 1},
      {RunOutcome::kCached, EventType::kWarning, 2},
      {RunOutcome::kReportLost, EventType::kError, 3},
      {RunOutcome::kNotElevated, EventType::kError, 4},
      {RunOutcome::kUsageError, EventType::kError, 5},
  };
  for (const Kind& kind : kinds) {
    if (kind.outcome == end.outcome) {
      (void)quilmor::win32::report_event(kind.type, kind.id, end.reason);
    }
  }
}

}  // namespace

// The wide entry point gets the arguments as the system holds them.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(quilmor::win32::from_wide_lossy(argv[i]));
  }
  quilmor::win32::WinMachine machine;
  quilmor::RunEnd end;
  const int status = quilmor::run_agent(machine.platform(), arguments, &end);
  report_run_event(end);
  return status;
}
