// The civil-time parsers against independent references: parse_rfc3339
// agrees with timegm on date-times built from the input and reads back what
// format_rfc3339_utc writes; parse_offset_seconds agrees with a plain
// reading of sign, digits and unit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "common/civil_time.h"
#include "fuzz_support.h"

using namespace quilmor;

namespace {

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

std::optional<std::int64_t> reference_offset(std::string_view text) {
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
      unit = 86400;
      break;
    case 'w':
      unit = 604800;
      break;
    default:
      return std::nullopt;
  }
  const std::string_view digits = text.substr(1, text.size() - 2);
  if (digits.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return (text[0] == '-' ? -1 : 1) * value * unit;
}

void check_offset(std::string_view text) {
  const auto offset = parse_offset_seconds(text);
  const auto expected = reference_offset(text);
  FUZZ_REQUIRE(offset == expected,
               "parse_offset_seconds(\"" + std::string(text) + "\") is wrong");
}

void check_any_text(std::string_view text) {
  if (const auto time = parse_rfc3339(text)) {
    FUZZ_REQUIRE(time->nanoseconds < 1'000'000'000,
                 "a billion nanoseconds or more");
    const std::string written = format_rfc3339_utc(*time);
    // An offset can carry the instant out of the years 0000..9999, which
    // RFC 3339 cannot write back.
    const bool four_digit_year =
        written.size() > 4 && written[0] != '-' && written[4] == '-';
    if (!four_digit_year) return check_offset(text);
    const auto again = parse_rfc3339(written);
    FUZZ_REQUIRE(
        again && again->seconds == time->seconds &&
            again->nanoseconds == time->nanoseconds,
        "format_rfc3339_utc wrote " + written + ", which does not read back");
  }
  check_offset(text);
}

void check_built_time(FuzzedDataProvider& in) {
  const int year = in.ConsumeIntegralInRange(0, 9999);
  const int month = in.ConsumeIntegralInRange(0, 13);
  const int day = in.ConsumeIntegralInRange(0, 32);
  const int hour = in.ConsumeIntegralInRange(0, 25);
  const int minute = in.ConsumeIntegralInRange(0, 60);
  const int second = in.ConsumeIntegralInRange(0, 61);
  const int fraction_digits = in.ConsumeIntegralInRange(0, 10);
  const int offset_hours = in.ConsumeIntegralInRange(0, 24);
  const int offset_minutes = in.ConsumeIntegralInRange(0, 60);
  const int zone = in.ConsumeIntegralInRange(0, 3);  // Z, z, +, -
  std::string fraction;
  for (int k = 0; k < fraction_digits; ++k)
    fraction.push_back(
        static_cast<char>('0' + in.ConsumeIntegralInRange(0, 9)));

  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", year,
                month, day, in.ConsumeBool() ? 'T' : 't', hour, minute, second);
  std::string full = text;
  if (fraction_digits > 0) full += "." + fraction;
  if (zone < 2) {
    full += zone == 0 ? "Z" : "z";
  } else {
    std::snprintf(text, sizeof text, "%c%02d:%02d", zone == 2 ? '+' : '-',
                  offset_hours, offset_minutes);
    full += text;
  }

  const bool valid = month >= 1 && month <= 12 && day >= 1 &&
                     day <= days_in_month(year, month) && hour <= 23 &&
                     minute <= 59 && second <= 59 && fraction_digits <= 9 &&
                     (zone < 2 || (offset_hours <= 23 && offset_minutes <= 59));
  const auto parsed = parse_rfc3339(full);
  FUZZ_REQUIRE(parsed.has_value() == valid,
               full + (valid ? " refused" : " accepted"));
  if (!parsed) return;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::int64_t expected = static_cast<std::int64_t>(::timegm(&tm));
  if (zone >= 2) {
    const std::int64_t offset = (offset_hours * 60 + offset_minutes) * 60;
    expected += zone == 2 ? -offset : offset;
  }
  std::uint32_t nanoseconds = 0;
  for (int k = 0; k < 9; ++k) {
    nanoseconds =
        nanoseconds * 10 + (k < fraction_digits
                                ? static_cast<std::uint32_t>(fraction[k] - '0')
                                : 0);
  }
  FUZZ_REQUIRE(
      parsed->seconds == expected && parsed->nanoseconds == nanoseconds,
      full + " read as another instant");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  check_any_text(fuzz::as_text(data, size));
  FuzzedDataProvider in(data, size);
  check_built_time(in);
  return 0;
}
