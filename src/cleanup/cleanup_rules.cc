/*
 * Turns a directory entry's name and FILETIME write time into keep-or-delete decisions, and
 * formats the cleanup's closing console line. file_extension feeds the temp, servicing-log and
 * check-disk tests, and is_old_enough supplies the age test for the first two. No function here
 * touches the disk, so the order of calls does not matter.
 */
#include "cleanup/cleanup_rules.h"

#include "common/number_format.h"
#include "common/text.h"

namespace quilmor {

std::optional<std::string_view> file_extension(std::string_view name) {
  // Without this check ".." would yield an empty extension, because its last dot sits at index 1,
  // not 0.
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_old_enough(std::uint64_t write_time, std::uint64_t now,
                   std::uint64_t minimum_age) {
  // Testing write_time <= now first keeps the unsigned subtraction from wrapping; with now 100 and
  // write time 150, the difference alone would be close to 2^64 and pass any age.
  return write_time <= now && now - write_time >= minimum_age;
}

bool temp_file_selected(std::string_view name, std::uint64_t write_time,
                        std::uint64_t now) {
  const auto extension = file_extension(name);
  if (extension && to_lower(*extension) == "tmp") return true;
  return is_old_enough(write_time, now, kTempMinimumAge);
}

bool servicing_log_selected(std::string_view name, std::uint64_t write_time,
                            std::uint64_t now) {
  const std::string lower_name = to_lower(name);
  const auto extension = file_extension(name);
  const std::string lower_extension =
      extension ? to_lower(*extension) : std::string();
  // The prefix test reads the whole lower-cased name, so "CBSPersist_1.log" matches on both counts
  // and "cbspersist_x" matches with no extension at all.
  const bool candidate = lower_extension == "log" || lower_extension == "cab" ||
                         lower_name.starts_with("cbspersist_");
  return candidate && is_old_enough(write_time, now, kServicingLogMinimumAge);
}

bool is_check_disk_folder(std::string_view name) {
  return to_upper(name).starts_with("FOUND.");
}

bool is_check_disk_file(std::string_view name) {
  const auto extension = file_extension(name);
  return extension && ascii_iequals(*extension, "chk");
}

std::uint32_t elapsed_ms_u32(std::uint64_t started_ms, std::uint64_t ended_ms) {
  // Wraps rather than saturates: the report keeps the low 32 bits.
  return static_cast<std::uint32_t>((ended_ms - started_ms) & 0xFFFF'FFFFu);
}

std::string cleanup_end_line(const CleanReport& report) {
  // This depends only on bytes, so a run that removed only zero-length files still prints the
  // nothing-found line.
  if (report.bytes_freed == 0) {
    return "[✓] Higiene al día: No se encontraron archivos temporales "
           "huérfanos.";
  }
  return "[✓] Limpieza completada: " +
         format_fixed(bytes_to_gb(report.bytes_freed), 2) +
         " GB liberados (" + std::to_string(report.files_deleted) +
         " archivos eliminados en " + std::to_string(report.duration_ms) +
         " ms).";
}

}  // namespace quilmor
