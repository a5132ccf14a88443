// machine.json of a simulated machine: the facts no other profile file
// holds. Every field is optional; the defaults describe an elevated PC.
#pragma once

#include <map>
#include <string>

#include "platform/result.h"

namespace quilmor::sim {

struct MachineProfile {
  std::string root;  // the profile folder, as given
  bool elevated = true;
  bool uac_accepts = true;
  bool executable_path_known = true;
  // Drive letter (upper case) to folder; C defaults to drive_c.
  std::map<char, std::string> drives;
};

// Reads <root>/machine.json (absent means all defaults). A malformed file
// is an error whose message names the file and the line.
Result<MachineProfile> load_machine_profile(const std::string& root);

}  // namespace quilmor::sim
