#include "collector/startup/startup.h"

#include <array>

#include "collector/query/registry.h"

namespace quilmor {
namespace {

constexpr std::string_view kRunKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RunSource {
  RegistryRoot root;
  std::string_view location;
};

// The machine's programs first, then the current user's; only the classic
// Run keys, native view.
constexpr std::array<RunSource, 2> kSources = {{
    {RegistryRoot::kLocalMachine, "HKLM_Run"},
    {RegistryRoot::kCurrentUser, "HKCU_Run"},
}};

}  // namespace

std::vector<StartupApp> collect_startup_apps(Platform& platform) {
  std::vector<StartupApp> apps;
  for (const RunSource& source : kSources) {
    auto key = open_reg_key(platform.registry, source.root, kRunKey,
                            RegistryView::kNative);
    if (!key) continue;
    for (auto& [name, value] : enum_reg_values(key.value())) {
      // A number whose length does not fit its kind still is a registered
      // entry; it stays, with no command.
      auto command = reg_value_to_text(value);
      apps.push_back({std::move(name),
                      command ? std::move(command.value()) : std::string(),
                      std::string(source.location)});
    }
  }
  return apps;
}

}  // namespace quilmor
