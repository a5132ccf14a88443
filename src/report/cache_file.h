// The offline record of a run: the pretty report in
// %ProgramData%\Quilmor\cache\audit_<unix seconds>.json, and the queue those
// files form until a later run sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "report/audit_report.h"
#include "report/own_folders.h"

namespace quilmor {

// Writes the report to a new cache file and prints one line: the full path
// on standard output, or the OS error on standard error. The cache folder
// is made the agent's own through `folders` (one that is not is moved
// aside and made anew; when that fails nothing is cached). An existing entry is never replaced or written through, be it a
// file, a link or anything else: a second run in the same second gets a
// numbered name. Returns whether the file was written whole.
[[nodiscard]] bool write_cache_file(Platform& platform,
                                    const AuditReport& report,
                                    OwnFolders& folders);

// %ProgramData%\Quilmor\cache.
std::string cache_folder(Environment& env);

// One waiting cache file: audit_<seconds>.json or audit_<seconds>_<n>.json.
struct CachedFile {
  std::string name;
  std::int64_t seconds = 0;
  std::uint64_t suffix = 0;  // 0 for the file without a number
  // A symbolic link or junction by that name: never claimed or read.
  bool link = false;
};

// The seconds and number of a cache file name, or absent for any other
// name (a file of another program, a half-written temporary, a folder).
std::optional<CachedFile> parse_cache_name(const std::string& name);

// The waiting files of the folder, oldest first: by the seconds in the
// name, then by the number; links among them are marked. A folder that
// does not exist has none.
Result<std::vector<CachedFile>> list_cache_queue(FileSystem& fs,
                                                 const std::string& folder);

// Cache files are sent through three sub-folders: "sending" holds a file
// while one run sends it, "sent" keeps what was stored, "rejected" what is
// not a report.
inline constexpr const char* kSendingFolder = "sending";
inline constexpr const char* kSentFolder = "sent";
inline constexpr const char* kRejectedFolder = "rejected";

// Takes the file out of the queue into "sending" (made through `folders`)
// with one rename, so that of two runs sending at once only one gets it.
// kNotFound when another run took it first. The claimed name starts with
// the claim's time ("<now>-audit_...json"). Returns the claimed path.
Result<std::string> claim_cache_file(FileSystem& fs, OwnFolders& folders,
                                     const std::string& folder,
                                     const CachedFile& file, std::int64_t now);

// A run that ends while sending (killed, machine switched off) leaves its
// claim behind. Claims older than this go back to the queue; a claim that
// is in fact still being sent is then stored once anyway, because a report
// already stored is recognised.
inline constexpr std::int64_t kStaleClaimSeconds = 3600;

// Moves every stale claim of "sending" back into the queue. Returns how
// many were put back.
int requeue_stale_claims(FileSystem& fs, const std::string& folder,
                         std::int64_t now);

// Moves a claimed file into `sub_folder` (kSentFolder or kRejectedFolder,
// made through `folders`) under its own name, or a numbered one when that
// name is taken. Returns the new path.
Result<std::string> settle_cache_file(FileSystem& fs, OwnFolders& folders,
                                      const std::string& folder,
                                      const std::string& claimed,
                                      const CachedFile& file,
                                      const char* sub_folder);

// Puts a claimed file back in the queue under its own name.
Status release_cache_file(FileSystem& fs, const std::string& folder,
                          const std::string& claimed, const CachedFile& file);

}  // namespace quilmor
