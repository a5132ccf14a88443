// A folder of the simulated machine held open: a host directory descriptor,
// with every entry reached through openat/fstatat/unlinkat relative to it
// and no link followed, as the Windows backend works relative to a handle.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace quilmor::sim {

class SimFileSystem;

// The host name that Windows would take for `name` in the open folder
// `folder` (a directory descriptor): `name` itself when an entry is spelt
// so, otherwise the first entry that matches it without regard to letter
// case, and `name` again when none does (a new entry).
std::string host_name_in(int folder, const std::string& name);

class SimFolder : public Folder {
 public:
  // Takes ownership of `descriptor`, an O_DIRECTORY descriptor.
  SimFolder(SimFileSystem& fs, int descriptor, std::string path);
  ~SimFolder() override;
  SimFolder(const SimFolder&) = delete;
  SimFolder& operator=(const SimFolder&) = delete;

  const std::string& path() const override { return path_; }
  // Entries whose host names NTFS could not hold are left out; folders in
  // the profile's deny list refuse to be listed.
  Result<std::vector<DirectoryEntry>> list() override;
  Result<std::unique_ptr<Folder>> open_folder(const std::string& name) override;
  // Files in the profile's delete-deny list refuse deletion. Every deletion
  // tried is recorded in the access log.
  Result<Deletion> delete_file_if(
      const std::string& name,
      const std::function<bool(const DirectoryEntry&)>& selected) override;
  Status remove_folder(const std::string& name) override;

  // Opens the sub-folder `name` of the open folder `parent` (a host
  // descriptor) without following a link; the host name's letter case may
  // differ from `name`'s, as Windows ignores it. Returns the descriptor.
  static Result<int> open_child(SimFileSystem& fs, int parent,
                                const std::string& parent_path,
                                const std::string& name);

 private:
  std::string child_path(const std::string& name) const;

  SimFileSystem& fs_;
  int descriptor_;
  std::string path_;
};

}  // namespace quilmor::sim
