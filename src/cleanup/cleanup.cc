/*
 * Runs one sweep of junk files over fixed Windows folders and files. Each step adds what it frees
 * to one byte field of a CleanReport; a single JunkSweep, given dry_run, the current UTC time as a
 * FILETIME and report.files_deleted, serves every step. The six byte fields are then summed into
 * bytes_freed, the run is timed, and a closing line is printed.
 */
#include "cleanup/cleanup.h"

#include <string>

#include "cleanup/cleanup_rules.h"
#include "cleanup/junk_sweep.h"
#include "common/civil_time.h"
#include "common/saturating.h"

namespace quilmor {

CleanReport run_cleanup(Platform& platform, std::string_view run_mode,
                        bool dry_run) {
  const std::uint64_t started = platform.clock.monotonic_ms();
  CleanReport report;
  report.run_mode = std::string(run_mode);
  platform.console.out(
      "[*] Iniciando proceso de higiene y depuración de archivos basura "
      "(.tmp, .chk, .log)...");

  JunkSweep sweep(platform.fs, platform.console, dry_run,
                  filetime_from_utc(platform.clock.now_utc()),
                  report.files_deleted);
  sweep.temp_folder("C:\\Windows\\Temp", report.tmp_bytes);
  sweep.user_temp_folders("C:\\Users", report.tmp_bytes);
  sweep.check_disk_root("C:\\", report.chk_bytes);
  sweep.servicing_logs("C:\\Windows\\Logs\\CBS", report.log_bytes);
  // CBS and DISM logs both add to log_bytes, just as MEMORY.DMP and the Minidump folder both add
  // to dumps_bytes below.
  sweep.servicing_logs("C:\\Windows\\Logs\\DISM", report.log_bytes);
  sweep.delete_all("C:\\Windows\\SoftwareDistribution\\Download",
                   report.swdist_bytes);
  sweep.single_file("C:\\Windows\\MEMORY.DMP", report.dumps_bytes);
  sweep.delete_all("C:\\Windows\\Minidump", report.dumps_bytes);
  sweep.delete_all("C:\\$Recycle.Bin", report.recycle_bin_bytes);

  for (const std::uint64_t part :
       {report.tmp_bytes, report.chk_bytes, report.log_bytes,
        report.swdist_bytes, report.dumps_bytes, report.recycle_bin_bytes}) {
    // The six parts are added with saturating_increase into bytes_freed, which starts from the
    // report's default.
    saturating_increase(report.bytes_freed, part);
  }
  // The duration is measured between two monotonic readings, one taken before any sweep step and
  // one after all of them.
  report.duration_ms = elapsed_ms_u32(started, platform.clock.monotonic_ms());
  platform.console.out(cleanup_end_line(report));
  return report;
}

}  // namespace quilmor
