// The port contract suites run against one backend per test program: the
// simulated machine on Linux, the Win32 backend under Wine. Each backend
// file defines make_backend; the suites only see this interface, so the
// same expectations hold for both and the two cannot drift apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace quilmor::contract {

// What a suite wants the machine to hold before its ports are used.
struct BackendSetup {
  // Registry content in .reg syntax (UTF-8, without the header line). Only
  // keys under HKEY_CURRENT_USER\Software\QuilmorContract and
  // HKEY_LOCAL_MACHINE\SOFTWARE[\WOW6432Node]\QuilmorContract are used.
  std::string registry;
  // The helper tool (fake_tool.cc) on the program search path under these
  // names, and once more in the current directory as "planted.exe", which
  // is not on the search path.
  bool tools = false;
  // With `tools`: what the installed tool prints when it is called the way
  // the agent calls a system tool (fake_tool.cc's canned answer).
  std::string tool_output;
};

inline BackendSetup with_registry(std::string registry) {
  BackendSetup setup;
  setup.registry = std::move(registry);
  return setup;
}

inline BackendSetup with_tools(std::string tool_output = {}) {
  BackendSetup setup;
  setup.tools = true;
  setup.tool_output = std::move(tool_output);
  return setup;
}

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Platform& platform() = 0;
  // An empty folder, as a Windows path the ports accept, removed at the end.
  virtual std::string scratch() = 0;
  // Makes `link` (inside the scratch folder) a directory symbolic link or
  // junction to `target`; false when the machine cannot make one.
  virtual bool make_directory_link(const std::string& link,
                                   const std::string& target) = 0;
  // Opens the entry at `path` to every user, as a folder or file a user
  // made would be (the simulated machine: mode 0777; Windows: a DACL that
  // inherits and grants Everyone full control). False when it cannot.
  virtual bool open_to_users(const std::string& path) = 0;
  // The delete and remove calls the machine saw, in order, as "delete P: ok"
  // or "remove P: failed", where the machine records them (the simulated
  // one does); absent elsewhere.
  virtual std::optional<std::vector<std::string>> access_log() {
    return std::nullopt;
  }
  // "simulated machine" or "Win32", for messages.
  virtual std::string name() const = 0;
  // Whether a process with this id is still running on the machine.
  virtual bool process_running(std::uint64_t pid) = 0;
  // The most memory this test program has held at once so far (its peak
  // resident or working set), in bytes; absent when the system does not
  // say.
  virtual std::optional<std::uint64_t> peak_memory_bytes() = 0;
};

// A new empty folder under the system's temporary folder.
inline std::filesystem::path fresh_folder() {
  namespace fs = std::filesystem;
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() /
                               ("quilmor-contract-" + std::to_string(seed()));
    if (fs::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("no fresh temporary folder");
}

// Names the helper tool is installed under when BackendSetup::tools is set.
inline constexpr const char* kToolName = "manage-bde.exe";
inline constexpr const char* kToolStem = "manage-bde";
inline constexpr const char* kPlantedName = "planted";

std::unique_ptr<Backend> make_backend(const BackendSetup& setup);

}  // namespace quilmor::contract
