// Child processes through CreateProcessW with pipes.
//
// A program is looked for only in the system directory and then in the
// absolute folders of PATH, never in the current directory or in the
// agent's own folder: an elevated agent started from a writable folder
// must not run a planted manage-bde.exe.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/wait_limits.h"

namespace quilmor::win32 {

class WinProcessRunner : public ProcessRunner {
 public:
  // `limits` gives the child limit of each call and must outlive the
  // runner.
  explicit WinProcessRunner(const WaitLimitSource& limits) : limits_(limits) {}

  // `program` is a plain file name; ".exe" is tried when it has no
  // extension. Standard input is the NUL device; standard output is kept
  // and standard error read and dropped, both while the child runs.
  Result<ProcessResult> run(const std::string& program,
                            const std::string& argument_text) override;

  // The full path the search finds, or absent.
  static std::optional<std::wstring> find_program(const std::string& program);

 private:
  const WaitLimitSource& limits_;
};

}  // namespace quilmor::win32
