// Files of the simulated machine: "X:\..." paths live in the profile's drive
// folders; a path without a drive letter is a host path. Backslashes and
// slashes both separate components.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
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

// Ownership on the simulated machine. Its tests run as root in CI, so
// "the agent's own" is modelled with what the host gives: the agent is the
// user the process runs as, and "a user" is any other uid (a folder a test
// chowns) or anyone the permission bits let in. An entry is owned by the
// trusted accounts when its st_uid is the process's effective uid. Others
// are granted access to a folder when a group or other write bit is set
// (they may add, remove or rename its entries; listing its names alone
// shows nothing of a file's content), and to a file when any group or
// other bit is set (reading .env is the leak). POSIX rights are never
// inherited, so `inherits` is always false. create_private_folder makes
// 0700 folders and write_new_private_file 0600 files, whatever the umask.
//
// The access log (access_log) keeps the most recent delete and remove
// calls, at most kAccessLogEntries of them and kAccessLogPathBytes of paths
// in all, oldest dropped first, and counts every call by operation and
// outcome, so that a cleanup of a deep tree costs the test process a
// bounded amount of memory.
inline constexpr std::size_t kAccessLogEntries = 4096;
inline constexpr std::size_t kAccessLogPathBytes = 1u << 20;

struct AccessCounts {
  std::uint64_t deletes = 0;
  std::uint64_t removes = 0;
  std::uint64_t failed = 0;
  std::uint64_t dropped = 0;  // calls no longer in the log

  bool operator==(const AccessCounts&) const = default;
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
  Result<std::string> read_own_file(const std::string& path,
                                    std::uint64_t max_bytes) override;
  // The same open and checks as read_own_file; a host path is resolved by
  // the host.
  Result<std::string> read_settings_file(const std::string& path,
                                         std::uint64_t max_bytes) override;
  Status create_private_directories(const std::string& path) override;
  Result<bool> writable_by_users(const std::string& path) override;
  // See the ownership model above; each is relative to the folder opened
  // as open_folder opens it, so a link on the way is refused.
  Result<EntryOwnership> examine_ownership(const std::string& path) override;
  Status create_private_folder(const std::string& path) override;
  Status write_new_private_file(const std::string& path,
                                std::string_view data) override;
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

  // The most recent delete and remove calls (see kAccessLogEntries), in
  // order, with their outcomes.
  std::vector<FileAccess> access_log() const {
    return {access_log_.begin(), access_log_.end()};
  }
  // Every delete and remove call so far, counted.
  const AccessCounts& access_counts() const { return access_counts_; }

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

  // The folder of `path` opened from the drive's root, each component
  // relative to the one above and no link followed, with the host name of
  // the last component in it (Windows' letter-case rule). A path without a
  // last component is kInvalid.
  struct ParentFolder {
    int descriptor = -1;
    std::string name;
  };
  Result<ParentFolder> open_parent(const std::string& path);
  Result<int> open_drive_folder(const std::string& path, std::string& opened);

  const MachineProfile& profile_;
  std::deque<FileAccess> access_log_;
  std::size_t access_log_bytes_ = 0;
  AccessCounts access_counts_;
  StepHook step_hook_;
};

}  // namespace quilmor::sim
