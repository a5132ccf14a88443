// The simulated machine's registry, loaded from the profile's .reg files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/registry_port.h"
#include "platform/result.h"

namespace quilmor::sim {

// Loads every <profile_root>/registry/*.reg file in file-name order, each
// applied over the ones before it; no registry folder is an empty registry.
//
// Behaves as the registry of a 64-bit Windows seen by a 64-bit process:
// - key and value names match without regard to letter case and keep the
//   spelling they were first created with; sub-keys and values enumerate
//   in the order they were created;
// - the 32-bit view (an access mask with KEY_WOW64_32KEY) of
//   HKLM\SOFTWARE\... is HKLM\SOFTWARE\WOW6432Node\...; the native and
//   64-bit views, and HKCU, read paths as they are;
// - `denied_keys` ("HKLM\SOFTWARE\Policies\X", HKEY_LOCAL_MACHINE and
//   HKEY_CURRENT_USER spelled out too) refuse to open, and so does every
//   key below them, whether or not the files define them. They name the
//   key actually opened, so a WOW6432Node key is denied by its own path.
//
// A malformed file is an error "<file>: line N: ...".
Result<std::unique_ptr<Registry>> load_sim_registry(
    const std::string& profile_root,
    const std::vector<std::string>& denied_keys);

}  // namespace quilmor::sim
