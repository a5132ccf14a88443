#include "collector/software/software.h"

namespace quilmor {

// PLACEHOLDER: no programs; the software collector replaces it.
std::vector<InstalledSoftware> collect_installed_software(Platform&) {
  return {};
}

}  // namespace quilmor
