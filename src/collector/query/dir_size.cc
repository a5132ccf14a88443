#include "collector/query/dir_size.h"

#include <memory>
#include <vector>

#include "common/saturating.h"

namespace quilmor {

std::uint64_t dir_size(FileSystem& fs, const std::string& path,
                       unsigned depth) {
  if (depth == 0) return 0;
  auto top = fs.open_folder(path);
  if (!top) return 0;
  // Folders still to list, each with the levels left below it; its own
  // stack, so the depth costs no call stack.
  struct Pending {
    std::unique_ptr<Folder> folder;
    unsigned levels;
  };
  std::vector<Pending> pending;
  pending.push_back({std::move(top).value(), depth});
  std::uint64_t total = 0;
  while (!pending.empty()) {
    Pending current = std::move(pending.back());
    pending.pop_back();
    auto entries = current.folder->list();
    if (!entries) continue;
    for (const DirectoryEntry& entry : *entries) {
      if (is_link(entry)) continue;
      if ((entry.attributes & file_attribute::kDirectory) == 0) {
        saturating_increase(total, entry.size);
        continue;
      }
      if (current.levels == 1) continue;
      // Relative to the folder just listed, refusing a link swapped in.
      if (auto inner = current.folder->open_folder(entry.name)) {
        pending.push_back({std::move(inner).value(), current.levels - 1});
      }
    }
  }
  return total;
}

}  // namespace quilmor
