#include "collector/query/dir_size.h"

#include "common/saturating.h"
#include "common/windows_path.h"

namespace quilmor {

namespace {

// The walk below a folder already known to exist; one listing per folder.
std::uint64_t listed_size(FileSystem& fs, const std::string& path,
                          unsigned depth) {
  if (depth == 0) return 0;
  auto entries = fs.list_directory(path);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const DirectoryEntry& entry : *entries) {
    if (is_link(entry)) continue;
    if ((entry.attributes & file_attribute::kDirectory) != 0) {
      saturating_increase(
          total, listed_size(fs, join_path(path, entry.name), depth - 1));
    } else {
      saturating_increase(total, entry.size);
    }
  }
  return total;
}

}  // namespace

std::uint64_t dir_size(FileSystem& fs, const std::string& path,
                       unsigned depth) {
  if (depth == 0) return 0;
  const auto examined = fs.metadata(path);
  if (!examined || !examined->is_directory) return 0;
  return listed_size(fs, path, depth);
}

}  // namespace quilmor
