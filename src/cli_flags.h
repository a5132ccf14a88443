// Command-line flags and the run mode they choose with AUTO_CLEAN.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quilmor {

struct CliFlags {
  bool json = false;
  bool dry_run = false;
  bool clean = false;
  bool no_clean = false;
  bool no_elevate = false;
};

// Every argument, the program path included, is compared whole and
// case-sensitively with each flag; anything else is ignored.
CliFlags parse_cli_flags(const std::vector<std::string>& arguments);

inline constexpr const char* kRunModeAutomatic = "AUTOMATICO";
inline constexpr const char* kRunModeManual = "MANUAL_CLI";

// The run mode, or absent when the cleanup must not run. `auto_clean` is
// the AUTO_CLEAN setting; absent counts as "true".
std::optional<std::string> decide_run_mode(
    const CliFlags& flags, const std::optional<std::string>& auto_clean);

}  // namespace quilmor
