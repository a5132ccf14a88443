#include "collector/network/network.h"

namespace quilmor {

// PLACEHOLDER: no adapters; the network collector replaces it.
std::vector<NetworkAdapter> collect_network(WmiHandle*) { return {}; }

}  // namespace quilmor
