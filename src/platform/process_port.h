// Child processes and machine counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/volume_port.h"

namespace quilmor {

struct ProcessResult {
  std::optional<std::int32_t> exit_code;
  std::string stdout_bytes;  // raw bytes; standard error is discarded
};

// Settings a child never sees: the agent's .env puts them in its own
// environment, and a started tool has no use for them.
inline constexpr const char* kChildHiddenVariables[] = {"DB_PASSWORD",
                                                        "DB_CUSTODY_KEY"};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts `program` (found by the platform's own search) with the argument
  // text already quoted by the Windows rules, an empty standard input and
  // both outputs drained while it runs. The child gets the agent's
  // environment without the database secrets (kChildHiddenVariables).
  // Waits at most the child limit the runner was made with
  // (WaitLimitSource): a child still running
  // then is ended together with every process it started, and the call
  // fails (kIo) with no output. So does a child whose standard output
  // passes kMaxChildOutputBytes (standard error is read and dropped, never
  // kept). When the child has ended and both outputs are closed, every
  // process it started that is still running is ended too: nothing the
  // child started outlives the call. Fails otherwise only when the program
  // cannot be started.
  virtual Result<ProcessResult> run(const std::string& program,
                                    const std::string& argument_text) = 0;
};

class SystemCounters {
 public:
  virtual ~SystemCounters() = default;
  // Milliseconds since the system started.
  virtual std::uint64_t tick_count_ms() = 0;
  // Physical memory, or absent when the memory-status call fails.
  virtual std::optional<MemoryStatus> memory_status() = 0;
};

}  // namespace quilmor
