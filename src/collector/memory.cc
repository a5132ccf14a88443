#include "collector/memory.h"

namespace quilmor {

// PLACEHOLDER: no memory status and no modules; the memory collector
// replaces it.
MemoryInfo collect_memory(Platform&, WmiHandle*) { return MemoryInfo{}; }

}  // namespace quilmor
