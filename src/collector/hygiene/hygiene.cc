#include "collector/hygiene/hygiene.h"

#include "collector/query/dir_size.h"
#include "common/saturating.h"

namespace quilmor {
namespace {

// The size of the object at the path, through a link to its target; 0 when
// it cannot be examined.
std::uint64_t file_size(FileSystem& fs, const std::string& path) {
  const auto examined = fs.metadata(path);
  return examined ? examined->size : 0;
}

}  // namespace

HygieneInfo collect_hygiene(Platform& platform) {
  FileSystem& fs = platform.fs;
  HygieneInfo hygiene;
  hygiene.windows_old_bytes = dir_size(fs, "C:\\Windows.old", 4);
  hygiene.softwaredistribution_bytes =
      dir_size(fs, "C:\\Windows\\SoftwareDistribution\\Download", 4);
  hygiene.temp_system_bytes = dir_size(fs, "C:\\Windows\\Temp", 4);
  hygiene.memory_dump_bytes =
      saturating_add(file_size(fs, "C:\\Windows\\MEMORY.DMP"),
                     dir_size(fs, "C:\\Windows\\Minidump", 2));
  hygiene.recycle_bin_bytes = dir_size(fs, "C:\\$Recycle.Bin", 3);
  hygiene.hiberfil_bytes = file_size(fs, "C:\\hiberfil.sys");
  // The hibernation file is reported but not reclaimable.
  for (const std::uint64_t part :
       {hygiene.windows_old_bytes, hygiene.softwaredistribution_bytes,
        hygiene.temp_system_bytes, hygiene.memory_dump_bytes,
        hygiene.recycle_bin_bytes}) {
    saturating_increase(hygiene.total_reclaimable_bytes, part);
  }
  return hygiene;
}

}  // namespace quilmor
