// Folders held open by handle. Every open after the drive's root is made
// relative to the handle of the folder above (NtOpenFile with
// OBJECT_ATTRIBUTES.RootDirectory) with FILE_OPEN_REPARSE_POINT, and the
// handle's own attribute tag is checked before it is used: a link put in
// place of a folder, before or after the open, is never walked through.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/owners.h"

namespace quilmor::win32 {

// A drive path ("C:\a\b", "\\?\C:\a\b"; slashes accepted, repeated
// separators taken as one) split for a walk from the drive's root.
struct DrivePath {
  wchar_t drive = L'C';
  std::vector<std::wstring> components;
};
// kInvalid for a path without a drive letter and root, and for one with a
// "." or ".." component or a component that is no plain name.
Result<DrivePath> split_drive_path(const std::string& path);

// A name that stays one level down in a relative open: not empty, not "."
// or "..", and free of "\", "/", ":" (a stream) and NUL.
bool is_plain_name(std::wstring_view name);

// Opens the folder at `path` from the drive's root, refusing (kInvalid) a
// link or a non-folder anywhere on the way. The last folder is opened for
// listing and `extra_access` (READ_CONTROL for its security descriptor,
// for instance); the ones above it for traversal only.
Result<UniqueHandle> open_folder_handle(const std::string& path,
                                        ACCESS_MASK extra_access = 0);

// FileSystem::open_folder.
Result<std::unique_ptr<Folder>> open_folder_at(const std::string& path);

// Creates every missing folder of `path` the same way, each relative to
// the one above (a link on the way is refused, kInvalid) and given
// `security` when it is made; folders that exist keep theirs. A file in
// the way is kAlreadyExists.
Status create_folders(const std::string& path, PSECURITY_DESCRIPTOR security);

// Opens the entry at `path` itself (FILE_OPEN_REPARSE_POINT: a link is
// opened as the link), relative to its folder, which is opened as
// open_folder_handle opens it. The entry may be a file or a folder.
Result<UniqueHandle> open_entry_handle(const std::string& path,
                                       ACCESS_MASK access);

// Creates exactly the last folder of `path`, new (FILE_CREATE: anything
// with that name is kAlreadyExists, never opened), with `security` from
// the moment it exists, relative to its folder opened as above.
Status create_new_folder(const std::string& path, PSECURITY_DESCRIPTOR security);

}  // namespace quilmor::win32
