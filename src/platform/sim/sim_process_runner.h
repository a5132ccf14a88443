// Child processes of the simulated machine: real programs from the
// profile's bin/ folder (its only search path), started with real pipes.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/wait_limits.h"

namespace quilmor::sim {

class SimProcessRunner : public ProcessRunner {
 public:
  // `limits` gives the child limit of each call and must outlive the
  // runner.
  SimProcessRunner(std::string bin_folder, const WaitLimitSource& limits)
      : bin_folder_(std::move(bin_folder)), limits_(limits) {}

  // The argument text is split back by the Windows rules, as the started
  // program's runtime would.
  Result<ProcessResult> run(const std::string& program,
                            const std::string& argument_text) override;

 private:
  // bin/<name>, then bin/<name>.exe; only plain names are searched.
  std::optional<std::string> find(const std::string& program) const;

  std::string bin_folder_;
  const WaitLimitSource& limits_;
};

}  // namespace quilmor::sim
