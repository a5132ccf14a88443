// The rules that decide which junk files go, as pure functions of what a
// directory listing reports and of the current time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report/audit_report.h"

namespace quilmor {

// Minimum ages in FILETIME units (100 ns).
inline constexpr std::uint64_t kTempMinimumAge = 72'000'000'000;  // 2 h
inline constexpr std::uint64_t kServicingLogMinimumAge =
    6'048'000'000'000;  // 7 d

// The text after the last dot of a file name. A name without a dot, a name
// whose last dot is its first character (".tmp") and ".." have none; "a."
// has an empty one.
std::optional<std::string_view> file_extension(std::string_view name);

// True when the write time lies at least `minimum_age` before `now`; a write
// time in the future is never old enough.
bool is_old_enough(std::uint64_t write_time, std::uint64_t now,
                   std::uint64_t minimum_age);

// Temporary folders: a file whose lower-cased extension is "tmp" goes at any
// age, any other file once it is two hours old.
bool temp_file_selected(std::string_view name, std::uint64_t write_time,
                        std::uint64_t now);

// Servicing logs: *.log, *.cab and cbspersist_* files (letter case
// ignored) once they are seven days old.
bool servicing_log_selected(std::string_view name, std::uint64_t write_time,
                            std::uint64_t now);

// A check-disk recovery folder at the root: FOUND.nnn in any letter case.
bool is_check_disk_folder(std::string_view name);
// A check-disk fragment at the root: *.chk in any ASCII letter case.
bool is_check_disk_file(std::string_view name);

// Milliseconds between two monotonic readings, in unsigned 32-bit
// arithmetic as the report stores them.
std::uint32_t elapsed_ms_u32(std::uint64_t started_ms, std::uint64_t ended_ms);

// The console line that closes the cleanup.
std::string cleanup_end_line(const CleanReport& report);

}  // namespace quilmor
