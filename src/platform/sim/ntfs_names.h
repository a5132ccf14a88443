// The names NTFS can hold. The simulated machine keeps its drives in host
// folders whose names may carry characters no Windows entry can have; such
// names must never reach the agent, and a machine path must never name
// them.
#pragma once

#include <string_view>

namespace quilmor::sim {

// Whether `name` can be the name of one entry of an NTFS folder: not empty,
// not "." or "..", and without a path separator (`\`, `/`), a control
// character (below 0x20) or any of `: * ? " < > |`.
bool ntfs_accepts_name(std::string_view name);

}  // namespace quilmor::sim
