// The operating-system boundary. Each port delivers raw facts; the rules that
// turn them into report values live in portable code above this folder.
// main builds one Platform for its target and passes it by reference.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/civil_time.h"
#include "platform/process_port.h"
#include "platform/registry_port.h"
#include "platform/result.h"
#include "platform/sealing_port.h"
#include "platform/socket_port.h"
#include "platform/volume_port.h"
#include "platform/wmi_port.h"

namespace quilmor {

// Process environment. Names follow the OS's matching rules (Windows
// ignores letter case). A variable whose value is not valid Unicode is
// reported as absent.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) = 0;
  // Sets the variable for this process and the children it starts. Fails
  // with kInvalid when the OS refuses the name or the value.
  virtual Status set(std::string_view name, std::string_view value) = 0;
};

// Win32 file attribute bits and reparse tags the agent looks at.
namespace file_attribute {
inline constexpr std::uint32_t kReadOnly = 0x1;
inline constexpr std::uint32_t kDirectory = 0x10;
inline constexpr std::uint32_t kReparsePoint = 0x400;
}  // namespace file_attribute
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x2000'0000;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000'000C;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA000'0003;

struct FileMetadata {
  bool is_directory = false;
  std::uint64_t size = 0;
};

// One entry of a directory listing, as FindFirstFileExW reports it.
struct DirectoryEntry {
  std::string name;
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;  // meaningful with kReparsePoint
  std::uint64_t size = 0;
  // Last write time in 100-nanosecond units since 1601-01-01 (FILETIME).
  std::uint64_t write_time = 0;
};

// A symbolic link or junction: a reparse point whose tag has the
// name-surrogate bit. Such entries are never followed, counted or deleted.
inline bool is_link(const DirectoryEntry& entry) {
  return (entry.attributes & file_attribute::kReparsePoint) != 0 &&
         (entry.reparse_tag & kReparseTagNameSurrogate) != 0;
}

// Who may reach an entry, as far as the agent's own files and folders go
// (the folder %ProgramData%\Quilmor and what it keeps there). The facts
// are each backend's; is_own_entry below decides.
struct EntryOwnership {
  enum class Kind { kFile, kFolder, kLink, kOther };
  // kLink: a symbolic link, a junction or another name-surrogate reparse
  // point, as the entry itself; kOther: a pipe, a device, a socket.
  Kind kind = Kind::kOther;
  // Windows: owned by SYSTEM or Administrators. The simulated machine: by
  // the user the process runs as.
  bool owner_trusted = false;
  // Windows: a NULL DACL, or an allow entry for any account other than
  // SYSTEM and Administrators. The simulated machine: a group or other
  // permission bit that lets someone else in (see sim_file_system.h).
  bool others_granted = true;
  // Windows: the DACL is not protected, so it takes entries from the
  // folder above. Never on the simulated machine (POSIX rights are not
  // inherited).
  bool inherits = true;
};

// Whether an entry is one of the agent's own: a file or folder, no link,
// owned by the trusted accounts and open to no one else. Entries a DACL
// takes from the folder above count in `others_granted` like its own, so a
// folder inheriting ProgramData's rights (where every user may create
// folders and read) is never the agent's. `inherits` alone does not
// decide: the agent gives its entries a protected DACL when it makes them,
// but a descriptor that lost only that flag (Wine drops it at creation)
// still grants nobody else anything.
inline bool is_own_entry(const EntryOwnership& entry) {
  const bool plain = entry.kind == EntryOwnership::Kind::kFile ||
                     entry.kind == EntryOwnership::Kind::kFolder;
  return plain && entry.owner_trusted && !entry.others_granted;
}

// A folder held open. Every call names an entry directly inside it and acts
// relative to this handle, so a folder on the way to it that is renamed or
// replaced by a link after the open changes nothing of what the calls reach.
// No call follows a symbolic link, a junction or any other name-surrogate
// reparse point: each acts on the entry itself or refuses it.
class Folder {
 public:
  virtual ~Folder() = default;
  // The path the folder was opened by, for messages and records.
  virtual const std::string& path() const = 0;
  // The entries ("." and ".." left out); fails when the folder cannot be
  // listed.
  virtual Result<std::vector<DirectoryEntry>> list() = 0;
  // Opens the sub-folder `name`, refusing it (kInvalid) when it is a link or
  // not a folder at the moment of the open, whatever a listing said.
  virtual Result<std::unique_ptr<Folder>> open_folder(
      const std::string& name) = 0;
  // Opens the file `name` without following a link, reads its attributes,
  // size and write time from that open file and, when `selected` accepts
  // them, deletes it through the same open file. A link, a folder or
  // anything else that is not a file is refused (kInvalid) and kept.
  // Returns what was seen and whether the file is gone.
  struct Deletion {
    DirectoryEntry seen;
    bool deleted = false;
  };
  virtual Result<Deletion> delete_file_if(
      const std::string& name,
      const std::function<bool(const DirectoryEntry&)>& selected) = 0;
  // Removes the sub-folder `name` when it is an empty folder; a link is
  // refused (kInvalid) and kept.
  virtual Status remove_folder(const std::string& name) = 0;
};

// Paths are Windows texts ("C:\ProgramData\Quilmor"); a backslash is the
// separator. A path without a drive letter is relative or host-specific
// (the current directory, for instance) and is used as the OS gives it.
//
// The bound of every settings file the agent and the console read (.env,
// DB_SSL_CA, DB_CUSTODY_PUBLIC_KEY): such a file holds a few hundred bytes
// to a few kilobytes, so a longer one is no settings file.
inline constexpr std::uint64_t kSettingsFileBytes = 1u << 20;

// The agent's own files (the run log, the cache and its claims) are used
// only when they are regular files: read_own_file, write_new_file and
// append_file never follow a link as the last component of the path, never
// wait on a pipe or a device (they open without blocking and check the
// type of what they opened) and refuse (kInvalid) anything but a regular
// file.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::optional<std::string> current_directory() = 0;
  // Metadata of whatever entry sits at the path (file, folder, other),
  // following links.
  virtual Result<FileMetadata> metadata(const std::string& path) = 0;
  // Metadata of the entry itself: a link is reported as the link (with
  // kReparsePoint in its attributes), never as its target.
  virtual Result<DirectoryEntry> examine_entry(const std::string& path) = 0;
  // The whole file, following links (settings the administrator placed).
  virtual Result<std::string> read_file(const std::string& path) = 0;
  // One of the agent's own files (see above), whole, when it holds at most
  // max_bytes; a longer one is refused (kInvalid, its message naming the
  // bound) after reading no more than one byte past it.
  virtual Result<std::string> read_own_file(const std::string& path,
                                            std::uint64_t max_bytes) = 0;
  // A file the administrator named for the agent to read (a .env, the
  // DB_SSL_CA authority, the custody public key): opened and read as
  // read_own_file opens and reads, so a link in its place, a pipe or a
  // device is refused (kInvalid) and never waited on. Unlike the agent's
  // own files the path may be relative, hold "." and "..", or name a
  // share ("\\server\share\..."): it is resolved by its text first, as
  // Windows resolves a path for any call; a device path is refused.
  virtual Result<std::string> read_settings_file(const std::string& path,
                                                 std::uint64_t max_bytes) = 0;
  // Creates the folder and every missing folder above it; an existing
  // folder is success.
  virtual Status create_directories(const std::string& path) = 0;
  // As create_directories, but the folders it creates can be changed by
  // administrators and SYSTEM only (Windows), by their owner only (the
  // simulated machine). Existing folders keep their rights.
  virtual Status create_private_directories(const std::string& path) = 0;
  // Whether users who are not administrators may create or change entries
  // in the folder.
  virtual Result<bool> writable_by_users(const std::string& path) = 0;
  // Who owns the entry at a drive path and who else may reach it, read
  // from the entry itself (a link is examined as the link, never
  // followed; a link on the way to it is refused, kInvalid). kNotFound
  // when nothing has the name.
  virtual Result<EntryOwnership> examine_ownership(const std::string& path) = 0;
  // Creates exactly this folder, new, closed to everyone but the trusted
  // accounts from the moment it exists (Windows: its security descriptor
  // given at creation). Anything already there is kAlreadyExists; a link
  // on the way is refused (kInvalid).
  virtual Status create_private_folder(const std::string& path) = 0;
  // As write_new_file, but the file is closed to everyone but the trusted
  // accounts from the moment it exists, whatever its folder passes on.
  virtual Status write_new_private_file(const std::string& path,
                                        std::string_view data) = 0;
  // Creates a new file and writes all of data, resuming interrupted writes.
  // Never replaces an existing entry: that is kAlreadyExists.
  virtual Status write_new_file(const std::string& path,
                                std::string_view data) = 0;
  // Adds data at the end of the file, creating it when missing; other
  // writers may read it meanwhile. Interrupted writes resume.
  virtual Status append_file(const std::string& path,
                             std::string_view data) = 0;
  // Gives a file a new name in the same volume, replacing a file that
  // already has that name. A link is renamed as the link itself.
  virtual Status rename_file(const std::string& from,
                             const std::string& to) = 0;
  // The entries of a folder ("." and ".." left out); fails when the folder
  // cannot be listed.
  virtual Result<std::vector<DirectoryEntry>> list_directory(
      const std::string& path) = 0;
  // Opens the folder at a drive path ("C:\Windows\Temp") one component at
  // a time from the drive's root, each relative to the handle of the one
  // above, refusing (kInvalid) a link anywhere on the way.
  virtual Result<std::unique_ptr<Folder>> open_folder(
      const std::string& path) = 0;
  // Gives a file a new name in one step, within one volume. Never replaces
  // an existing entry (kAlreadyExists), so of two callers moving the same
  // file only one succeeds; the other gets kNotFound. A link is moved as
  // the link itself.
  virtual Status move_file(const std::string& from, const std::string& to) = 0;
};

// The two line writers. Each call writes the text and one line feed.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime now_utc() = 0;
  // Milliseconds from an arbitrary start; never goes back.
  virtual std::uint64_t monotonic_ms() = 0;
};

// Token, own executable and the shell's elevated start.
class Elevation {
 public:
  virtual ~Elevation() = default;
  // TokenIsElevated of the process token, or absent when the token could
  // not be opened or queried.
  virtual std::optional<std::uint32_t> token_elevation() = 0;
  virtual std::optional<std::string> executable_path() = 0;
  // Starts `file` with the "runas" verb and the parameter text (none when
  // empty); returns the shell's result code, which is above 32 on success.
  virtual std::int64_t shell_execute_runas(const std::string& file,
                                           const std::string& parameters) = 0;
};

struct Platform {
  Environment& env;
  FileSystem& fs;
  Console& console;
  Clock& clock;
  Elevation& elevation;
  SystemCounters& counters;
  Registry& registry;
  Wmi& wmi;
  ProcessRunner& processes;
  Volumes& volumes;
  // The database client's connections. Never left out, so that no platform
  // put together from another one loses them (and with them every
  // database call); one for a job that never uses the database gives
  // no_sockets().
  Sockets& sockets;
  // Both machines give their own; a platform put together for a job that
  // never seals may leave it out.
  Sealing& sealing = no_sealing();
};

}  // namespace quilmor
