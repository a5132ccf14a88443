// Civil time in UTC: calendar days, date and time texts, and the FILETIME
// count Windows uses for file times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilmor {

struct UtcTime {
  std::int64_t seconds = 0;       // since 1970-01-01T00:00:00Z
  std::uint32_t nanoseconds = 0;  // 0 .. 999'999'999
};

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 to the proleptic Gregorian date and back.
CivilDate civil_from_days(std::int64_t days);
std::int64_t days_from_civil(const CivilDate& date);

// The UTC day (days since 1970-01-01) that holds the instant.
std::int64_t days_since_epoch(std::int64_t unix_seconds);

// True for a day that exists in the proleptic Gregorian calendar.
bool is_real_date(const CivilDate& date);

// 2025-03-14 (at least four year digits, a minus sign before negative years).
std::string format_civil_date(const CivilDate& date);

// FILETIME: 100-nanosecond units since 1601-01-01T00:00:00Z.
inline constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
inline constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000;

// The instant of a FILETIME count (every count is an instant after 1601).
UtcTime utc_from_filetime(std::uint64_t filetime);
// The FILETIME count of an instant; instants before 1601 give 0.
std::uint64_t filetime_from_utc(const UtcTime& time);

// 2025-03-14T09:26:53.589+00:00: the fraction has 3, 6 or 9 digits, the
// fewest that hold it exactly, and is left out when zero.
std::string format_rfc3339_utc(const UtcTime& time);

// 2025-03-14 09:26:53
std::string format_date_time_utc(std::int64_t unix_seconds);

// "2025-03-14T09:26:53Z", "2025-03-14t09:26:53.5+01:00": a full RFC 3339
// date-time (fraction up to 9 digits, "Z" or a numeric offset), whole text;
// absent for anything else or an impossible date or time.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// A signed offset with one unit ("-3h", "+1d", "-90m", "+30s", "-2w"), in
// seconds; absent for anything else.
std::optional<std::int64_t> parse_offset_seconds(std::string_view text);

}  // namespace quilmor
