/*
 * Turns POSIX status into Windows-style directory entries. The two-argument entry_at lstats a name
 * relative to an open folder and passes that status to the four-argument form. That form sends
 * anything that is not a link to entry_from_status. A link becomes a symlink-tagged reparse point,
 * and it gets the directory bit when a second stat that follows the link finds a folder.
 */
#include "platform/sim/sim_entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/civil_time.h"

namespace quilmor::sim {
namespace {

std::uint64_t file_time(const timespec& t) {
  return filetime_from_utc({static_cast<std::int64_t>(t.tv_sec),
                            static_cast<std::uint32_t>(t.tv_nsec)});
}

}  // namespace

DirectoryEntry entry_at(int folder, const std::string& name) {
  struct stat link {};
  // When the entry cannot be examined, the result carries only its name; every other field keeps
  // its default.
  if (::fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
    DirectoryEntry entry;
    entry.name = name;
    return entry;
  }
  return entry_at(folder, name.c_str(), name, link);
}

DirectoryEntry entry_at(int folder, const char* where, const std::string& name,
                        const struct stat& link) {
  if (!S_ISLNK(link.st_mode)) return entry_from_status(name, link);
  DirectoryEntry entry;
  entry.name = name;
  entry.write_time = file_time(link.st_mtim);
  entry.attributes = file_attribute::kReparsePoint;
  entry.reparse_tag = kReparseTagSymlink;
  struct stat target {};
  // Flags 0 follow the link. A broken link, or one that points to a file, keeps only the
  // reparse-point attribute.
  if (::fstatat(folder, where, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
    entry.attributes |= file_attribute::kDirectory;
  }
  return entry;
}

DirectoryEntry entry_from_status(const std::string& name,
                                 const struct stat& status) {
  DirectoryEntry entry;
  entry.name = name;
  entry.write_time = file_time(status.st_mtim);
  if (S_ISDIR(status.st_mode)) {
    entry.attributes = file_attribute::kDirectory;
    // A folder returns before the size is set, so its size stays at the default.
    return entry;
  }
  entry.size = static_cast<std::uint64_t>(status.st_size);
  if ((status.st_mode & S_IWUSR) == 0) {
    entry.attributes |= file_attribute::kReadOnly;
  }
  return entry;
}

}  // namespace quilmor::sim
