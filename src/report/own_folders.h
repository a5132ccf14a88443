// The agent's own folders: %ProgramData%\Quilmor, the folders below it
// (logs, cache and the cache's sub-folders) and the files it keeps there
// (.env, the custody key copy). The agent runs as SYSTEM and trusts what it
// finds there, so each must be its own (is_own_entry): owned by
// Administrators or SYSTEM and open to no one else, rights taken from
// ProgramData (where every user may create folders) included.
//
// Taking over an entry someone else made is not enough: a handle its maker
// opened before keeps the rights it was granted. So an entry that is not
// the agent's own is moved aside, under a name that says so (aside_name),
// and made anew with its rights given at creation; a link in its place, or
// an entry that cannot be moved (held open), fails and nothing is made in
// its place. Every entry moved aside is named in one warning line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quilmor {

// %ProgramData%\Quilmor, C:\ProgramData\Quilmor without the variable.
std::string quilmor_folder(Environment& env);

// The name an entry not the agent's own is moved to, beside it:
// "<path>.<UTC time>.ajeno" ("C:\ProgramData\Quilmor.20250314T092653Z.ajeno"),
// with "-<attempt>" before ".ajeno" from the second attempt on.
std::string aside_name(const std::string& path, std::int64_t unix_seconds,
                       int attempt);

class OwnFolders {
 public:
  // `root` is quilmor_folder(); the lines go to `console`, the time of the
  // aside names comes from `clock`.
  OwnFolders(FileSystem& fs, Console& console, Clock& clock, std::string root);

  // Makes `path` (the root or a folder below it) and each of the agent's
  // folders above it the agent's own, from the root down: a missing one
  // is created, one that is not its own is moved aside and created anew.
  // Fails (kInvalid for a link, the OS error of a move that failed) on the
  // first that cannot be made so; nothing below it is touched. The folder
  // above the root is created when missing and never judged. Each folder
  // is settled once per run.
  Status create(const std::string& path);

  // A file the agent keeps directly in `folder` (a folder create accepts),
  // made the agent's own first. A file that is missing is fine; one that
  // is not its own (a pipe or a folder in its place included) is moved
  // aside unread. A link in its place fails (kInvalid), as does a file
  // that cannot be moved aside. Returns whether an own file is there.
  Result<bool> keep_file(const std::string& folder, const std::string& name);

  // The entries moved aside so far in this run, as "<path> -> <aside>".
  const std::vector<std::string>& moved_aside() const { return moved_; }

 private:
  // Settles one entry: kind kFolder or kFile is what it must be.
  Result<bool> settle(const std::string& path, EntryOwnership::Kind kind);
  Status move_aside(const std::string& path, const std::string& why,
                    bool folder);

  FileSystem& fs_;
  Console& console_;
  Clock& clock_;
  std::string root_;
  std::vector<std::string> settled_;
  std::vector<std::string> moved_;
};

}  // namespace quilmor
