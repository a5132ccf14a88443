/*
 * Holds one folder of the simulated machine open as a host directory descriptor and reaches its
 * entries only through calls relative to it (openat, fstatat, unlinkat), never following a link.
 * Each name is checked against what NTFS accepts and resolved to its host spelling with
 * host_name_in, so letter case is ignored as on Windows. The profile's deny lists and its declared
 * links are applied by machine path, so a plain host entry can refuse access or count as a link.
 * Deletions and folder removals pass through SimFileSystem::record into the access log, and open,
 * list and examine call the step hook so a test can change the tree at that moment.
 */
#include "platform/sim/sim_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/windows_path.h"
#include "platform/sim/ntfs_names.h"
#include "platform/sim/posix_error.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_file_system.h"

namespace quilmor::sim {
namespace {

// Every refusal is kInvalid, its message prefixed with the machine path.
Error refused(const std::string& path, const char* why) {
  return Error{ErrorKind::kInvalid, path + ": " + why};
}

constexpr char kIsLink[] = "es un enlace o unión; no se sigue";

// A declared reparse point with the name-surrogate bit counts as a link
// although the host has a plain folder there.
bool declared_link(const SimFileSystem& fs, const std::string& path) {
  // A bare directory entry lets apply_link_tag add only the profile's tag, so the answer rests on
  // the declaration and not on the host entry.
  DirectoryEntry entry;
  entry.attributes = file_attribute::kDirectory;
  fs.apply_link_tag(path, entry);
  return is_link(entry);
}

}  // namespace

// An exact spelling is taken first; a link counts as found since the stat does not follow it. For
// "Data" where the host holds only "data", the scan returns "data".
std::string host_name_in(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return name;
  }
  // The listing gets its own descriptor because closedir closes the one fdopendir was given, and
  // the caller's `folder` must stay open.
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return name;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return name;
  }
  std::string found = name;
  while (const dirent* d = ::readdir(dir)) {
    if (::strcasecmp(d->d_name, name.c_str()) == 0) {
      found = d->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

SimFolder::SimFolder(SimFileSystem& fs, int descriptor, std::string path)
    : fs_(fs), descriptor_(descriptor), path_(std::move(path)) {}

SimFolder::~SimFolder() { ::close(descriptor_); }

std::string SimFolder::child_path(const std::string& name) const {
  return join_path(path_, name);
}

Result<int> SimFolder::open_child(SimFileSystem& fs, int parent,
                                  const std::string& parent_path,
                                  const std::string& name) {
  const std::string path = join_path(parent_path, name);
  // The name is checked before the host is touched, so a name NTFS would refuse is never looked up
  // or opened.
  if (!ntfs_accepts_name(name)) {
    return refused(path, "nombre que Windows no admite");
  }
  const std::string host = host_name_in(parent, name);
  const int opened = ::openat(parent, host.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) {
    const int error = errno;
    // O_NOFOLLOW refuses a link as the last component with ELOOP; a link to
    // a file is ENOTDIR like any file.
    struct stat info {};
    // The second test catches a link to a file, which O_NOFOLLOW with O_DIRECTORY reports as
    // ENOTDIR rather than ELOOP.
    if (error == ELOOP ||
        (::fstatat(parent, host.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode))) {
      return refused(path, kIsLink);
    }
    if (error == ENOTDIR) return refused(path, "no es una carpeta");
    return error_from_errno(error);
  }
  // The host may hold a plain folder where the profile declares a junction; it is closed and
  // refused like a real link.
  if (declared_link(fs, path)) {
    ::close(opened);
    return refused(path, kIsLink);
  }
  fs.step("open", path);
  return opened;
}

Result<std::vector<DirectoryEntry>> SimFolder::list() {
  // The deny list is checked by machine path before anything is read from the host.
  if (fs_.listed_in(fs_.profile_.denied_paths, path_)) {
    return error_from_errno(EACCES);
  }
  // A descriptor of its own for the listing, so the folder's stays usable
  // for the calls that follow.
  const int copy =
      ::openat(descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return error_from_errno(errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return error_from_errno(error);
  }
  std::vector<DirectoryEntry> entries;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (!ntfs_accepts_name(name)) continue;  // also "." and ".."
    // The entry is examined relative to the folder's own descriptor, since `copy` belongs to the
    // DIR stream.
    DirectoryEntry entry = entry_at(descriptor_, name);
    fs_.apply_link_tag(child_path(name), entry);
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  fs_.step("list", path_);
  return entries;
}

Result<std::unique_ptr<Folder>> SimFolder::open_folder(
    const std::string& name) {
  const auto opened = open_child(fs_, descriptor_, path_, name);
  if (!opened) return opened.error();
  return std::unique_ptr<Folder>(
      std::make_unique<SimFolder>(fs_, *opened, child_path(name)));
}

Result<Folder::Deletion> SimFolder::delete_file_if(
    const std::string& name,
    const std::function<bool(const DirectoryEntry&)>& selected) {
  const std::string path = child_path(name);
  if (!ntfs_accepts_name(name)) {
    return refused(path, "nombre que Windows no admite");
  }
  // O_PATH with O_NOFOLLOW opens a link itself, never what it names. Most
  // names are spelt as stored (the cleanup deletes what it just listed):
  // only a name not found as spelt takes the case-insensitive look-up.
  std::string host = name;
  int file =
      ::openat(descriptor_, host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  // Only a name missing as spelt takes the case-insensitive scan; any other error is returned
  // below.
  if (file < 0 && errno == ENOENT) {
    host = host_name_in(descriptor_, name);
    file = ::openat(descriptor_, host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  if (file < 0) return error_from_errno(errno);
  struct stat opened {};
  if (::fstat(file, &opened) != 0) {
    const int error = errno;
    ::close(file);
    return error_from_errno(error);
  }
  Deletion deletion;
  // O_PATH with O_NOFOLLOW gives the link itself, so fstat sees S_IFLNK here rather than its
  // target.
  if (S_ISLNK(opened.st_mode)) {
    ::close(file);
    return refused(path, kIsLink);
  }
  deletion.seen = entry_from_status(name, opened);
  fs_.apply_link_tag(path, deletion.seen);
  if (!S_ISREG(opened.st_mode) || is_link(deletion.seen)) {
    ::close(file);
    return refused(
        path, S_ISDIR(opened.st_mode) ? "es una carpeta" : "no es un archivo");
  }
  // The hook runs after the file is examined and before `selected` and the unlink, so a swap made
  // there must be caught by the device and inode check.
  fs_.step("examine", path);
  // A file left unselected returns with `deleted` false and is not written to the access log.
  if (!selected(deletion.seen)) {
    ::close(file);
    return deletion;
  }
  // Denial, a changed name and unlink failure all come from this one attempt, so record logs and
  // counts each outcome.
  const auto attempt = [&]() -> Status {
    if (fs_.listed_in(fs_.profile_.denied_deletes, path)) {
      return error_from_errno(EACCES);
    }
    // The name must still be the file examined: unlinkat acts on a name,
    // where Windows deletes through the open handle itself.
    struct stat now {};
    if (::fstatat(descriptor_, host.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      return error_from_errno(errno);
    }
    if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
      return Error{ErrorKind::kIo, path + ": cambió mientras se examinaba"};
    }
    if (::unlinkat(descriptor_, host.c_str(), 0) != 0) {
      return error_from_errno(errno);
    }
    return {};
  };
  // The O_PATH descriptor stays open until after the unlink, so the examined inode cannot be freed
  // and its number given to a new file before the comparison.
  const Status outcome =
      fs_.record(FileAccess::Operation::kDelete, path, attempt());
  ::close(file);
  if (!outcome) return outcome.error();
  deletion.deleted = true;
  return deletion;
}

Status SimFolder::remove_folder(const std::string& name) {
  const std::string path = child_path(name);
  // Unlike delete_file_if, every refusal here, the name check included, happens inside the attempt
  // and so is recorded.
  const auto attempt = [&]() -> Status {
    if (!ntfs_accepts_name(name)) {
      return refused(path, "nombre que Windows no admite");
    }
    if (fs_.listed_in(fs_.profile_.denied_deletes, path)) {
      return error_from_errno(EACCES);
    }
    const std::string host = host_name_in(descriptor_, name);
    struct stat info {};
    if (::fstatat(descriptor_, host.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return error_from_errno(errno);
    }
    if (S_ISLNK(info.st_mode) || declared_link(fs_, path)) {
      return refused(path, kIsLink);
    }
    // AT_REMOVEDIR removes only an empty folder, never through a link.
    if (::unlinkat(descriptor_, host.c_str(), AT_REMOVEDIR) != 0) {
      return error_from_errno(errno);
    }
    return {};
  };
  return fs_.record(FileAccess::Operation::kRemove, path, attempt());
}

}  // namespace quilmor::sim
