/*
 * Opens and changes folders on a drive through NT calls made relative to an already open folder
 * handle, so a path is walked one component at a time and no symbolic link or junction on the way
 * is followed. split_drive_path turns a path into a drive letter and plain names;
 * open_folder_handle then opens the root and each name in turn, checking every handle with
 * check_folder. WinFolder keeps the last handle and lists, opens subfolders, deletes files and
 * removes folders relative to it. open_parent_of, create_new_folder and create_folders reuse the
 * same walk to open an entry or create folders with a given security descriptor.
 */
#include "platform/win32/win_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/win32/nt_api.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace quilmor::win32 {
namespace {

// Folders above the one wanted are only passed through: a relative open
// needs no right on the handle it names, and the attribute tag needs
// FILE_READ_ATTRIBUTES.
constexpr ACCESS_MASK kWalkAccess = SYNCHRONIZE | FILE_READ_ATTRIBUTES;
// Only the folder that is finally wanted gets these rights, since it is listed and its entries are
// opened relative to it.
constexpr ACCESS_MASK kListAccess =
    kWalkAccess | FILE_LIST_DIRECTORY | FILE_TRAVERSE;
// Removal opens the entry itself with DELETE, relative to its folder.
constexpr ACCESS_MASK kRemoveAccess =
    DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Every open here lets other processes read, write and delete the same entry meanwhile.
constexpr ULONG kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FILE_DIRECTORY_FILE makes the open fail on a file; FILE_OPEN_REPARSE_POINT opens a link as
// itself so check_folder can see its tag; synchronous I/O needs the SYNCHRONIZE right that every
// access mask here carries.
constexpr ULONG kFolderOptions = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT |
                                 FILE_SYNCHRONOUS_IO_NONALERT;
// The same options for an entry that must not be a folder.
constexpr ULONG kFileOptions = FILE_NON_DIRECTORY_FILE |
                               FILE_OPEN_REPARSE_POINT |
                               FILE_SYNCHRONOUS_IO_NONALERT;

// Eight hex digits with leading zeros, as in "0x0000001F".
std::string hex32(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
  return buffer;
}

// An OBJECT_ATTRIBUTES naming `name` relative to `parent` (none: `name` is
// a full NT path). Names ignore letter case, as Win32 paths do.
class NtName {
 public:
  // The UNICODE_STRING points into `name` without copying it, so `name` must outlive this object.
  // Its byte count is cut to 16 bits: 32767 characters give 65534 bytes, the largest count that
  // fits.
  NtName(HANDLE parent, std::wstring_view name,
         PSECURITY_DESCRIPTOR security = nullptr) {
    const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    string_.Length = bytes;
    string_.MaximumLength = bytes;
    string_.Buffer = const_cast<PWSTR>(name.data());
    InitializeObjectAttributes(&attributes_, &string_, OBJ_CASE_INSENSITIVE,
                               parent, security);
  }
  // attributes_ holds a pointer to string_, so a copy would still point into the original object.
  NtName(const NtName&) = delete;
  NtName& operator=(const NtName&) = delete;
  POBJECT_ATTRIBUTES get() { return &attributes_; }

 private:
  UNICODE_STRING string_{};
  OBJECT_ATTRIBUTES attributes_{};
};

// UNICODE_STRING counts bytes in 16 bits.
constexpr std::size_t kLongestName = 32767;

// Returns an owning handle or the NTSTATUS mapped to an Error; the name length is checked first so
// NtName's 16-bit byte count cannot wrap.
Result<UniqueHandle> nt_open(HANDLE parent, std::wstring_view name,
                             ACCESS_MASK access, ULONG options) {
  if (name.size() > kLongestName) {
    return Error{ErrorKind::kInvalid, "name too long"};
  }
  NtName object(parent, name);
  IO_STATUS_BLOCK status_block{};
  HANDLE handle = nullptr;
  const NTSTATUS status = NtOpenFile(&handle, access, object.get(),
                                     &status_block, kShareAll, options);
  if (!NT_SUCCESS(status)) return error_from_ntstatus(status);
  return UniqueHandle(handle);
}

// A symbolic link, a junction or another name-surrogate reparse point. A
// reparse point whose tag reads as zero (which no file system hands out)
// is taken for one as well, so that no unknown redirection is walked.
bool redirects(const FILE_ATTRIBUTE_TAG_INFO& tag) {
  // A reparse point with a nonzero tag that lacks the name-surrogate bit is not treated as a
  // redirection here, and is then judged by its other attributes.
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         ((tag.ReparseTag & kReparseTagNameSurrogate) != 0 ||
          tag.ReparseTag == 0);
}

// Needs FILE_READ_ATTRIBUTES on the handle, which every open in this code requests.
Result<FILE_ATTRIBUTE_TAG_INFO> attribute_tag(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag,
                                    sizeof tag)) {
    return last_error();
  }
  return tag;
}

// `shown` is the readable path; the tag prints as eight hex digits, for example "reparse tag
// 0x0000001F".
Error link_refused(const std::string& shown, std::uint32_t reparse_tag) {
  return Error{ErrorKind::kInvalid, shown + ": symbolic link or junction (" +
                                        "reparse tag " + hex32(reparse_tag) +
                                        "), not followed"};
}

// The handle's own entry must be a folder and no link.
Status check_folder(HANDLE handle, const std::string& shown) {
  // The link test comes first: a junction also carries the folder attribute and would otherwise
  // pass as a folder.
  const auto tag = attribute_tag(handle);
  if (!tag) return tag.error();
  if (redirects(*tag)) return link_refused(shown, tag->ReparseTag);
  if ((tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Error{ErrorKind::kInvalid, shown + ": not a folder"};
  }
  return {};
}

// The directory option refuses a file at the open itself, and check_folder then refuses a link
// that was opened as itself.
Result<UniqueHandle> open_checked_folder(HANDLE parent, std::wstring_view name,
                                         ACCESS_MASK access,
                                         const std::string& shown) {
  auto opened = nt_open(parent, name, access, kFolderOptions);
  if (!opened) return opened.error();
  if (const Status checked = check_folder(opened->get(), shown); !checked) {
    return checked.error();
  }
  return std::move(opened).value();
}

// "\??\C:\": the drive's root in the NT namespace.
std::wstring root_name(wchar_t drive) {
  return std::wstring(L"\\??\\") + drive + L":\\";
}

// "C:\" for drive 'C', used only in messages.
std::string root_shown(wchar_t drive) {
  return from_wide_lossy(std::wstring(1, drive) + L":\\");
}

// Adds a backslash only when `folder` lacks a trailing separator: "C:\" and "a" give "C:\a",
// "C:\a" and "b" give "C:\a\b".
std::string joined(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
    return folder + name;
  }
  return folder + "\\" + name;
}

// A single entry name, checked with is_plain_name so it cannot climb out of or reach past the
// folder it is opened in.
Result<std::wstring> plain_name(const std::string& name) {
  std::wstring wide = to_wide(name);
  if (!is_plain_name(wide)) {
    return Error{ErrorKind::kInvalid,
                 "\"" + name + "\" does not name an entry of the folder"};
  }
  return wide;
}

std::uint64_t as_unsigned(const LARGE_INTEGER& value) {
  return static_cast<std::uint64_t>(value.QuadPart);
}

// FileNameLength counts bytes and the name is not NUL-terminated, hence the explicit view of
// FileNameLength / 2 characters.
DirectoryEntry entry_of(const FILE_FULL_DIR_INFORMATION& info) {
  DirectoryEntry entry;
  entry.name = from_wide_lossy(
      std::wstring_view(info.FileName, info.FileNameLength / sizeof(wchar_t)));
  entry.attributes = info.FileAttributes;
  // For a reparse point the EA size field carries the reparse tag.
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    entry.reparse_tag = info.EaSize;
  }
  entry.size = as_unsigned(info.EndOfFile);
  entry.write_time = as_unsigned(info.LastWriteTime);
  return entry;
}

// Everything this folder does is opened relative to handle_, so it keeps naming the same folder
// even if the path above it is renamed afterwards.
class WinFolder final : public Folder {
 public:
  WinFolder(UniqueHandle handle, std::string path)
      : handle_(std::move(handle)), path_(std::move(path)) {}

  const std::string& path() const override { return path_; }

  // The first query restarts the scan, so each call lists from the beginning; later queries
  // continue from where the previous buffer ended.
  Result<std::vector<DirectoryEntry>> list() override {
    std::vector<DirectoryEntry> entries;
    // 8-byte units: the entries are aligned to 8 bytes.
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
    const auto bytes =
        static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
    bool first = true;
    for (;;) {
      IO_STATUS_BLOCK status_block{};
      const NTSTATUS status = NtQueryDirectoryFile(
          handle_.get(), nullptr, nullptr, nullptr, &status_block,
          buffer.data(), bytes, FileFullDirectoryInformation, FALSE, nullptr,
          first ? TRUE : FALSE);
      // The end of the listing reported on its own is normal completion.
      if (status == nt::kNoMoreFiles) break;
      // An empty drive root has no "." entry and matches nothing at all.
      if (first && status == nt::kNoSuchFile) break;
      // A listing that breaks off is a failed listing, not a short one.
      if (!NT_SUCCESS(status)) return error_from_ntstatus(status);
      first = false;
      // Nothing was written into the buffer, so it is left unread.
      if (status_block.Information == 0) break;
      const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
      std::size_t offset = 0;
      for (;;) {
        const auto* info =
            reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(base + offset);
        const std::wstring_view name(info->FileName,
                                     info->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") entries.push_back(entry_of(*info));
        // A zero offset marks the last entry in this buffer; the outer loop then asks for more.
        if (info->NextEntryOffset == 0) break;
        offset += info->NextEntryOffset;
      }
    }
    return entries;
  }

  // The child is opened with kListAccess and must be a real folder, not a link; the new WinFolder
  // shows its path as this path joined with `name`.
  Result<std::unique_ptr<Folder>> open_folder(
      const std::string& name) override {
    const auto wide = plain_name(name);
    if (!wide) return wide.error();
    const std::string shown = joined(path_, name);
    auto opened = open_checked_folder(handle_.get(), *wide, kListAccess, shown);
    if (!opened) return opened.error();
    return std::unique_ptr<Folder>(
        std::make_unique<WinFolder>(std::move(opened).value(), shown));
  }

  // The file is opened once and every check, the caller's choice and the deletion all use that
  // handle, so the entry that is judged is the entry that is deleted.
  Result<Deletion> delete_file_if(
      const std::string& name,
      const std::function<bool(const DirectoryEntry&)>& selected) override {
    const auto wide = plain_name(name);
    if (!wide) return wide.error();
    // FILE_NON_DIRECTORY_FILE: a folder (a junction among them) fails the
    // open itself, as "is a directory", which maps to kInvalid.
    auto opened = nt_open(handle_.get(), *wide, kRemoveAccess, kFileOptions);
    if (!opened) return opened.error();
    UniqueHandle file = std::move(opened).value();
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    // Both queries are needed: attributes and write time come from the basic info, size and the
    // folder flag from the standard info.
    if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic,
                                      sizeof basic) ||
        !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard,
                                      sizeof standard)) {
      return last_error();
    }
    const auto tag = attribute_tag(file.get());
    if (!tag) return tag.error();
    Deletion deletion;
    deletion.seen.name = name;
    deletion.seen.attributes = basic.FileAttributes;
    // The tag is recorded only for a reparse point, matching how listings fill reparse_tag.
    if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      deletion.seen.reparse_tag = tag->ReparseTag;
    }
    deletion.seen.size = as_unsigned(standard.EndOfFile);
    deletion.seen.write_time = as_unsigned(basic.LastWriteTime);
    const std::string shown = joined(path_, name);
    // A link is refused before `selected` is asked, so the caller never chooses to delete one.
    if (redirects(*tag)) return link_refused(shown, tag->ReparseTag);
    if (standard.Directory ||
        (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Error{ErrorKind::kInvalid, shown + ": a folder, not a file"};
    }
    // Not chosen: the handle closes on return without any deletion mark, and the entry stays.
    if (!selected(deletion.seen)) return deletion;
    // Marked through this handle; the entry goes when the handle closes.
    // A read-only file refuses (access denied) and is kept.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo,
                                    &disposition, sizeof disposition)) {
      return last_error();
    }
    // release() hands the handle to CloseHandle so UniqueHandle does not close it again; the
    // deletion takes effect at this close, and a failing close is reported as an error.
    if (!CloseHandle(file.release())) return last_error();
    deletion.deleted = true;
    return deletion;
  }

  // The folder is opened with DELETE through open_checked_folder, so a link or a file by this name
  // is refused rather than removed.
  Status remove_folder(const std::string& name) override {
    const auto wide = plain_name(name);
    if (!wide) return wide.error();
    auto opened = open_checked_folder(handle_.get(), *wide, kRemoveAccess,
                                      joined(path_, name));
    if (!opened) return opened.error();
    UniqueHandle folder = std::move(opened).value();
    // A folder that is not empty refuses here (ERROR_DIR_NOT_EMPTY).
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(folder.get(), FileDispositionInfo,
                                    &disposition, sizeof disposition)) {
      return last_error();
    }
    if (!CloseHandle(folder.release())) return last_error();
    return {};
  }

 private:
  // Opened with at least kListAccess; owned for the lifetime of this object.
  UniqueHandle handle_;
  // The path text as given, used only for path() and error messages.
  std::string path_;
};

}  // namespace

// The four-character view includes the NUL, so a backslash, slash, colon or NUL anywhere refuses
// the name; a colon would otherwise name an NTFS stream.
bool is_plain_name(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(std::wstring_view(L"\\/:\0", 4)) ==
         std::wstring_view::npos;
}

// "c:/x//y/" gives drive 'C' and components {"x", "y"}: slashes become backslashes, empty parts
// are skipped, a leading "\\?\" is accepted, and any "." or ".." part is refused.
Result<DrivePath> split_drive_path(const std::string& path) {
  std::wstring wide = to_wide(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  std::wstring_view rest = wide;
  if (rest.starts_with(L"\\\\?\\")) rest.remove_prefix(4);
  const bool letter = !rest.empty() && ((rest[0] >= L'A' && rest[0] <= L'Z') ||
                                        (rest[0] >= L'a' && rest[0] <= L'z'));
  if (rest.size() < 3 || !letter || rest[1] != L':' || rest[2] != L'\\') {
    return Error{ErrorKind::kInvalid, path + ": not a path from a drive root"};
  }
  DrivePath split;
  // The drive letter is stored in upper case, so 'c' and 'C' give the same root.
  split.drive =
      rest[0] >= L'a' ? static_cast<wchar_t>(rest[0] - L'a' + L'A') : rest[0];
  rest.remove_prefix(3);
  while (!rest.empty()) {
    // A part with no further backslash runs to the end; the min turns npos into the size.
    const std::size_t end = std::min(rest.find(L'\\'), rest.size());
    const std::wstring_view part = rest.substr(0, end);
    // The min keeps the last part from removing one character past the end.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (part.empty()) continue;
    if (!is_plain_name(part)) {
      return Error{ErrorKind::kInvalid, path + ": \"" + from_wide_lossy(part) +
                                            "\" is not a plain folder name"};
    }
    split.components.emplace_back(part);
  }
  return split;
}

// "C:\a\b" opens the root and "a" with kWalkAccess and "b" with kListAccess plus extra_access; a
// bare root gets those rights itself. Each new handle is open before the previous one is released.
Result<UniqueHandle> open_folder_handle(const std::string& path,
                                        ACCESS_MASK extra_access) {
  const auto split = split_drive_path(path);
  if (!split) return split.error();
  const std::size_t count = split->components.size();
  const ACCESS_MASK last = kListAccess | extra_access;
  std::string shown = root_shown(split->drive);
  auto current = open_checked_folder(nullptr, root_name(split->drive),
                                     count == 0 ? last : kWalkAccess, shown);
  if (!current) return current.error();
  UniqueHandle folder = std::move(current).value();
  for (std::size_t i = 0; i < count; ++i) {
    const std::wstring& name = split->components[i];
    shown = joined(shown, from_wide_lossy(name));
    auto next = open_checked_folder(folder.get(), name,
                                    i + 1 == count ? last : kWalkAccess, shown);
    if (!next) return next.error();
    folder = std::move(next).value();
  }
  return folder;
}

// The path is stored as given, not in its normalised form.
Result<std::unique_ptr<Folder>> open_folder_at(const std::string& path) {
  auto handle = open_folder_handle(path);
  if (!handle) return handle.error();
  return std::unique_ptr<Folder>(
      std::make_unique<WinFolder>(std::move(handle).value(), path));
}

namespace {

// The folder above the last component of `path`, opened for walking, and
// that component.
struct OpenedParent {
  // Opened through open_folder_handle, so the parent is checked to be a real folder.
  UniqueHandle folder;
  std::wstring name;
};

// "C:\a\b\f" opens "C:\a\b" with the name "f"; "C:\f" opens "C:\" with the name "f".
Result<OpenedParent> open_parent_of(const std::string& path) {
  const auto split = split_drive_path(path);
  if (!split) return split.error();
  if (split->components.empty()) {
    return Error{ErrorKind::kInvalid, path + ": a drive's root, no entry"};
  }
  std::wstring parent = std::wstring(1, split->drive) + L":\\";
  for (std::size_t i = 0; i + 1 < split->components.size(); ++i) {
    if (i > 0) parent += L'\\';
    parent += split->components[i];
  }
  auto folder = open_folder_handle(from_wide_lossy(parent));
  if (!folder) return folder.error();
  return OpenedParent{std::move(folder).value(), split->components.back()};
}

}  // namespace

// No directory option is given, so a file and a folder both open; a link opens as itself.
// SYNCHRONIZE is added because synchronous I/O requires it.
Result<UniqueHandle> open_entry_handle(const std::string& path,
                                       ACCESS_MASK access) {
  auto parent = open_parent_of(path);
  if (!parent) return parent.error();
  return nt_open(parent->folder.get(), parent->name,
                 access | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                 FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT);
}

// FILE_CREATE fails on any existing entry by that name, and `security` is applied only to the
// folder made here; the new handle is closed at once.
Status create_new_folder(const std::string& path,
                         PSECURITY_DESCRIPTOR security) {
  auto parent = open_parent_of(path);
  if (!parent) return parent.error();
  NtName object(parent->folder.get(), parent->name, security);
  IO_STATUS_BLOCK status_block{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateFile(&handle, kWalkAccess, object.get(), &status_block, nullptr,
                   FILE_ATTRIBUTE_NORMAL, kShareAll, FILE_CREATE,
                   kFolderOptions, nullptr, 0);
  if (!NT_SUCCESS(status)) return error_from_ntstatus(status);
  CloseHandle(handle);
  return {};
}

// Starts at the drive root opened for walking; a bare root creates nothing and succeeds once the
// root passes check_folder.
Status create_folders(const std::string& path, PSECURITY_DESCRIPTOR security) {
  const auto split = split_drive_path(path);
  if (!split) return split.error();
  std::string shown = root_shown(split->drive);
  auto root =
      open_checked_folder(nullptr, root_name(split->drive), kWalkAccess, shown);
  if (!root) return root.error();
  UniqueHandle folder = std::move(root).value();
  for (const std::wstring& name : split->components) {
    shown = joined(shown, from_wide_lossy(name));
    // FILE_OPEN_IF: the folder that exists is opened as it is (its own
    // security kept), a missing one is made with `security`, in one step.
    NtName object(folder.get(), name, security);
    IO_STATUS_BLOCK status_block{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        NtCreateFile(&handle, kWalkAccess, object.get(), &status_block, nullptr,
                     FILE_ATTRIBUTE_NORMAL, kShareAll, FILE_OPEN_IF,
                     kFolderOptions, nullptr, 0);
    // Reported as kAlreadyExists here, where error_from_ntstatus would give kInvalid.
    if (status == nt::kNotADirectory) {
      return Error{ErrorKind::kAlreadyExists, shown + ": a file is in the way"};
    }
    if (!NT_SUCCESS(status)) return error_from_ntstatus(status);
    UniqueHandle next(handle);
    // An existing link was opened as itself because of FILE_OPEN_REPARSE_POINT, and is refused
    // here rather than walked.
    if (const Status checked = check_folder(next.get(), shown); !checked) {
      return checked;
    }
    // The parent handle is released only now, after the child is open and checked.
    folder = std::move(next);
  }
  return {};
}

}  // namespace quilmor::win32
