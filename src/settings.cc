#include "settings.h"

#include "common/text.h"
#include "common/windows_path.h"

namespace quilmor {
namespace {

void load_file(Environment& env, FileSystem& fs, const std::string& path) {
  const Result<std::string> text = fs.read_file(path);
  if (!text || !is_valid_utf8(*text)) return;
  for (const EnvAssignment& assignment : parse_env_text(*text)) {
    // Names the OS cannot hold: the loader skips these lines and goes on.
    if (!acceptable_env_assignment(assignment)) continue;
    if (env.get(assignment.name)) continue;
    // A refusal by the OS skips this line only.
    (void)env.set(assignment.name, assignment.value);
  }
}

bool exists(FileSystem& fs, const std::string& path) {
  return fs.metadata(path).ok();
}

}  // namespace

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
