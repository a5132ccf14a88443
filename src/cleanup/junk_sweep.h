// The walks of the cleanup: each applies one rule to one folder, deleting
// (or in a dry run only counting) what the rule selects.
//
// The cleanup runs as SYSTEM among folders that users own, so no walk
// trusts a path: each target is opened component by component from the
// drive's root, every folder below it relative to the folder above, a link
// is refused wherever it appears (on the way to a target, inside it, or
// swapped in after a listing), and a file's age is read from the same open
// file that is then deleted. The walks keep their own stack, so a deep
// tree costs memory in proportion to its depth, never the call stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quilmor {

// Folders deeper than this below a target are left as they are; a tree
// that deep is no temporary folder a program made.
inline constexpr std::size_t kCleanupDepthLimit = 512;

class JunkSweep {
 public:
  // `now` is the current time as a FILETIME count; `files` receives one per
  // file deleted (or, in a dry run, found). `console` gets the one warning
  // line about a tree past kCleanupDepthLimit.
  JunkSweep(FileSystem& fs, Console& console, bool dry_run, std::uint64_t now,
            std::uint32_t& files)
      : fs_(fs),
        console_(console),
        dry_run_(dry_run),
        now_(now),
        files_(files) {}

  // Temporary files, recursively; emptied sub-folders are removed.
  void temp_folder(const std::string& folder, std::uint64_t& bytes);
  // The temporary folder of every profile folder listed in `users`. A
  // profile entry that is a link (the Default User junction) is passed
  // over: the folder it names is listed there too.
  void user_temp_folders(const std::string& users, std::uint64_t& bytes);
  // FOUND.nnn folders and *.chk files at the root, not recursive.
  void check_disk_root(const std::string& root, std::uint64_t& bytes);
  // Week-old logs, cabinets and cbspersist_ files of one folder.
  void servicing_logs(const std::string& folder, std::uint64_t& bytes);
  // Every file, recursively; emptied sub-folders are removed.
  void delete_all(const std::string& folder, std::uint64_t& bytes);
  // One named file, whatever its age.
  void single_file(const std::string& path, std::uint64_t& bytes);

 private:
  enum class Rule { kTemp, kAll, kServicingLog, kCheckDisk };
  // Everything the rule selects in the tree below `top`; sub-folders left
  // empty are removed (never `top` itself).
  void sweep_tree(std::unique_ptr<Folder> top, Rule rule, std::uint64_t& bytes);
  // The files of one listing the rule selects, and no sub-folder. True
  // when nothing is left (or, in a dry run, would be).
  bool sweep_files(Folder& folder, const std::vector<DirectoryEntry>& entries,
                   Rule rule, std::uint64_t& bytes);
  // Deletes (or counts) the file `name` of `folder` when the rule selects
  // what the open file shows; true when it is gone (or would be).
  bool take(Folder& folder, const std::string& name, Rule rule,
            std::uint64_t& bytes);
  bool selected(Rule rule, const DirectoryEntry& seen) const;
  // Removes an emptied sub-folder; false when it stays.
  bool remove_emptied(Folder& parent, const std::string& name);
  void warn_depth(const std::string& path);

  FileSystem& fs_;
  Console& console_;
  bool dry_run_;
  std::uint64_t now_;
  std::uint32_t& files_;
  bool depth_warned_ = false;
};

}  // namespace quilmor
