// Files and folders through the Win32 calls. Paths are UTF-8 Windows texts;
// slashes are accepted as separators.
#pragma once

#include "platform/platform.h"

namespace quilmor::win32 {

class WinFileSystem : public FileSystem {
 public:
  std::optional<std::string> current_directory() override;
  // Follows a symbolic link or junction to what it points at.
  Result<FileMetadata> metadata(const std::string& path) override;
  Result<std::string> read_file(const std::string& path) override;
  // The entry as FindFirstFileExW lists it in its folder (the entry itself
  // is never opened); a root as GetFileAttributesExW gives it.
  Result<DirectoryEntry> examine_entry(const std::string& path) override;
  // read_own_file, write_new_file and append_file take drive paths only
  // (kInvalid otherwise) and open them in the "\\?\" form, so that no
  // device name, pipe or device path is ever opened; see open_own_file.
  Result<std::string> read_own_file(const std::string& path,
                                    std::uint64_t max_bytes) override;
  // The path is resolved as settings_file_path says (win_file_system.cc),
  // then opened and checked as read_own_file does.
  Result<std::string> read_settings_file(const std::string& path,
                                         std::uint64_t max_bytes) override;
  // Drive paths only; each folder is made relative to the one above (see
  // win_folder.h), so a link on the way is refused (kInvalid), never
  // walked through.
  Status create_private_directories(const std::string& path) override;
  // The owner and DACL of the folder, opened as open_folder opens it; see
  // lets_users_change in win_security.h for the rule.
  Result<bool> writable_by_users(const std::string& path) override;
  // The entry opened as itself relative to its folder; see
  // read_entry_ownership in win_security.h.
  Result<EntryOwnership> examine_ownership(const std::string& path) override;
  // NtCreateFile with FILE_CREATE relative to the folder above, given
  // kOwnFolderSddl at creation.
  Status create_private_folder(const std::string& path) override;
  // CreateFileW with CREATE_NEW and kOwnFileSddl at creation.
  Status write_new_private_file(const std::string& path,
                                std::string_view data) override;
  Result<std::unique_ptr<Folder>> open_folder(const std::string& path) override;
  Status create_directories(const std::string& path) override;
  Status write_new_file(const std::string& path,
                        std::string_view data) override;
  Status append_file(const std::string& path, std::string_view data) override;
  Status rename_file(const std::string& from, const std::string& to) override;
  // FindFirstFileExW: attributes, reparse tag, size and write time exactly
  // as the listing reports them; names that are not valid UTF-16 carry
  // U+FFFD in place of the stray units.
  Result<std::vector<DirectoryEntry>> list_directory(
      const std::string& path) override;
  Status move_file(const std::string& from, const std::string& to) override;
};

// The text a Win32 call gets for `path`: separators made backslashes, and
// a long absolute path given the "\\?\" form that lifts the MAX_PATH limit.
std::wstring native_path(const std::string& path);

}  // namespace quilmor::win32
