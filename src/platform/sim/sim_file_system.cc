#include "platform/sim/sim_file_system.h"

#include <dirent.h>
#include <stdio.h>  // renameat2
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>

#include "common/windows_path.h"
#include "platform/sim/ntfs_names.h"
#include "platform/sim/posix_error.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_folder.h"

namespace quilmor::sim {
namespace {

std::string with_slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool has_drive_letter(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         std::isalpha(static_cast<unsigned char>(path[0]));
}

// Windows names are case-insensitive: each component takes the spelling
// found on disk, or stays as given when nothing matches (a new entry).
std::string resolve_case(const std::string& base,
                         const std::vector<std::string>& components) {
  std::string host = base;
  for (const std::string& component : components) {
    const int folder = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      host += "/" + component;
      continue;
    }
    host += "/" + host_name_in(folder, component);
    ::close(folder);
  }
  return host;
}

bool is_directory(const std::string& host) {
  struct stat info {};
  return ::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Windows compares paths without regard to case; a trailing separator
// names the same folder.
std::string comparable(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

// What sits at a path the agent took for one of its own files, when it is
// not a regular file.
Error not_a_regular_file(std::string_view what) {
  return Error{ErrorKind::kInvalid, std::string(what) + ", not a regular file"};
}

Error not_a_regular_file(mode_t mode) {
  if (S_ISDIR(mode)) return not_a_regular_file("a folder");
  if (S_ISFIFO(mode)) return not_a_regular_file("a named pipe");
  if (S_ISSOCK(mode)) return not_a_regular_file("a socket");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return not_a_regular_file("a device");
  if (S_ISLNK(mode)) return not_a_regular_file("a symbolic link");
  return not_a_regular_file("an entry of another kind");
}

// The host path without trailing separators, so that no call on the entry
// itself follows a link through a final "/".
std::string without_trailing_separators(std::string host) {
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

// Opens one of the agent's own files: never through a link as the last
// component, never waiting on a pipe or a device (the open does not block
// and the type is checked on the open descriptor), and only a regular
// file. The descriptor blocks again for the I/O.
Result<int> open_own(const std::string& host, int flags) {
  const int fd =
      ::open(host.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int saved = errno;
    if (saved == ELOOP) return not_a_regular_file("a symbolic link");
    // A pipe without a reader, a socket or a device without its driver
    // refuses a non-blocking open for writing.
    if (saved == ENXIO) return not_a_regular_file("a named pipe or device");
    if (saved == EISDIR) return not_a_regular_file("a folder");
    return error_from_errno(saved);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int saved = errno;
    ::close(fd);
    return error_from_errno(saved);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return not_a_regular_file(info.st_mode);
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int saved = errno;
    ::close(fd);
    return error_from_errno(saved);
  }
  return fd;
}

// The whole content of an open file, which is closed afterwards.
// Reads to the end, or refuses the file once it has given one byte more
// than max_bytes; closes the descriptor either way.
Result<std::string> read_all(int fd, std::uint64_t max_bytes) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      return error_from_errno(saved);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) {
      ::close(fd);
      return Error{ErrorKind::kInvalid,
                   "longer than " + std::to_string(max_bytes) +
                       " bytes, not read"};
    }
  }
  ::close(fd);
  return text;
}

// The components of a drive path after "X:", with "." dropped and ".."
// taking the one before it away (at the drive's root it stays there, as
// Windows has it); a component NTFS could not hold is kInvalid.
Result<std::vector<std::string>> drive_components(const std::string& rest) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string component = rest.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    if (!ntfs_accepts_name(component)) {
      return Error{ErrorKind::kInvalid,
                   "\"" + component + "\" is not a valid file name"};
    }
    components.push_back(std::move(component));
  }
  return components;
}

// The host folder of the drive of `path` (which has a drive letter), or
// none when the machine has no such drive.
std::optional<std::string> drive_root(const MachineProfile& profile,
                                      const std::string& path) {
  const char letter =
      static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  const auto drive = profile.drives.find(letter);
  if (drive == profile.drives.end()) return std::nullopt;
  return profile.root + "/" + drive->second;
}

}  // namespace

bool SimFileSystem::listed_in(const std::vector<std::string>& list,
                              const std::string& path) const {
  const std::string wanted = comparable(path);
  for (const std::string& item : list) {
    if (comparable(item) == wanted) return true;
  }
  return false;
}

Result<std::vector<DirectoryEntry>> SimFileSystem::list_directory(
    const std::string& path) {
  if (listed_in(profile_.denied_paths, path)) return error_from_errno(EACCES);
  const auto host = host_path(path);
  if (!host) return host.error();
  DIR* dir = ::opendir(host->c_str());
  if (dir == nullptr) return error_from_errno(errno);
  std::vector<DirectoryEntry> entries;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    // "." and "..", and host names no Windows entry could have (a
    // backslash would make the joined path name other folders).
    if (!ntfs_accepts_name(name)) continue;
    DirectoryEntry entry = entry_at(::dirfd(dir), name);
    if (!profile_.link_tags.empty()) {
      apply_link_tag(join_path(path, name), entry);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

Status SimFileSystem::record(FileAccess::Operation operation,
                             const std::string& path, Status outcome) {
  if (operation == FileAccess::Operation::kDelete) {
    ++access_counts_.deletes;
  } else {
    ++access_counts_.removes;
  }
  if (!outcome.ok()) ++access_counts_.failed;
  access_log_.push_back({operation, path, outcome.ok()});
  access_log_bytes_ += path.size();
  while (access_log_.size() > kAccessLogEntries ||
         (access_log_bytes_ > kAccessLogPathBytes && access_log_.size() > 1)) {
    access_log_bytes_ -= access_log_.front().path.size();
    access_log_.pop_front();
    ++access_counts_.dropped;
  }
  return outcome;
}

Status SimFileSystem::move_file(const std::string& from,
                                const std::string& to) {
  const auto source = host_path(from);
  if (!source) return source.error();
  const auto target = host_path(to);
  if (!target) return target.error();
  // MoveFileExW without MOVEFILE_REPLACE_EXISTING: an existing target is
  // refused, atomically.
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(),
                  RENAME_NOREPLACE) != 0) {
    return error_from_errno(errno);
  }
  return {};
}

Status SimFileSystem::apply_file_times() {
  for (const auto& [path, instant, line] : profile_.file_times) {
    const auto host = host_path(path);
    // A file the agent deleted in an earlier run (the cleanup) is simply
    // gone: its time no longer applies.
    if (!host && host.error().kind == ErrorKind::kNotFound) continue;
    const timespec when{static_cast<time_t>(instant.seconds),
                        static_cast<long>(instant.nanoseconds)};
    const timespec both[2] = {when, when};
    if (host &&
        ::utimensat(AT_FDCWD, host->c_str(), both, AT_SYMLINK_NOFOLLOW) == 0) {
      continue;
    }
    if (host && errno == ENOENT) continue;
    return Error{ErrorKind::kInvalid, profile_.root + "/machine.json: line " +
                                          std::to_string(line) +
                                          ": \"file_times\" \"" + path +
                                          "\": the write time cannot be set"};
  }
  return {};
}

void SimFileSystem::apply_link_tag(const std::string& path,
                                   DirectoryEntry& entry) const {
  const std::string wanted = comparable(path);
  for (const auto& [link, tag] : profile_.link_tags) {
    if (comparable(link) != wanted) continue;
    entry.attributes |= file_attribute::kReparsePoint;
    entry.reparse_tag = tag;
    if ((entry.attributes & file_attribute::kDirectory) == 0) entry.size = 0;
    return;
  }
}

std::optional<std::string> SimFileSystem::spelt_as_stored(
    const std::string& path) const {
  if (!has_drive_letter(path)) return with_slashes(path);
  const auto root = drive_root(profile_, path);
  if (!root) return std::nullopt;
  const std::string rest = with_slashes(path.substr(2));
  const auto components = drive_components(rest);
  if (!components) return std::nullopt;
  std::string host = *root;
  for (const std::string& component : components.value()) {
    host += "/" + component;
  }
  if (!rest.empty() && rest.back() == '/') host.push_back('/');
  return host;
}

Result<std::string> SimFileSystem::host_path(const std::string& path) const {
  if (!has_drive_letter(path)) return with_slashes(path);
  const auto root = drive_root(profile_, path);
  if (!root) return error_from_errno(ENODEV);
  const std::string& folder = *root;
  const std::string rest = with_slashes(path.substr(2));
  // What NTFS could not hold is refused before anything is looked up.
  const auto components = drive_components(rest);
  if (!components) return components.error();
  // Most paths the agent names are spelt as the host stores them: one
  // lstat settles those (and shows the drive's folder is there) without a
  // look at each component.
  if (const auto exact = spelt_as_stored(path)) {
    struct stat info {};
    if (::lstat(exact->c_str(), &info) == 0) return *exact;
  }
  // A drive whose folder is missing behaves like a drive that is not there.
  if (!is_directory(folder)) return error_from_errno(ENODEV);
  std::string host = resolve_case(folder, components.value());
  if (!rest.empty() && rest.back() == '/') host.push_back('/');
  return host;
}

std::optional<std::string> SimFileSystem::current_directory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

Result<FileMetadata> SimFileSystem::metadata(const std::string& path) {
  if (listed_in(profile_.denied_examine, path)) return error_from_errno(EACCES);
  const auto host = host_path(path);
  if (!host) return host.error();
  struct stat info {};
  if (::stat(host->c_str(), &info) != 0) return error_from_errno(errno);
  return FileMetadata{S_ISDIR(info.st_mode),
                      static_cast<std::uint64_t>(info.st_size)};
}

Result<std::string> SimFileSystem::read_file(const std::string& path) {
  const auto host = host_path(path);
  if (!host) return host.error();
  const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  return read_all(fd, std::numeric_limits<std::uint64_t>::max());
}

Status SimFileSystem::create_directories(const std::string& path) {
  return make_directories(path, 0755);
}

Status SimFileSystem::make_directories(const std::string& path, mode_t mode) {
  const auto host = host_path(path);
  if (!host) return host.error();
  // Walk down from the top, creating each missing component.
  for (std::size_t pos = 1; pos <= host->size(); ++pos) {
    if (pos != host->size() && (*host)[pos] != '/') continue;
    const std::string prefix = host->substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return error_from_errno(errno);
    }
  }
  if (!is_directory(*host)) return error_from_errno(ENOTDIR);
  return {};
}

Status SimFileSystem::write_new_file(const std::string& path,
                                     std::string_view data) {
  return write_whole(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, data);
}

Status SimFileSystem::append_file(const std::string& path,
                                  std::string_view data) {
  return write_whole(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, data);
}

Status SimFileSystem::rename_file(const std::string& from,
                                  const std::string& to) {
  const auto host_from = host_path(from);
  if (!host_from) return host_from.error();
  const auto host_to = host_path(to);
  if (!host_to) return host_to.error();
  if (::rename(host_from->c_str(), host_to->c_str()) != 0) {
    return error_from_errno(errno);
  }
  return {};
}

Status SimFileSystem::write_whole(const std::string& path, int open_flags,
                                  std::string_view data) {
  const auto host = host_path(path);
  if (!host) return host.error();
  const auto opened = open_own(without_trailing_separators(*host), open_flags);
  if (!opened) return opened.error();
  const int fd = *opened;
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;  // interrupted: resume
    if (n <= 0) {
      const int saved = n == 0 ? EIO : errno;  // no progress is an error
      ::close(fd);
      return error_from_errno(saved);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return error_from_errno(errno);
  return {};
}

Result<DirectoryEntry> SimFileSystem::examine_entry(const std::string& path) {
  if (listed_in(profile_.denied_examine, path)) return error_from_errno(EACCES);
  const auto host = host_path(path);
  if (!host) return host.error();
  const std::string entry_path = without_trailing_separators(*host);
  struct stat link {};
  if (::lstat(entry_path.c_str(), &link) != 0) return error_from_errno(errno);
  const std::size_t slash = entry_path.rfind('/');
  const std::string name =
      slash == std::string::npos ? entry_path : entry_path.substr(slash + 1);
  DirectoryEntry entry = entry_at(AT_FDCWD, entry_path.c_str(), name, link);
  if (!profile_.link_tags.empty()) apply_link_tag(path, entry);
  return entry;
}

Result<std::string> SimFileSystem::read_own_file(const std::string& path,
                                                 std::uint64_t max_bytes) {
  const auto host = host_path(path);
  if (!host) return host.error();
  const auto opened = open_own(without_trailing_separators(*host), O_RDONLY);
  if (!opened) return opened.error();
  return read_all(*opened, max_bytes);
}

Result<std::string> SimFileSystem::read_settings_file(const std::string& path,
                                                      std::uint64_t max_bytes) {
  // Host paths are resolved by the host, "." and ".." included; O_NOFOLLOW
  // guards the last component as it does for the agent's own files.
  return read_own_file(path, max_bytes);
}

Status SimFileSystem::create_private_directories(const std::string& path) {
  return make_directories(path, 0700);
}

Result<bool> SimFileSystem::writable_by_users(const std::string& path) {
  const auto host = host_path(path);
  if (!host) return host.error();
  struct stat info {};
  if (::stat(host->c_str(), &info) != 0) return error_from_errno(errno);
  if (!S_ISDIR(info.st_mode)) return error_from_errno(ENOTDIR);
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

Result<int> SimFileSystem::open_drive_folder(const std::string& path,
                                             std::string& opened) {
  if (!has_drive_letter(path)) {
    return Error{ErrorKind::kInvalid, path + ": no es una ruta de unidad"};
  }
  const auto root = drive_root(profile_, path);
  if (!root) return error_from_errno(ENODEV);
  // The drive's own folder belongs to the profile; everything below it is
  // opened one component at a time, each relative to the one above.
  int current = ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return error_from_errno(ENODEV);
  opened = std::string(1, static_cast<char>(std::toupper(
                              static_cast<unsigned char>(path[0])))) +
           ":\\";
  const std::string rest = with_slashes(path.substr(2));
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string component = rest.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    const auto child = SimFolder::open_child(*this, current, opened, component);
    ::close(current);
    if (!child) return child.error();
    current = *child;
    opened = join_path(opened, component);
  }
  return current;
}

Result<std::unique_ptr<Folder>> SimFileSystem::open_folder(
    const std::string& path) {
  std::string opened;
  const auto folder = open_drive_folder(path, opened);
  if (!folder) return folder.error();
  return std::unique_ptr<Folder>(
      std::make_unique<SimFolder>(*this, *folder, opened));
}

Result<SimFileSystem::ParentFolder> SimFileSystem::open_parent(
    const std::string& path) {
  std::string trimmed = with_slashes(path);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  if (!has_drive_letter(path) || slash == std::string::npos || slash < 2) {
    return Error{ErrorKind::kInvalid, path + ": no nombra una entrada"};
  }
  const std::string name = trimmed.substr(slash + 1);
  if (!ntfs_accepts_name(name)) {
    return Error{ErrorKind::kInvalid,
                 "\"" + name + "\" is not a valid file name"};
  }
  std::string opened;
  const auto folder = open_drive_folder(trimmed.substr(0, slash + 1), opened);
  if (!folder) return folder.error();
  return ParentFolder{*folder, host_name_in(*folder, name)};
}

Result<EntryOwnership> SimFileSystem::examine_ownership(
    const std::string& path) {
  if (listed_in(profile_.denied_examine, path)) return error_from_errno(EACCES);
  const auto parent = open_parent(path);
  if (!parent) return parent.error();
  struct stat info {};
  const int status = ::fstatat(parent->descriptor, parent->name.c_str(), &info,
                               AT_SYMLINK_NOFOLLOW);
  const int saved = errno;
  ::close(parent->descriptor);
  if (status != 0) return error_from_errno(saved);
  EntryOwnership entry;
  entry.inherits = false;
  entry.owner_trusted = info.st_uid == ::geteuid();
  if (S_ISLNK(info.st_mode)) {
    entry.kind = EntryOwnership::Kind::kLink;
  } else if (S_ISDIR(info.st_mode)) {
    entry.kind = EntryOwnership::Kind::kFolder;
    entry.others_granted = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  } else if (S_ISREG(info.st_mode)) {
    entry.kind = EntryOwnership::Kind::kFile;
    entry.others_granted = (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
  }
  DirectoryEntry declared;
  apply_link_tag(path, declared);
  if (is_link(declared)) entry.kind = EntryOwnership::Kind::kLink;
  return entry;
}

Status SimFileSystem::create_private_folder(const std::string& path) {
  const auto parent = open_parent(path);
  if (!parent) return parent.error();
  const int fd = parent->descriptor;
  const char* name = parent->name.c_str();
  // mkdirat never reuses what is there, a link included (EEXIST). The mode
  // is set again past the umask.
  Status made;
  if (::mkdirat(fd, name, 0700) != 0 ||
      ::fchmodat(fd, name, 0700, AT_SYMLINK_NOFOLLOW) != 0) {
    made = error_from_errno(errno);
  }
  ::close(fd);
  return made;
}

Status SimFileSystem::write_new_private_file(const std::string& path,
                                             std::string_view data) {
  const auto parent = open_parent(path);
  if (!parent) return parent.error();
  // O_EXCL with O_CREAT never opens what is there, a link or a pipe
  // included.
  const int fd = ::openat(parent->descriptor, parent->name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
  const int saved = errno;
  ::close(parent->descriptor);
  if (fd < 0) return error_from_errno(saved);
  std::size_t written = 0;
  int failure = ::fchmod(fd, 0600) != 0 ? errno : 0;
  while (failure == 0 && written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n == 0 ? EIO : errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return error_from_errno(failure);
  return {};
}

}  // namespace quilmor::sim
