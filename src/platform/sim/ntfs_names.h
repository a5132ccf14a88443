// What NTFS accepts as one component of a path. The simulated machine
// keeps its files in a host folder whose file system accepts more (a
// backslash, a colon); such names cannot exist on a PC, so the simulation
// neither lists nor opens them.
#pragma once

#include <string_view>

namespace quilmor::sim {

// False for an empty name, for "." and "..", and for a name holding a
// control character or one of \ / : * ? " < > |.
bool ntfs_accepts_name(std::string_view name);

}  // namespace quilmor::sim
