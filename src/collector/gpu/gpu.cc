#include "collector/gpu/gpu.h"

namespace quilmor {

// PLACEHOLDER: no adapters; the graphics collector replaces it.
std::vector<GpuInfo> collect_gpu(WmiHandle*) { return {}; }

}  // namespace quilmor
