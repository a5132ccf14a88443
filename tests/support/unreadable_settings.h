// What a standard user may put where the agent reads a settings file (a
// .env, DB_SSL_CA, the custody public key): each must be refused at once,
// never waited on or read whole. Every case names its own file, made by
// place() at the path given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quilmor::testing {

struct UnreadableSettingsFile {
  const char* what;
  // A fragment of the backend's reason, as the warning shows it.
  const char* reason;
  std::function<void(const std::filesystem::path&)> place;
};

// A named pipe nobody writes to, a link to an endless device, a link to a
// good file, a link to nothing and a file one byte past the bound (filled
// with `line` repeated, so that it would parse).
std::vector<UnreadableSettingsFile> unreadable_settings_files(
    const std::filesystem::path& good_file, const std::string& line);

}  // namespace quilmor::testing
