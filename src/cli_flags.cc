#include "cli_flags.h"

#include "common/text.h"

namespace quilmor {

CliFlags parse_cli_flags(const std::vector<std::string>& arguments) {
  CliFlags flags;
  for (const std::string& argument : arguments) {
    if (argument == "--json") flags.json = true;
    if (argument == "--dry-run") flags.dry_run = true;
    if (argument == "--clean") flags.clean = true;
    if (argument == "--no-clean") flags.no_clean = true;
    if (argument == "--no-elevate") flags.no_elevate = true;
  }
  return flags;
}

std::optional<std::string> decide_run_mode(
    const CliFlags& flags, const std::optional<std::string>& auto_clean) {
  if (flags.no_clean) return std::nullopt;
  if (flags.clean) return kRunModeManual;
  const std::string lowered = to_lower(auto_clean.value_or("true"));
  if (lowered == "1" || lowered == "true") return kRunModeAutomatic;
  return std::nullopt;
}

}  // namespace quilmor
