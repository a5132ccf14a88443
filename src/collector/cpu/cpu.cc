#include "collector/cpu/cpu.h"

namespace quilmor {

// PLACEHOLDER: the defaults of a machine without processor data; the CPU
// collector replaces it.
CpuInfo collect_cpu(WmiHandle*) {
  CpuInfo cpu;
  cpu.name = "Unknown CPU";
  cpu.manufacturer = "Unknown";
  cpu.socket = "Unknown";
  cpu.cores_physical = 1;
  cpu.threads_logical = 1;
  cpu.base_clock_mhz = 2000;
  return cpu;
}

}  // namespace quilmor
