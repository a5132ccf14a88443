#include "report/cache_file.h"

#include <string>

#include "report/report_json.h"
#include "common/windows_path.h"

namespace quilmor {
namespace {

// Enough for any number of runs in one second; past it the last error
// stands.
constexpr int kMaxNameAttempts = 10'000;

std::string cache_folder(Environment& env) {
  const std::string base = env.get("ProgramData").value_or("C:\\ProgramData");
  return join_path(join_path(base, "Quilmor"), "cache");
}

std::string file_name(std::int64_t seconds, int attempt) {
  std::string name = "audit_" + std::to_string(seconds);
  if (attempt > 0) name += "_" + std::to_string(attempt);
  return name + ".json";
}

void report_error(Console& console, const Error& error) {
  console.err("[X] Error guardando caché local: " + error.message);
}

}  // namespace

void write_cache_file(Platform& platform, const AuditReport& report) {
  const std::string folder = cache_folder(platform.env);
  if (const Status created = platform.fs.create_directories(folder); !created) {
    return report_error(platform.console, created.error());
  }
  const std::int64_t seconds = platform.clock.now_utc().seconds;
  const std::string text = to_json_pretty(report);
  for (int attempt = 0;; ++attempt) {
    const std::string path = join_path(folder, file_name(seconds, attempt));
    const Status written = platform.fs.write_new_file(path, text);
    if (written) {
      platform.console.out("[+] Telemetría guardada en caché local: " + path);
      return;
    }
    if (written.error().kind != ErrorKind::kAlreadyExists ||
        attempt + 1 == kMaxNameAttempts) {
      return report_error(platform.console, written.error());
    }
  }
}

}  // namespace quilmor
