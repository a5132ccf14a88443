// UTC date and time texts used in the report.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quilmor {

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

// 2025-03-14T09:26:53.589+00:00: the fraction has 3, 6 or 9 digits, the
// fewest that hold it exactly, and is left out when zero.
std::string format_rfc3339_utc(const UtcTime& time);

// 2025-03-14 09:26:53
std::string format_date_time_utc(std::int64_t unix_seconds);

}  // namespace quilmor
