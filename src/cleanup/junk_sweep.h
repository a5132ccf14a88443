// The walks of the cleanup: each applies one rule to one folder, deleting
// (or in a dry run only counting) what the rule selects.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quilmor {

class JunkSweep {
 public:
  // `now` is the current time as a FILETIME count; `files` receives one per
  // file deleted (or, in a dry run, found).
  JunkSweep(FileSystem& fs, bool dry_run, std::uint64_t now,
            std::uint32_t& files)
      : fs_(fs), dry_run_(dry_run), now_(now), files_(files) {}

  // Temporary files, recursively; emptied sub-folders are removed.
  void temp_folder(const std::string& folder, std::uint64_t& bytes);
  // The temporary folder of every folder listed in `users` (links followed
  // there, so a profile reached twice is swept twice).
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
  enum class Rule { kTemp, kAll };
  enum class Outcome { kUnlisted, kEmptied, kKept };
  // kEmptied when everything the listing showed is gone (or, in a dry run,
  // would be).
  Outcome sweep_tree(const std::string& folder, Rule rule,
                     std::uint64_t& bytes);
  // Deletes (or counts) one file; true when it is gone (or would be).
  bool take(const std::string& path, std::uint64_t size, std::uint64_t& bytes);
  void remove_folder(const std::string& folder);

  FileSystem& fs_;
  bool dry_run_;
  std::uint64_t now_;
  std::uint32_t& files_;
};

}  // namespace quilmor
