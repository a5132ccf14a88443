/*
 * Simulates the Windows elevation token and the "runas" relaunch on a POSIX host. token_elevation
 * reports elevated inside a copy started by an accepted relaunch, and otherwise as the machine
 * profile says. shell_execute_runas returns the access-denied code when the profile refuses the
 * prompt. Otherwise it spawns the file with the split parameters and the current environment plus
 * the marker variable, so the new copy reports itself elevated.
 */
#include "platform/sim/sim_elevation.h"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "common/command_line.h"

extern char** environ;

namespace quilmor::sim {
namespace {

// ShellExecuteW results the shell gives for these outcomes.
constexpr std::int64_t kShellAccessDenied = 5;  // prompt refused
constexpr std::int64_t kShellFileNotFound = 2;
constexpr std::int64_t kShellStarted = 42;

}  // namespace

std::optional<std::uint32_t> SimElevation::token_elevation() {
  const char* copy = std::getenv(kElevatedCopyVariable);
  // Only the exact value "1" marks a relaunched copy; any other value falls back to the profile.
  if (copy != nullptr && std::string(copy) == "1") return 1u;
  return profile_.elevated ? 1u : 0u;
}

std::optional<std::string> SimElevation::executable_path() {
  if (!profile_.executable_path_known) return std::nullopt;
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink writes no terminating NUL, so the string is built from n. A result that fills the
  // whole buffer may be cut short, so no path is returned.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
    return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::int64_t SimElevation::shell_execute_runas(const std::string& file,
                                               const std::string& parameters) {
  if (!profile_.uac_accepts) return kShellAccessDenied;
  std::vector<std::string> arguments = split_windows_arguments(parameters);
  arguments.insert(arguments.begin(), file);
  std::vector<char*> argv;
  // These pointers point into `arguments`, which is not resized afterwards, so they stay valid
  // through posix_spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  environment.push_back(std::string(kElevatedCopyVariable) + "=1");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t child = 0;
  if (::posix_spawn(&child, file.c_str(), nullptr, nullptr, argv.data(),
                    envp.data()) != 0) {
    // Any spawn failure, not only a missing file, is reported as the file-not-found code.
    return kShellFileNotFound;
  }
  return kShellStarted;  // the copy runs on; nobody waits for it
}

}  // namespace quilmor::sim
