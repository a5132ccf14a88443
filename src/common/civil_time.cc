/*
 * Converts between instants, day counts, calendar dates, FILETIME counts and date-time texts, all
 * in UTC. Day counts since 1970-01-01 are the hub: civil_from_days and days_from_civil translate
 * them to and from dates. The formatters and parsers split or join seconds through those day
 * counts, and is_real_date is built on days_from_civil. floor_div rounds toward minus infinity so
 * that instants before 1970 land on the right day.
 */
#include "common/civil_time.h"

#include <cstdio>

namespace quilmor {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// C++ division truncates toward zero, so this steps the quotient down when there is a remainder
// and the signs differ. Thus floor_div(-1, 86400) is -1, the day 1969-12-31, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string format_date_and_time(std::int64_t unix_seconds, char separator) {
  const std::int64_t days = floor_div(unix_seconds, kSecondsPerDay);
  // Stays in 0..86399 because days is floored: for -1 it is 86399, printed as 23:59:59.
  const std::int64_t second_of_day = unix_seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u%c%02lld:%02lld:%02lld",
                static_cast<long long>(date.year), date.month, date.day,
                separator, static_cast<long long>(second_of_day / 3600),
                static_cast<long long>(second_of_day / 60 % 60),
                static_cast<long long>(second_of_day % 60));
  return text;
}

// Exactly `count` ASCII digits at `pos`.
std::optional<unsigned> digits_at(std::string_view text, std::size_t pos,
                                  std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

bool char_at(std::string_view text, std::size_t pos, char lower) {
  if (pos >= text.size()) return false;
  const char c = text[pos];
  return c == lower || (lower >= 'a' && lower <= 'z' && c == lower - 32);
}

}  // namespace

// Howard Hinnant's algorithms, on eras of 400 years.
CivilDate civil_from_days(std::int64_t days) {
  // Shifting by 719468 puts day 0 on 0000-03-01, so each computed year starts in March and its
  // leap day falls last. Eras of 146097 days are 400 years. The month index mp counts from March,
  // hence one is added to the year for January and February.
  days += 719'468;
  const std::int64_t era = floor_div(days, 146'097);
  const std::int64_t doe = days - era * 146'097;
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t days_from_civil(const CivilDate& date) {
  // The inverse, also counting years from March: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306
  // and doe 135080, and 4*146097 + 135080 - 719468 = 0.
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t doy =
      (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

std::string format_rfc3339_utc(const UtcTime& time) {
  std::string text = format_date_and_time(time.seconds, 'T');
  if (time.nanoseconds != 0) {
    char fraction[16];
    // Writes nine zero-padded digits after the point: 589000000 prints ".589000000", which the
    // loop cuts to ".589". The size check keeps at least three digits.
    std::snprintf(fraction, sizeof fraction, ".%09u", time.nanoseconds);
    std::string digits(fraction);
    // Drop whole groups of three zeros: 9 -> 6 -> 3 digits.
    while (digits.size() > 4 &&
           digits.compare(digits.size() - 3, 3, "000") == 0) {
      digits.resize(digits.size() - 3);
    }
    text += digits;
  }
  return text + "+00:00";
}

bool is_real_date(const CivilDate& date) {
  if (date.month < 1 || date.month > 12 || date.day < 1) return false;
  const CivilDate next_month = date.month == 12
                                   ? CivilDate{date.year + 1, 1, 1}
                                   : CivilDate{date.year, date.month + 1, 1};
  // The month's length is the gap in day counts to the first day of the next month, so February
  // 2024 has 29 days and February 2023 has 28.
  const std::int64_t month_days =
      days_from_civil(next_month) - days_from_civil({date.year, date.month, 1});
  return date.day <= month_days;
}

std::string format_civil_date(const CivilDate& date) {
  char text[32];
  // The sign stays outside the four digits: -1 is "-0001".
  const long long year = static_cast<long long>(date.year);
  std::snprintf(text, sizeof text, "%s%04lld-%02u-%02u", year < 0 ? "-" : "",
                year < 0 ? -year : year, date.month, date.day);
  return text;
}

UtcTime utc_from_filetime(std::uint64_t filetime) {
  const auto seconds =
      static_cast<std::int64_t>(filetime / kFileTimeUnitsPerSecond);
  const auto units =
      static_cast<std::uint32_t>(filetime % kFileTimeUnitsPerSecond);
  // A filetime of 116444736000000000 is 11644473600 seconds, which is 1970-01-01T00:00:00Z; the
  // leftover units become nanoseconds at 100 each.
  return {seconds - kSecondsFrom1601To1970, units * 100u};
}

std::uint64_t filetime_from_utc(const UtcTime& time) {
  if (time.seconds < -kSecondsFrom1601To1970) return 0;
  const auto seconds =
      static_cast<std::uint64_t>(time.seconds + kSecondsFrom1601To1970);
  // The limit is one second below the largest that fits, which leaves room to add nanoseconds/100
  // (at most 9999999); larger instants saturate at UINT64_MAX.
  if (seconds > UINT64_MAX / kFileTimeUnitsPerSecond - 1) return UINT64_MAX;
  return seconds * kFileTimeUnitsPerSecond + time.nanoseconds / 100u;
}

std::int64_t days_since_epoch(std::int64_t unix_seconds) {
  return floor_div(unix_seconds, kSecondsPerDay);
}

std::string format_date_time_utc(std::int64_t unix_seconds) {
  return format_date_and_time(unix_seconds, ' ');
}

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 5, 2);
  const auto day = digits_at(text, 8, 2);
  const auto hour = digits_at(text, 11, 2);
  const auto minute = digits_at(text, 14, 2);
  const auto second = digits_at(text, 17, 2);
  // Fields sit at fixed offsets, so the year has exactly four digits. char_at accepts "T" or "t"
  // and "Z" or "z", but compares "-" and ":" exactly.
  if (!year || !month || !day || !hour || !minute || !second ||
      !char_at(text, 4, '-') || !char_at(text, 7, '-') ||
      !char_at(text, 10, 't') || !char_at(text, 13, ':') ||
      !char_at(text, 16, ':')) {
    return std::nullopt;
  }
  const CivilDate date{*year, *month, *day};
  // A leap second (60) is not an instant this clock can hold.
  if (!is_real_date(date) || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::uint32_t nanoseconds = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (count == 9) return std::nullopt;
      nanoseconds =
          nanoseconds * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
      ++count;
    }
    if (count == 0) return std::nullopt;
    // Scales the fraction to nanoseconds: ".5" reads 5 and becomes 500000000.
    for (; count < 9; ++count) nanoseconds *= 10;
  }
  std::int64_t offset = 0;
  if (char_at(text, pos, 'z') && pos + 1 == text.size()) {
    offset = 0;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') &&
             char_at(text, pos + 3, ':')) {
    const auto offset_hours = digits_at(text, pos + 1, 2);
    const auto offset_minutes = digits_at(text, pos + 4, 2);
    if (!offset_hours || !offset_minutes || *offset_hours > 23 ||
        *offset_minutes > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below, so 09:26:53+01:00 becomes 08:26:53Z.
    offset = (*offset_hours * 60 + *offset_minutes) * 60;
    if (text[pos] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  const std::int64_t seconds = days_from_civil(date) * kSecondsPerDay +
                               *hour * 3600 + *minute * 60 + *second - offset;
  return UtcTime{seconds, nanoseconds};
}

std::optional<std::int64_t> parse_offset_seconds(std::string_view text) {
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-'))
    return std::nullopt;
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = kSecondsPerDay;
      break;
    case 'w':
      unit = 7 * kSecondsPerDay;
      break;
    default:
      return std::nullopt;
  }
  const std::string_view number = text.substr(1, text.size() - 2);
  // With nine digits at most, 999999999 weeks of 604800 seconds is about 6.0e14, far inside int64.
  if (number.size() > 9) return std::nullopt;  // keeps the product in range
  const auto value = digits_at(number, 0, number.size());
  if (!value) return std::nullopt;
  const std::int64_t seconds = static_cast<std::int64_t>(*value) * unit;
  return text[0] == '-' ? -seconds : seconds;
}

}  // namespace quilmor
