#include "console/console_env.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/env_text.h"
#include "common/text.h"

namespace quilmor::console {
namespace {

namespace fs = std::filesystem;

void load_file(Environment& env, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in || !is_valid_utf8(text.str())) return;
  for (const EnvAssignment& assignment : parse_env_text(text.str())) {
    if (!acceptable_env_assignment(assignment)) continue;
    if (env.get(assignment.name)) continue;
    (void)env.set(assignment.name, assignment.value);
  }
}

}  // namespace

std::string load_console_env(Environment& env) {
  std::error_code error;
  const fs::path here = fs::current_path(error);
  if (error) return ".";
  for (const fs::path& folder : {here, here.parent_path()}) {
    const fs::path file = folder / ".env";
    if (fs::is_regular_file(file, error)) {
      load_file(env, file);
      return folder.string();
    }
  }
  return here.string();
}

}  // namespace quilmor::console
