// Child processes of the simulated machine: real programs from the
// profile's bin/ folder (its only search path), started with real pipes.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace quilmor::sim {

class SimProcessRunner : public ProcessRunner {
 public:
  explicit SimProcessRunner(std::string bin_folder)
      : bin_folder_(std::move(bin_folder)) {}

  // The argument text is split back by the Windows rules, as the started
  // program's runtime would.
  Result<ProcessResult> run(const std::string& program,
                            const std::string& argument_text) override;

 private:
  // bin/<name>, then bin/<name>.exe; only plain names are searched.
  std::optional<std::string> find(const std::string& program) const;

  std::string bin_folder_;
};

}  // namespace quilmor::sim
