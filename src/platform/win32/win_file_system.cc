#include "platform/win32/win_file_system.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/win32/owners.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_folder.h"
#include "platform/win32/win_security.h"
#include "platform/win32/windows_api.h"

#include <sddl.h>

namespace quilmor::win32 {
namespace {

// Below this length every call accepts the ordinary form.
constexpr std::size_t kPlainPathLimit = 240;

std::uint64_t combine(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

bool is_drive_absolute(std::wstring_view path) {
  return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
         ((path[0] >= L'A' && path[0] <= L'Z') ||
          (path[0] >= L'a' && path[0] <= L'z'));
}

// "." and ".." are resolved only in the ordinary form.
bool has_dot_component(std::wstring_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    const std::wstring_view part = path.substr(start, end - start);
    if (part == L"." || part == L"..") return true;
    start = end + 1;
  }
  return false;
}

// Length of the root that is not created: "C:\", "\\server\share\",
// "\\?\C:\".
std::size_t root_length(std::wstring_view path) {
  std::wstring_view rest = path;
  std::size_t skipped = 0;
  if (rest.substr(0, 4) == L"\\\\?\\") {
    skipped = 4;
    rest.remove_prefix(4);
  }
  if (rest.size() >= 2 && rest[1] == L':') {
    return skipped + (rest.size() >= 3 && rest[2] == L'\\' ? 3 : 2);
  }
  if (skipped == 0 && rest.substr(0, 2) == L"\\\\") {
    // \\server\share\ : skip both components.
    std::size_t pos = rest.find(L'\\', 2);
    if (pos == std::wstring_view::npos) return rest.size();
    pos = rest.find(L'\\', pos + 1);
    return pos == std::wstring_view::npos ? rest.size() : pos + 1;
  }
  return skipped;
}

DirectoryEntry entry_of(const WIN32_FIND_DATAW& data) {
  DirectoryEntry entry;
  entry.name = from_wide_lossy(data.cFileName);
  entry.attributes = data.dwFileAttributes;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    entry.reparse_tag = data.dwReserved0;
  }
  entry.size = combine(data.nFileSizeHigh, data.nFileSizeLow);
  entry.write_time = combine(data.ftLastWriteTime.dwHighDateTime,
                             data.ftLastWriteTime.dwLowDateTime);
  return entry;
}

// Reads to the end, or refuses the file once it has given one byte more
// than max_bytes.
Result<std::string> read_all(HANDLE file, std::uint64_t max_bytes) {
  std::string text;
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n,
                  nullptr)) {
      return last_error();
    }
    if (n == 0) break;
    text.append(buffer.data(), n);
    if (text.size() > max_bytes) {
      return Error{ErrorKind::kInvalid,
                   "longer than " + std::to_string(max_bytes) +
                       " bytes, not read"};
    }
  }
  return text;
}

}  // namespace

std::wstring native_path(const std::string& path) {
  std::wstring wide = to_wide(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  if (wide.size() >= kPlainPathLimit && is_drive_absolute(wide) &&
      !has_dot_component(wide)) {
    wide.insert(0, L"\\\\?\\");
  }
  return wide;
}

std::optional<std::string> WinFileSystem::current_directory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n =
        GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return std::nullopt;
    if (n < buffer.size())
      return from_wide(std::wstring_view(buffer.data(), n));
    buffer.resize(n);  // n counts the terminating NUL here
  }
}

Result<FileMetadata> WinFileSystem::metadata(const std::string& path) {
  const std::wstring native = native_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) {
    return last_error();
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // No open: this also answers for files held open without sharing,
    // such as hiberfil.sys.
    return FileMetadata{(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                        combine(data.nFileSizeHigh, data.nFileSizeLow)};
  }
  // A link: opening it reaches its target.
  UniqueHandle target(
      CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target) return last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(target.get(), &info)) return last_error();
  return FileMetadata{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                      combine(info.nFileSizeHigh, info.nFileSizeLow)};
}

Result<std::string> WinFileSystem::read_file(const std::string& path) {
  UniqueHandle file(
      CreateFileW(native_path(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_error();
  return read_all(file.get(), std::numeric_limits<std::uint64_t>::max());
}

Status WinFileSystem::create_directories(const std::string& path) {
  const std::wstring native = native_path(path);
  // Each component below the root, from the top down.
  for (std::size_t pos = root_length(native); pos <= native.size(); ++pos) {
    if (pos != native.size() && native[pos] != L'\\') continue;
    const std::wstring prefix = native.substr(0, pos);
    if (prefix.empty() || prefix.back() == L'\\') continue;
    if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
      const DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS) return error_from_win32(code);
    }
  }
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return error_from_win32(ERROR_ALREADY_EXISTS);  // a file is in the way
  }
  return {};
}

namespace {

Status write_all(HANDLE file, std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const DWORD piece = static_cast<DWORD>(
        std::min<std::size_t>(data.size() - written, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(file, data.data() + written, piece, &n, nullptr)) {
      return last_error();
    }
    if (n == 0) return error_from_win32(ERROR_WRITE_FAULT);  // no progress
    written += n;
  }
  return {};
}

// Characters FindFirstFileExW would take for wildcards ("<", ">" and the
// double quote are DOS wildcards to the file system); no Windows name
// holds them.
constexpr std::wstring_view kWildcards = L"*?<>\"";

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The "\\?\" form of a drive path for the agent's own files: no device
// names ("NUL", "COM1"), no pipe or device namespace, no Win32 rewriting of
// the names; "." and ".." are refused, not resolved.
Result<std::wstring> own_file_path(const std::string& path) {
  const auto split = split_drive_path(path);
  if (!split) return split.error();
  if (split->components.empty() || path.ends_with('\\') ||
      path.ends_with('/')) {
    return Error{ErrorKind::kInvalid, path + ": a folder's path, not a file's"};
  }
  std::wstring native = L"\\\\?\\";
  native += split->drive;
  native += L':';
  for (const std::wstring& component : split->components) {
    native += L'\\';
    native += component;
  }
  return native;
}

// Opens one of the agent's own files. FILE_FLAG_OPEN_REPARSE_POINT opens a
// link in the last place as the link itself, and FILE_FLAG_BACKUP_SEMANTICS
// lets a folder open as well, so that both are refused below (kInvalid)
// rather than followed or reported as access denied. Should a pipe be
// reached after all, SECURITY_IDENTIFICATION keeps its server from acting
// as this process, and the type check refuses it before any read or write.
Result<UniqueHandle> open_native_file(const std::wstring& native,
                                      const std::string& path, DWORD access,
                                      DWORD share, DWORD disposition) {
  UniqueHandle file(
      CreateFileW(native.c_str(), access | FILE_READ_ATTRIBUTES, share,
                  nullptr, disposition,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                      FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT |
                      SECURITY_IDENTIFICATION,
                  nullptr));
  if (!file) return last_error();
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Error{ErrorKind::kInvalid, path + ": not a file on a disk"};
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag,
                                    sizeof tag)) {
    return last_error();
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Error{ErrorKind::kInvalid,
                 path + ": a link or other reparse point, not followed"};
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Error{ErrorKind::kInvalid, path + ": a folder, not a file"};
  }
  return file;
}

Result<UniqueHandle> open_own_file(const std::string& path, DWORD access,
                                   DWORD share, DWORD disposition) {
  const auto native = own_file_path(path);
  if (!native) return native.error();
  return open_native_file(*native, path, access, share, disposition);
}

// The "\\?\" form of a file the administrator named: the path resolved by
// its text against the current directory (GetFullPathNameW, which is what
// every Win32 call does with a path first), then taken as a drive path or
// a share ("\\?\UNC\server\share\..."). A path already in a namespace
// form, and one that resolves to a device ("NUL", "COM1" become
// "\\.\NUL"), are refused before anything is opened.
Result<std::wstring> settings_file_path(const std::string& path) {
  std::wstring wide = to_wide(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  const auto refused = [&] {
    return Error{ErrorKind::kInvalid,
                 path + ": not a file on a drive or a share"};
  };
  if (wide.empty() || wide.starts_with(L"\\\\?\\") ||
      wide.starts_with(L"\\\\.\\") || wide.starts_with(L"\\??\\")) {
    return refused();
  }
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return last_error();
  std::wstring full(size, L'\0');
  const DWORD length =
      GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return last_error();
  full.resize(length);
  if (is_drive_absolute(full)) return L"\\\\?\\" + full;
  if (full.starts_with(L"\\\\") && !full.starts_with(L"\\\\?\\") &&
      !full.starts_with(L"\\\\.\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return refused();
}

}  // namespace

Status WinFileSystem::write_new_file(const std::string& path,
                                     std::string_view data) {
  // CREATE_NEW never opens what is there, a link included.
  auto opened = open_own_file(path, GENERIC_WRITE, 0, CREATE_NEW);
  if (!opened) return opened.error();
  UniqueHandle file = std::move(opened).value();
  if (const Status status = write_all(file.get(), data); !status) {
    return status;
  }
  if (!CloseHandle(file.release())) return last_error();
  return {};
}

Status WinFileSystem::append_file(const std::string& path,
                                  std::string_view data) {
  // FILE_APPEND_DATA alone makes every write land at the current end, also
  // when another process appends at the same time.
  auto opened = open_own_file(path, FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  if (!opened) return opened.error();
  UniqueHandle file = std::move(opened).value();
  if (const Status status = write_all(file.get(), data); !status) {
    return status;
  }
  if (!CloseHandle(file.release())) return last_error();
  return {};
}

Status WinFileSystem::rename_file(const std::string& from,
                                  const std::string& to) {
  if (!MoveFileExW(native_path(from).c_str(), native_path(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    return last_error();
  }
  return {};
}

Result<std::vector<DirectoryEntry>> WinFileSystem::list_directory(
    const std::string& path) {
  std::wstring pattern = native_path(path);
  if (!pattern.empty() && pattern.back() != L'\\') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data{};
  FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH));
  std::vector<DirectoryEntry> entries;
  if (!find) {
    const DWORD code = GetLastError();
    // An empty drive root has no "." entry and reports "no file"; it is
    // an empty listing, not a failure.
    const DWORD attributes = GetFileAttributesW(native_path(path).c_str());
    if (code == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return entries;
    }
    return error_from_win32(code);
  }
  for (;;) {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back(entry_of(data));
    if (!FindNextFileW(find.get(), &data)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      // A listing that breaks off is a failed listing, not a short one.
      return error_from_win32(code);
    }
  }
  return entries;
}

Status WinFileSystem::move_file(const std::string& from,
                                const std::string& to) {
  // No MOVEFILE_REPLACE_EXISTING: an existing target is refused, and a
  // rename within one volume is a single step.
  if (!MoveFileExW(native_path(from).c_str(), native_path(to).c_str(), 0)) {
    return last_error();
  }
  return {};
}

Result<DirectoryEntry> WinFileSystem::examine_entry(const std::string& path) {
  // The entry as its folder lists it: FindFirstFileExW reads the parent's
  // listing and never opens the entry, so a link is reported as itself, a
  // pipe is never connected to and a file held open without sharing
  // answers too.
  std::wstring native = native_path(path);
  const std::size_t root = root_length(native);
  while (native.size() > root && native.back() == L'\\') native.pop_back();
  if (native.size() <= root) {
    // A root has no entry in any listing.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) {
      return last_error();
    }
    DirectoryEntry entry;
    entry.name = path;
    entry.attributes = data.dwFileAttributes;
    entry.write_time = combine(data.ftLastWriteTime.dwHighDateTime,
                               data.ftLastWriteTime.dwLowDateTime);
    return entry;
  }
  const std::size_t slash = native.rfind(L'\\');
  const std::wstring_view last = std::wstring_view(native).substr(
      slash == std::wstring::npos ? 0 : slash + 1);
  if (last.find_first_of(kWildcards) != std::wstring_view::npos) {
    return error_from_win32(ERROR_INVALID_NAME);
  }
  WIN32_FIND_DATAW data{};
  FindHandle find(FindFirstFileExW(native.c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0));
  if (!find) return last_error();
  return entry_of(data);
}

Result<std::string> WinFileSystem::read_own_file(const std::string& path,
                                                 std::uint64_t max_bytes) {
  auto file = open_own_file(
      path, GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!file) return file.error();
  return read_all(file->get(), max_bytes);
}

Result<std::string> WinFileSystem::read_settings_file(const std::string& path,
                                                      std::uint64_t max_bytes) {
  const auto native = settings_file_path(path);
  if (!native) return native.error();
  auto file = open_native_file(
      *native, path, GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!file) return file.error();
  return read_all(file->get(), max_bytes);
}

Status WinFileSystem::create_private_directories(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          kPrivateFolderSddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return last_error();
  }
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  return create_folders(path, descriptor);
}

namespace {

// The descriptor an SDDL text names, freed with LocalFree.
Result<std::unique_ptr<void, LocalFreer>> descriptor_of(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return last_error();
  }
  return std::unique_ptr<void, LocalFreer>(descriptor);
}

}  // namespace

Result<EntryOwnership> WinFileSystem::examine_ownership(
    const std::string& path) {
  return read_entry_ownership(path);
}

Status WinFileSystem::create_private_folder(const std::string& path) {
  const auto descriptor = descriptor_of(kOwnFolderSddl);
  if (!descriptor) return descriptor.error();
  return create_new_folder(path, descriptor->get());
}

Status WinFileSystem::write_new_private_file(const std::string& path,
                                             std::string_view data) {
  const auto native = own_file_path(path);
  if (!native) return native.error();
  const auto descriptor = descriptor_of(kOwnFileSddl);
  if (!descriptor) return descriptor.error();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
  // CREATE_NEW in the "\\?\" form of a drive path makes a new file on the
  // disk or fails: nothing that was there (a link, a file) is opened.
  UniqueHandle file(CreateFileW(native->c_str(), GENERIC_WRITE, 0, &attributes,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_error();
  if (const Status status = write_all(file.get(), data); !status) {
    return status;
  }
  if (!CloseHandle(file.release())) return last_error();
  return {};
}

Result<bool> WinFileSystem::writable_by_users(const std::string& path) {
  const auto security = read_folder_security(path);
  if (!security) return security.error();
  return lets_users_change(*security);
}

Result<std::unique_ptr<Folder>> WinFileSystem::open_folder(
    const std::string& path) {
  return open_folder_at(path);
}

}  // namespace quilmor::win32
