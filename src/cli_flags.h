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
  // "--help", "-h" or "/?"; and "--version". Either ends the run at once.
  bool help = false;
  bool version = false;
};

// Every argument, the program path included, is compared whole and
// case-sensitively with each flag; anything else is ignored.
CliFlags parse_cli_flags(const std::vector<std::string>& arguments);

// The arguments after the program path that match no flag but look like
// one (they start with "-" or "/"), in order, each once per occurrence.
// They are still ignored; the driver warns about them so a typo such as
// --DRY-RUN does not pass unnoticed.
std::vector<std::string> unknown_switches(
    const std::vector<std::string>& arguments);

// The warning line for one such argument.
std::string unknown_switch_warning(const std::string& argument);

// What "--help" prints (several lines, no final line feed), and the one
// line of "--version".
std::string usage_text();
std::string version_text();

// The text a help or version run prints instead of running, or absent for
// a real run. Help wins when both are asked for.
std::optional<std::string> early_answer(const CliFlags& flags);

inline constexpr const char* kRunModeAutomatic = "AUTOMATICO";
inline constexpr const char* kRunModeManual = "MANUAL_CLI";

// The run mode, or absent when the cleanup must not run. `auto_clean` is
// the AUTO_CLEAN setting; absent counts as "true".
std::optional<std::string> decide_run_mode(
    const CliFlags& flags, const std::optional<std::string>& auto_clean);

}  // namespace quilmor
