#include "cleanup/junk_sweep.h"

#include "cleanup/cleanup_rules.h"
#include "common/saturating.h"
#include "common/windows_path.h"

namespace quilmor {
namespace {

bool is_directory(const DirectoryEntry& entry) {
  return (entry.attributes & file_attribute::kDirectory) != 0;
}

}  // namespace

bool JunkSweep::take(const std::string& path, std::uint64_t size,
                     std::uint64_t& bytes) {
  // Only a deletion that succeeded counts; a file in use or protected stays.
  if (!dry_run_ && !fs_.delete_file(path)) return false;
  saturating_increase(bytes, size);
  saturating_increase(files_, std::uint32_t{1});
  return true;
}

void JunkSweep::remove_folder(const std::string& folder) {
  // Fails, silently, when something is still inside.
  if (!dry_run_) (void)fs_.remove_directory(folder);
}

JunkSweep::Outcome JunkSweep::sweep_tree(const std::string& folder, Rule rule,
                                         std::uint64_t& bytes) {
  auto entries = fs_.list_directory(folder);
  if (!entries) return Outcome::kUnlisted;
  bool emptied = true;
  for (const DirectoryEntry& entry : *entries) {
    if (is_link(entry)) {
      emptied = false;
      continue;
    }
    const std::string path = join_path(folder, entry.name);
    if (is_directory(entry)) {
      // A folder that could not be listed may still be empty: try it too.
      // One known to keep something is not tried.
      const Outcome inner = sweep_tree(path, rule, bytes);
      if (inner != Outcome::kKept && !dry_run_ && fs_.remove_directory(path)) {
        continue;
      }
      emptied = false;
      continue;
    }
    const bool selected =
        rule == Rule::kAll ||
        temp_file_selected(entry.name, entry.write_time, now_);
    if (!selected || !take(path, entry.size, bytes)) emptied = false;
  }
  return emptied ? Outcome::kEmptied : Outcome::kKept;
}

void JunkSweep::temp_folder(const std::string& folder, std::uint64_t& bytes) {
  (void)sweep_tree(folder, Rule::kTemp, bytes);
}

void JunkSweep::delete_all(const std::string& folder, std::uint64_t& bytes) {
  (void)sweep_tree(folder, Rule::kAll, bytes);
}

void JunkSweep::user_temp_folders(const std::string& users,
                                  std::uint64_t& bytes) {
  auto entries = fs_.list_directory(users);
  if (!entries) return;
  for (const DirectoryEntry& entry : *entries) {
    const std::string profile = join_path(users, entry.name);
    // Examined through links: the Default User junction counts as the
    // folder it points to.
    const auto examined = fs_.metadata(profile);
    if (!examined || !examined->is_directory) continue;
    temp_folder(profile + "\\AppData\\Local\\Temp", bytes);
  }
}

void JunkSweep::check_disk_root(const std::string& root, std::uint64_t& bytes) {
  auto entries = fs_.list_directory(root);
  if (!entries) return;
  for (const DirectoryEntry& entry : *entries) {
    // A link at the root leads outside the junk; it is never followed.
    if (is_link(entry)) continue;
    const std::string path = join_path(root, entry.name);
    if (is_directory(entry)) {
      if (!is_check_disk_folder(entry.name)) continue;
      // Only the fragments directly inside; sub-folders are left alone.
      auto inside = fs_.list_directory(path);
      bool emptied = true;
      if (inside) {
        for (const DirectoryEntry& item : *inside) {
          if (is_link(item) || is_directory(item) ||
              !take(join_path(path, item.name), item.size, bytes)) {
            emptied = false;
          }
        }
      }
      if (emptied) remove_folder(path);
    } else if (is_check_disk_file(entry.name)) {
      (void)take(path, entry.size, bytes);
    }
  }
}

void JunkSweep::servicing_logs(const std::string& folder,
                               std::uint64_t& bytes) {
  auto entries = fs_.list_directory(folder);
  if (!entries) return;
  for (const DirectoryEntry& entry : *entries) {
    if (is_link(entry) || is_directory(entry)) continue;
    if (servicing_log_selected(entry.name, entry.write_time, now_)) {
      (void)take(join_path(folder, entry.name), entry.size, bytes);
    }
  }
}

void JunkSweep::single_file(const std::string& path, std::uint64_t& bytes) {
  const auto examined = fs_.metadata(path);
  // A folder of that name is not a dump and could not be deleted as a file.
  if (!examined || examined->is_directory) return;
  (void)take(path, examined->size, bytes);
}

}  // namespace quilmor
