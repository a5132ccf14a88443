#include "settings.h"

#include "common/windows_path.h"

namespace quilmor {
namespace {

std::string not_loaded(const std::string& path, const std::string& why) {
  return "[!] No se aplica " + path + " (" + why +
         "): esta ejecución sigue sin sus ajustes.";
}

std::optional<std::string> load_file(Environment& env, FileSystem& fs,
                                     const std::string& path) {
  const Result<std::string> bytes =
      fs.read_settings_file(path, kSettingsFileBytes);
  if (!bytes) return not_loaded(path, bytes.error().message);
  const std::optional<std::string> text = env_file_text(*bytes);
  if (!text) {
    return not_loaded(path,
                      "no es texto UTF-8, ni UTF-16 con su marca de orden de "
                      "bytes");
  }
  for (const EnvAssignment& assignment : parse_env_text(*text)) {
    // Names the OS cannot hold: the loader skips these lines and goes on.
    if (!acceptable_env_assignment(assignment)) continue;
    if (env.get(assignment.name)) continue;
    // A refusal by the OS skips this line only.
    (void)env.set(assignment.name, assignment.value);
  }
  return std::nullopt;
}

// The entry itself, never what a link names: a link whose target is gone
// is an entry too, and stops the search where it stands.
bool exists(FileSystem& fs, const std::string& path) {
  return fs.examine_entry(path).ok();
}

bool own_entry(FileSystem& fs, const std::string& path) {
  const auto entry = fs.examine_ownership(path);
  return entry && is_own_entry(*entry);
}

}  // namespace

std::optional<std::string> load_env_file(Environment& env, FileSystem& fs) {
  if (const auto cwd = fs.current_directory()) {
    const std::string here = join_path(*cwd, ".env");
    if (exists(fs, here)) return load_file(env, fs, here);
    const std::string parent = join_path(join_path(*cwd, ".."), ".env");
    if (exists(fs, parent)) return load_file(env, fs, parent);
  }
  if (const auto program_data = env.get("ProgramData")) {
    const std::string folder = join_path(*program_data, "Quilmor");
    const std::string shared = join_path(folder, ".env");
    if (!exists(fs, shared)) return std::nullopt;
    // A .env that users could have written (an older install's folder, one
    // a user made before the install) would name the server and the
    // custody key the run hands recovery keys to: it is left unread, and
    // the run moves it aside and says so once its log is set up.
    if (!own_entry(fs, folder) || !own_entry(fs, shared)) return std::nullopt;
    return load_file(env, fs, shared);
  }
  return std::nullopt;
}

}  // namespace quilmor
