/*
 * Loads console settings from a .env file into the process environment without overriding
 * variables that are already set. load_console_env tries the current directory, then its parent,
 * and picks the first folder whose .env entry exists. It returns that folder with an optional
 * warning; load_file reads, decodes and applies the file.
 */
#include "console/console_env.h"

#include <filesystem>

#include "common/env_text.h"

namespace quilmor::console {
namespace {

std::optional<std::string> load_file(Environment& env, FileSystem& fs,
                                     const std::string& path) {
  // The read is capped at kSettingsFileBytes.
  const Result<std::string> bytes =
      fs.read_settings_file(path, kSettingsFileBytes);
  const std::optional<std::string> text =
      bytes ? env_file_text(*bytes) : std::nullopt;
  // A read or decoding failure applies nothing and returns a Spanish warning that names the cause.
  if (!text) {
    return "[!] No se aplica " + path + " (" +
           (bytes ? std::string("no es texto UTF-8, ni UTF-16 con su marca "
                                "de orden de bytes")
                  : bytes.error().message) +
           "): la consola sigue sin sus ajustes.";
  }
  for (const EnvAssignment& assignment : parse_env_text(*text)) {
    if (!acceptable_env_assignment(assignment)) continue;
    // Variables already in the environment win over the file; the result of set is ignored.
    if (env.get(assignment.name)) continue;
    (void)env.set(assignment.name, assignment.value);
  }
  return std::nullopt;
}

}  // namespace

ConsoleEnv load_console_env(Environment& env, FileSystem& fs) {
  const auto cwd = fs.current_directory();
  // Without a current directory the search is skipped and no warning is given.
  if (!cwd) return {".", std::nullopt};
  const std::filesystem::path here(*cwd);
  for (const std::filesystem::path& folder : {here, here.parent_path()}) {
    const std::string file = (folder / ".env").string();
    // The entry itself: a link (even one whose target is gone) stops the
    // search as the agent's loader does.
    if (fs.examine_entry(file)) {
      return {folder.string(), load_file(env, fs, file)};
    }
  }
  return {here.string(), std::nullopt};
}

}  // namespace quilmor::console
