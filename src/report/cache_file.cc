/*
 * Writes the pretty JSON report to a new file in the cache folder, named from the current UTC
 * seconds, and adds a number to the name when that name is taken. It reads those names back into
 * CachedFile records and lists them oldest first. A file being sent moves only by renames:
 * claim_cache_file moves it into "sending" with the claim time in front of its name,
 * settle_cache_file moves it on to "sent" or "rejected", and release_cache_file puts it back.
 * requeue_stale_claims returns claims older than kStaleClaimSeconds to the queue. Names made by
 * file_name must stay readable by parse_cache_name, or written files never reach the queue.
 */
#include "report/cache_file.h"

#include <algorithm>
#include <string>

#include "common/decimal.h"
#include "common/windows_path.h"
#include "report/report_json.h"

namespace quilmor {
namespace {

// Enough for any number of runs in one second; past it the last error
// stands.
constexpr int kMaxNameAttempts = 10'000;

// Attempt 0 has no number: seconds 100 gives "audit_100.json", and attempt 2 gives
// "audit_100_2.json".
std::string file_name(std::int64_t seconds, int attempt) {
  std::string name = "audit_" + std::to_string(seconds);
  if (attempt > 0) name += "_" + std::to_string(attempt);
  return name + ".json";
}

void report_error(Console& console, const Error& error) {
  console.err("[X] Error guardando caché local: " + error.message);
}

// Only a leading "-" is allowed as a sign; "+5" and "" give nothing. The magnitude is capped at
// INT64_MAX, so negating it cannot overflow; "-5" gives -5, and INT64_MIN itself is refused.
std::optional<std::int64_t> parse_seconds(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  const auto magnitude = parse_unsigned_decimal(text, INT64_MAX);
  if (!magnitude) return std::nullopt;
  const auto value = static_cast<std::int64_t>(*magnitude);
  return negative ? -value : value;
}

}  // namespace

std::string cache_folder(Environment& env) {
  return join_path(quilmor_folder(env), "cache");
}

bool write_cache_file(Platform& platform, const AuditReport& report,
                      OwnFolders& folders) {
  // The folder must exist and be the agent's own before any write; if it cannot be, the function
  // reports this and caches nothing.
  const std::string folder = cache_folder(platform.env);
  if (const Status created = folders.create(folder); !created) {
    report_error(platform.console, created.error());
    return false;
  }
  const std::int64_t seconds = platform.clock.now_utc().seconds;
  // The report is rendered once, outside the loop, so every attempt writes the same text.
  const std::string text = to_json_pretty(report);
  for (int attempt = 0;; ++attempt) {
    const std::string path = join_path(folder, file_name(seconds, attempt));
    const Status written = platform.fs.write_new_file(path, text);
    if (written) {
      platform.console.out("[+] Telemetría guardada en caché local: " + path);
      return true;
    }
    // Only a taken name moves on to the next number; any other error ends the loop at once. After
    // 10,000 attempts (numbers 0 to 9999), the last error is reported.
    if (written.error().kind != ErrorKind::kAlreadyExists ||
        attempt + 1 == kMaxNameAttempts) {
      report_error(platform.console, written.error());
      return false;
    }
  }
}

// For example, "audit_100_2.json" gives seconds 100 and suffix 2, and "audit_-5.json" gives
// seconds -5 and suffix 0.
std::optional<CachedFile> parse_cache_name(const std::string& name) {
  std::string_view rest = name;
  if (!rest.starts_with("audit_") || !rest.ends_with(".json")) {
    return std::nullopt;
  }
  // 6 is the length of "audit_" and 5 is the length of ".json", both checked just above.
  rest.remove_prefix(6);
  rest.remove_suffix(5);
  CachedFile file{name, 0, 0};
  // A negative time is written with its "-", so the number follows the
  // last "_", never the first.
  const std::size_t underscore = rest.rfind('_');
  if (underscore != std::string_view::npos) {
    const auto suffix =
        parse_unsigned_decimal(rest.substr(underscore + 1), UINT64_MAX);
    // A suffix of 0 is refused so that "audit_100_0.json" cannot collide with the key of
    // "audit_100.json", whose suffix is 0. A "+" before the number is refused as well.
    if (!suffix || rest[underscore + 1] == '+' || *suffix == 0) {
      return std::nullopt;
    }
    file.suffix = *suffix;
    rest = rest.substr(0, underscore);
  }
  const auto seconds = parse_seconds(rest);
  if (!seconds) return std::nullopt;
  file.seconds = *seconds;
  return file;
}

Result<std::vector<CachedFile>> list_cache_queue(FileSystem& fs,
                                                 const std::string& folder) {
  // A missing folder means an empty queue; any other listing error goes back to the caller.
  auto entries = fs.list_directory(folder);
  if (!entries) {
    if (entries.error().kind == ErrorKind::kNotFound) {
      return std::vector<CachedFile>();
    }
    return entries.error();
  }
  std::vector<CachedFile> queue;
  for (const DirectoryEntry& entry : entries.value()) {
    // Plain directories are skipped. Links are kept even when they point at a directory, and they
    // are marked, so the caller sees them but can refuse to claim them.
    const bool link = is_link(entry);
    if (!link && (entry.attributes & file_attribute::kDirectory) != 0) {
      continue;
    }
    if (auto file = parse_cache_name(entry.name)) {
      file->link = link;
      queue.push_back(*file);
    }
  }
  // The order is ascending by seconds and then by suffix: "audit_100.json" (suffix 0) comes before
  // "audit_100_1.json", and negative seconds come first.
  std::sort(queue.begin(), queue.end(),
            [](const CachedFile& a, const CachedFile& b) {
              if (a.seconds != b.seconds) return a.seconds < b.seconds;
              return a.suffix < b.suffix;
            });
  return queue;
}

Result<std::string> claim_cache_file(FileSystem& fs, OwnFolders& folders,
                                     const std::string& folder,
                                     const CachedFile& file, std::int64_t now) {
  const std::string sending = join_path(folder, kSendingFolder);
  if (Status s = folders.create(sending); !s) return s.error();
  // For example, now = 200 and "audit_100.json" give "sending\200-audit_100.json". If another run
  // has already moved the file, the rename fails and its error is returned.
  const std::string claimed =
      join_path(sending, std::to_string(now) + "-" + file.name);
  if (Status s = fs.move_file(join_path(folder, file.name), claimed); !s) {
    return s.error();
  }
  return claimed;
}

int requeue_stale_claims(FileSystem& fs, const std::string& folder,
                         std::int64_t now) {
  const std::string sending = join_path(folder, kSendingFolder);
  // When "sending" cannot be listed, for example because it does not exist yet, nothing is
  // requeued and 0 is returned.
  auto entries = fs.list_directory(sending);
  if (!entries) return 0;
  int requeued = 0;
  for (const DirectoryEntry& entry : entries.value()) {
    // The search starts at index 1, so a negative claim time such as "-3-audit_100.json" keeps its
    // sign and splits at the second dash.
    const std::size_t dash = entry.name.find('-', 1);
    if (dash == std::string::npos) continue;
    const auto claimed_at = parse_seconds(entry.name.substr(0, dash));
    const std::string name = entry.name.substr(dash + 1);
    // An entry is skipped if its prefix or its rest is not in the claim format. For example,
    // "200-audit_100.json" with now = 3900 is 3700 seconds old, at least 3600, so it moves back as
    // "audit_100.json".
    if (!claimed_at || !parse_cache_name(name) ||
        now - *claimed_at < kStaleClaimSeconds) {
      continue;
    }
    // Only renames that succeed are counted; a failed one is left in place.
    if (fs.move_file(join_path(sending, entry.name), join_path(folder, name))) {
      ++requeued;
    }
  }
  return requeued;
}

Result<std::string> settle_cache_file(FileSystem& fs, OwnFolders& folders,
                                      const std::string& folder,
                                      const std::string& claimed,
                                      const CachedFile& file,
                                      const char* sub_folder) {
  const std::string target_folder = join_path(folder, sub_folder);
  if (Status s = folders.create(target_folder); !s) return s.error();
  for (int attempt = 0;; ++attempt) {
    // An earlier file of the same name (a clock set back) keeps its own.
    std::string name = file.name;
    if (attempt > 0) {
      // The number goes before ".json": "audit_100.json" becomes "audit_100-1.json" on attempt 1.
      name.insert(name.size() - 5, "-" + std::to_string(attempt));
    }
    const std::string target = join_path(target_folder, name);
    const Status moved = fs.move_file(claimed, target);
    if (moved) return target;
    // As when writing, only a taken name makes the loop try the next number, up to 10,000
    // attempts.
    if (moved.error().kind != ErrorKind::kAlreadyExists ||
        attempt + 1 == kMaxNameAttempts) {
      return moved.error();
    }
  }
}

Status release_cache_file(FileSystem& fs, const std::string& folder,
                          const std::string& claimed, const CachedFile& file) {
  // The file goes back under the name it had before claim_cache_file added the time prefix.
  return fs.move_file(claimed, join_path(folder, file.name));
}

}  // namespace quilmor
