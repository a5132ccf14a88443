#include "collector/gpu/gpu.h"

#include "collector/query/rows.h"

namespace quilmor {
namespace {

GpuInfo gpu_of(const WmiRow& row) {
  GpuInfo gpu;
  gpu.name = text_or(row, "Name", "Unknown GPU");
  gpu.driver_version = text_or(row, "DriverVersion", "Unknown");
  // A missing date stays empty rather than "Unknown"; a short one is
  // kept as the driver wrote it.
  if (const auto date = wmi_text(row, "DriverDate")) {
    gpu.driver_date = cim_date_to_ymd(*date);
  }
  // AdapterRAM is 32-bit: larger cards report a truncated figure, and it
  // is stored as reported.
  gpu.vram_bytes = wmi_u64(row, "AdapterRAM").value_or(0);
  return gpu;
}

}  // namespace

std::vector<GpuInfo> collect_gpu(WmiHandle* wmi) {
  std::vector<GpuInfo> gpus;
  if (wmi == nullptr) return gpus;
  const auto rows =
      wmi_query(*wmi,
                "SELECT Name, DriverVersion, DriverDate, AdapterRAM FROM "
                "Win32_VideoController");
  if (!rows) return gpus;
  for (const WmiRow& row : *rows) gpus.push_back(gpu_of(row));
  return gpus;
}

}  // namespace quilmor
