#include "platform/sim/sim_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>

#include "platform/sim/posix_error.h"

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

bool is_directory(const std::string& host) {
  struct stat info {};
  return ::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<std::string> SimFileSystem::host_path(const std::string& path) const {
  if (!has_drive_letter(path)) return with_slashes(path);
  const char letter =
      static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  const auto drive = profile_.drives.find(letter);
  if (drive == profile_.drives.end()) return error_from_errno(ENODEV);
  const std::string folder = profile_.root + "/" + drive->second;
  // A drive whose folder is missing behaves like a drive that is not there.
  if (!is_directory(folder)) return error_from_errno(ENODEV);
  return folder + "/" + with_slashes(path.substr(2));
}

std::optional<std::string> SimFileSystem::current_directory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

Result<FileMetadata> SimFileSystem::metadata(const std::string& path) {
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
  }
  ::close(fd);
  return text;
}

Status SimFileSystem::create_directories(const std::string& path) {
  const auto host = host_path(path);
  if (!host) return host.error();
  // Walk down from the top, creating each missing component.
  for (std::size_t pos = 1; pos <= host->size(); ++pos) {
    if (pos != host->size() && (*host)[pos] != '/') continue;
    const std::string prefix = host->substr(0, pos);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return error_from_errno(errno);
    }
  }
  if (!is_directory(*host)) return error_from_errno(ENOTDIR);
  return {};
}

Status SimFileSystem::write_new_file(const std::string& path,
                                     std::string_view data) {
  const auto host = host_path(path);
  if (!host) return host.error();
  const int fd =
      ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return error_from_errno(errno);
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

}  // namespace quilmor::sim
