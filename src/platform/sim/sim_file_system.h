// Files of the simulated machine: "X:\..." paths live in the profile's drive
// folders; a path without a drive letter is a host path. Backslashes and
// slashes both separate components.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/machine_profile.h"

namespace quilmor::sim {

// One deletion or folder removal tried through a held folder, with the
// machine path of the entry.
struct FileAccess {
  enum class Operation { kDelete, kRemove };
  Operation operation = Operation::kDelete;
  std::string path;
  bool succeeded = false;

  bool operator==(const FileAccess&) const = default;
};

class SimFileSystem : public FileSystem {
 public:
  explicit SimFileSystem(const MachineProfile& profile) : profile_(profile) {}

  // The host path of a machine path; a drive with no folder is kNotFound.
  Result<std::string> host_path(const std::string& path) const;
  // The host path of `path` when every component is taken as spelt (no
  // look at the disk); none for a drive the machine lacks or a path with
  // "." or ".." components.
  std::optional<std::string> spelt_as_stored(const std::string& path) const;

  std::optional<std::string> current_directory() override;
  Result<FileMetadata> metadata(const std::string& path) override;
  Result<std::string> read_file(const std::string& path) override;
  Result<DirectoryEntry> examine_entry(const std::string& path) override;
  Result<std::string> read_own_file(const std::string& path) override;
  Status create_private_directories(const std::string& path) override;
  Result<bool> writable_by_users(const std::string& path) override;
  Status create_directories(const std::string& path) override;
  Status write_new_file(const std::string& path,
                        std::string_view data) override;
  Status append_file(const std::string& path, std::string_view data) override;
  Status rename_file(const std::string& from, const std::string& to) override;
  // Symbolic links are listed as reparse points with the symlink tag, as
  // junctions and symlinks appear on Windows. Folders in the profile's deny
  // list refuse to be listed.
  Result<std::vector<DirectoryEntry>> list_directory(
      const std::string& path) override;
  // Opens each component relative to the one above; the drive's own
  // folder is the profile's. Deletions through the folders it gives are
  // recorded in the access log.
  Result<std::unique_ptr<Folder>> open_folder(const std::string& path) override;
  Status move_file(const std::string& from, const std::string& to) override;

  // Marks the entry at `path` as the reparse point the profile's "links"
  // declare for it, if any.
  void apply_link_tag(const std::string& path, DirectoryEntry& entry) const;

  // Every delete and remove call so far, in order, with its outcome.
  const std::vector<FileAccess>& access_log() const { return access_log_; }

  // Called after each step of a walk through held folders, with the
  // machine path the step concerns: "list" (a folder was listed), "open" (a
  // folder was opened), "examine" (a file was opened and examined, before
  // it is deleted). A test changes the host tree there (a folder swapped
  // for a link) at a moment it chooses, so a race is a test, not a hope.
  using StepHook =
      std::function<void(std::string_view step, const std::string& path)>;
  void set_step_hook(StepHook hook) { step_hook_ = std::move(hook); }

  // Gives the profile's files their "file_times"; a file that is no longer
  // there (deleted by an earlier run) is passed over, one whose time cannot
  // be set fails naming its line.
  Status apply_file_times();

 private:
  friend class SimFolder;
  void step(std::string_view name, const std::string& path) {
    if (step_hook_) step_hook_(name, path);
  }
  bool listed_in(const std::vector<std::string>& list,
                 const std::string& path) const;
  Status record(FileAccess::Operation operation, const std::string& path,
                Status outcome);
  // Creates the folder and the missing ones above it with `mode`.
  Status make_directories(const std::string& path, mode_t mode);
  // Opens the host file with `open_flags` as one of the agent's own files
  // (no link, no pipe or device: only a regular file) and writes all of
  // data.
  Status write_whole(const std::string& path, int open_flags,
                     std::string_view data);

  const MachineProfile& profile_;
  std::vector<FileAccess> access_log_;
  StepHook step_hook_;
};

}  // namespace quilmor::sim
