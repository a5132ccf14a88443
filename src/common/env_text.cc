#include "common/env_text.h"

#include "common/text.h"

namespace quilmor {
namespace {

std::string_view strip_all(std::string_view value, char quote) {
  while (!value.empty() && value.front() == quote) value.remove_prefix(1);
  while (!value.empty() && value.back() == quote) value.remove_suffix(1);
  return value;
}

}  // namespace

std::vector<EnvAssignment> parse_env_text(std::string_view text) {
  std::vector<EnvAssignment> assignments;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;

    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = trim(line.substr(eq + 1));
    value = strip_all(strip_all(value, '"'), '\'');
    assignments.push_back(
        {std::string(trim(line.substr(0, eq))), std::string(value)});
  }
  return assignments;
}

bool acceptable_env_assignment(const EnvAssignment& a) {
  if (a.name.empty()) return false;
  if (a.name.find('=') != std::string::npos) return false;
  if (a.name.find('\0') != std::string::npos) return false;
  return a.value.find('\0') == std::string::npos;
}

}  // namespace quilmor
