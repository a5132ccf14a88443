#include "cleanup/junk_sweep.h"

#include "cleanup/cleanup_rules.h"
#include "common/saturating.h"

namespace quilmor {
namespace {

bool is_directory(const DirectoryEntry& entry) {
  return (entry.attributes & file_attribute::kDirectory) != 0;
}

// A folder being swept: its listing and how far the walk has come in it.
struct Level {
  std::unique_ptr<Folder> folder;
  std::vector<DirectoryEntry> entries;
  std::string name;  // in the folder above
  std::size_t next = 0;
  bool emptied = true;
};

}  // namespace

bool JunkSweep::selected(Rule rule, const DirectoryEntry& seen) const {
  switch (rule) {
    case Rule::kTemp:
      return temp_file_selected(seen.name, seen.write_time, now_);
    case Rule::kServicingLog:
      return servicing_log_selected(seen.name, seen.write_time, now_);
    case Rule::kAll:
    case Rule::kCheckDisk:
      return true;
  }
  return false;
}

bool JunkSweep::take(Folder& folder, const std::string& name, Rule rule,
                     std::uint64_t& bytes) {
  bool chosen = false;
  // The age is the open file's, so the file deleted is the file judged.
  const auto outcome =
      folder.delete_file_if(name, [&](const DirectoryEntry& seen) {
        chosen = selected(rule, seen);
        return chosen && !dry_run_;
      });
  // Only a deletion that succeeded counts; a file in use or protected, or
  // one that is no longer a plain file, stays.
  if (!outcome || !chosen || (!dry_run_ && !outcome->deleted)) return false;
  saturating_increase(bytes, outcome->seen.size);
  saturating_increase(files_, std::uint32_t{1});
  return true;
}

bool JunkSweep::remove_emptied(Folder& parent, const std::string& name) {
  // Fails, harmlessly, when something is still inside.
  return !dry_run_ && parent.remove_folder(name).ok();
}

void JunkSweep::warn_depth(const std::string& path) {
  if (depth_warned_) return;
  depth_warned_ = true;
  console_.err("[!] Limpieza: carpetas a más de " +
               std::to_string(kCleanupDepthLimit) +
               " niveles de profundidad omitidas (" + path + ").");
}

bool JunkSweep::sweep_files(Folder& folder,
                            const std::vector<DirectoryEntry>& entries,
                            Rule rule, std::uint64_t& bytes) {
  bool emptied = true;
  for (const DirectoryEntry& entry : entries) {
    if (is_link(entry) || is_directory(entry) ||
        !take(folder, entry.name, rule, bytes)) {
      emptied = false;
    }
  }
  return emptied;
}

void JunkSweep::sweep_tree(std::unique_ptr<Folder> top, Rule rule,
                           std::uint64_t& bytes) {
  auto listed = top->list();
  if (!listed) return;
  std::vector<Level> stack;
  stack.push_back({std::move(top), std::move(listed).value(), {}});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      const bool emptied = level.emptied;
      const std::string name = std::move(level.name);
      stack.pop_back();
      if (stack.empty()) return;  // the step's own folder stays
      Level& parent = stack.back();
      if (!emptied || !remove_emptied(*parent.folder, name)) {
        parent.emptied = false;
      }
      continue;
    }
    const DirectoryEntry& entry = level.entries[level.next++];
    if (is_link(entry)) {
      level.emptied = false;
      continue;
    }
    if (!is_directory(entry)) {
      if (!take(*level.folder, entry.name, rule, bytes)) level.emptied = false;
      continue;
    }
    if (stack.size() > kCleanupDepthLimit) {
      warn_depth(level.folder->path());
      level.emptied = false;
      continue;
    }
    // Opened relative to the folder just listed: a folder swapped for a
    // link since the listing is refused here.
    auto inner = level.folder->open_folder(entry.name);
    auto inner_entries =
        inner ? inner.value()->list()
              : Result<std::vector<DirectoryEntry>>(inner.error());
    if (!inner_entries) {
      // A folder that could not be listed may still be empty: try it too
      // (a link is refused by the removal as well).
      if (!remove_emptied(*level.folder, entry.name)) level.emptied = false;
      continue;
    }
    stack.push_back({std::move(inner).value(), std::move(inner_entries).value(),
                     entry.name});
  }
}

void JunkSweep::temp_folder(const std::string& folder, std::uint64_t& bytes) {
  if (auto top = fs_.open_folder(folder)) {
    sweep_tree(std::move(top).value(), Rule::kTemp, bytes);
  }
}

void JunkSweep::delete_all(const std::string& folder, std::uint64_t& bytes) {
  if (auto top = fs_.open_folder(folder)) {
    sweep_tree(std::move(top).value(), Rule::kAll, bytes);
  }
}

void JunkSweep::user_temp_folders(const std::string& users,
                                  std::uint64_t& bytes) {
  auto folder = fs_.open_folder(users);
  if (!folder) return;
  auto entries = folder.value()->list();
  if (!entries) return;
  for (const DirectoryEntry& entry : *entries) {
    if (is_link(entry) || !is_directory(entry)) continue;
    // Each step down opens relative to the one above and refuses a link:
    // a user who makes AppData, Local or Temp a junction leads nowhere.
    auto temp = folder.value()->open_folder(entry.name);
    for (const char* below : {"AppData", "Local", "Temp"}) {
      if (!temp) break;
      temp = temp.value()->open_folder(below);
    }
    if (temp) sweep_tree(std::move(temp).value(), Rule::kTemp, bytes);
  }
}

void JunkSweep::check_disk_root(const std::string& root, std::uint64_t& bytes) {
  auto folder = fs_.open_folder(root);
  if (!folder) return;
  Folder& top = *folder.value();
  auto entries = top.list();
  if (!entries) return;
  for (const DirectoryEntry& entry : *entries) {
    // A link at the root leads outside the junk; it is never followed.
    if (is_link(entry)) continue;
    if (is_directory(entry)) {
      if (!is_check_disk_folder(entry.name)) continue;
      // Only the fragments directly inside; sub-folders are left alone.
      auto found = top.open_folder(entry.name);
      if (!found) continue;
      auto inside = found.value()->list();
      // An unlistable folder may still be empty: its removal is tried too.
      const bool emptied = !inside || sweep_files(*found.value(), *inside,
                                                  Rule::kCheckDisk, bytes);
      if (emptied) (void)remove_emptied(top, entry.name);
    } else if (is_check_disk_file(entry.name)) {
      (void)take(top, entry.name, Rule::kCheckDisk, bytes);
    }
  }
}

void JunkSweep::servicing_logs(const std::string& folder,
                               std::uint64_t& bytes) {
  auto opened = fs_.open_folder(folder);
  if (!opened) return;
  auto entries = opened.value()->list();
  if (!entries) return;
  (void)sweep_files(*opened.value(), *entries, Rule::kServicingLog, bytes);
}

void JunkSweep::single_file(const std::string& path, std::uint64_t& bytes) {
  const std::size_t separator = path.find_last_of('\\');
  if (separator == std::string::npos) return;
  auto folder = fs_.open_folder(path.substr(0, separator + 1));
  // A folder of that name is not a dump: delete_file_if refuses it.
  if (folder)
    (void)take(*folder.value(), path.substr(separator + 1), Rule::kAll, bytes);
}

}  // namespace quilmor
