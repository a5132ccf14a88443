// Files of the simulated machine: "X:\..." paths live in the profile's drive
// folders; a path without a drive letter is a host path. Backslashes and
// slashes both separate components.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/machine_profile.h"

namespace quilmor::sim {

class SimFileSystem : public FileSystem {
 public:
  explicit SimFileSystem(const MachineProfile& profile) : profile_(profile) {}

  // The host path of a machine path; a drive with no folder is kNotFound.
  Result<std::string> host_path(const std::string& path) const;

  std::optional<std::string> current_directory() override;
  Result<FileMetadata> metadata(const std::string& path) override;
  Result<std::string> read_file(const std::string& path) override;
  Status create_directories(const std::string& path) override;
  Status write_new_file(const std::string& path,
                        std::string_view data) override;
  // Symbolic links are listed as reparse points with the symlink tag, as
  // junctions and symlinks appear on Windows. Folders in the profile's deny
  // list refuse to be listed.
  Result<std::vector<DirectoryEntry>> list_directory(
      const std::string& path) override;
  // Files in the profile's delete-deny list refuse deletion.
  Status delete_file(const std::string& path) override;
  Status remove_directory(const std::string& path) override;

  // Every path removed so far, in order, as the agent named it.
  const std::vector<std::string>& removed() const { return removed_; }

 private:
  bool listed_in(const std::vector<std::string>& list,
                 const std::string& path) const;

  const MachineProfile& profile_;
  std::vector<std::string> removed_;
};

}  // namespace quilmor::sim
