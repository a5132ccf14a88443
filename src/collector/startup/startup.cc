#include "collector/startup/startup.h"

namespace quilmor {

// PLACEHOLDER: no entries; the startup collector replaces it.
std::vector<StartupApp> collect_startup_apps(Platform&) { return {}; }

}  // namespace quilmor
