// One class file of the simulated WMI (sim_wmi.h describes its content).
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/wmi_port.h"

namespace quilmor::sim {

// The instances the file's bytes hold, in file order, each property in the
// order of its members. A malformed file is a kInvalid "line N: ..." error.
Result<std::vector<RawRow>> read_class_file(const std::string& bytes);

}  // namespace quilmor::sim
