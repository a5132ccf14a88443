#include "settings.h"

#include "common/text.h"
#include "common/windows_path.h"

namespace quilmor {
namespace {

std::string_view strip_all(std::string_view value, char quote) {
  while (!value.empty() && value.front() == quote) value.remove_prefix(1);
  while (!value.empty() && value.back() == quote) value.remove_suffix(1);
  return value;
}

// Names the OS cannot hold: the loader skips these lines and goes on.
bool acceptable_variable(const EnvAssignment& a) {
  if (a.name.empty()) return false;
  if (a.name.find('=') != std::string::npos) return false;
  if (a.name.find('\0') != std::string::npos) return false;
  return a.value.find('\0') == std::string::npos;
}

void load_file(Environment& env, FileSystem& fs, const std::string& path) {
  const Result<std::string> text = fs.read_file(path);
  if (!text || !is_valid_utf8(*text)) return;
  for (const EnvAssignment& assignment : parse_env_text(*text)) {
    if (!acceptable_variable(assignment)) continue;
    if (env.get(assignment.name)) continue;
    // A refusal by the OS skips this line only.
    (void)env.set(assignment.name, assignment.value);
  }
}

bool exists(FileSystem& fs, const std::string& path) {
  return fs.metadata(path).ok();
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

void load_env_file(Environment& env, FileSystem& fs) {
  if (const auto cwd = fs.current_directory()) {
    const std::string here = join_path(*cwd, ".env");
    if (exists(fs, here)) return load_file(env, fs, here);
    const std::string parent = join_path(join_path(*cwd, ".."), ".env");
    if (exists(fs, parent)) return load_file(env, fs, parent);
  }
  if (const auto program_data = env.get("ProgramData")) {
    const std::string shared =
        join_path(join_path(*program_data, "Quilmor"), ".env");
    if (exists(fs, shared)) load_file(env, fs, shared);
  }
}

}  // namespace quilmor
