// Directory entries of the simulated machine as a Windows listing reports
// them.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/platform.h"

namespace quilmor::sim {

// `name` in the open folder `folder`, examined relative to it without
// following a link: a symbolic link is a reparse point with the symlink
// tag (and the directory bit when it names a folder), as junctions and
// symlinks appear on Windows. An entry that cannot be examined has only
// its name.
DirectoryEntry entry_at(int folder, const std::string& name);
// The same from the entry's own status (`link`, not following a link), with
// `where` naming it relative to `folder` (AT_FDCWD for a whole path) and
// the entry reported under `name`.
DirectoryEntry entry_at(int folder, const char* where, const std::string& name,
                        const struct stat& link);

// The entry of a file or folder that is no link, from its status.
DirectoryEntry entry_from_status(const std::string& name,
                                 const struct stat& status);

}  // namespace quilmor::sim
