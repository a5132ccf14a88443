// The civil-time parsers against the C library: parse_rfc3339 agrees with
// timegm and gmtime_r on which date-times built from the input exist and on
// their instants, and reads back what format_rfc3339_utc writes;
// parse_offset_seconds agrees with strtoll and the std::chrono units.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/civil_time.h"
#include "fuzz_support.h"

using namespace quilmor;

namespace {

// A sign, one to nine digits and a unit letter, read by strtoll, with the
// units' lengths taken from std::chrono.
std::optional<std::int64_t> reference_offset(std::string_view text) {
  using namespace std::chrono;
  constexpr std::string_view kUnits = "smhdw";
  constexpr std::int64_t kUnitSeconds[] = {
      seconds(1).count(), duration_cast<seconds>(minutes(1)).count(),
      duration_cast<seconds>(hours(1)).count(),
      duration_cast<seconds>(days(1)).count(),
      duration_cast<seconds>(weeks(1)).count()};
  // Sizes 3..11 allow a sign, one to nine digits and a unit letter. Nine digits keep the product
  // within int64: 999,999,999 weeks times 604,800 s is about 6.0e14.
  if (text.size() < 3 || text.size() > 11) return std::nullopt;
  if (text.front() != '+' && text.front() != '-') return std::nullopt;
  const std::size_t unit = kUnits.find(text.back());
  if (unit == std::string_view::npos) return std::nullopt;
  const std::string number(text.substr(0, text.size() - 1));
  // The search starts at index 1, leaving the sign at index 0 to strtoll. The size check already
  // guarantees at least one digit.
  if (number.find_first_not_of("0123456789", 1) != std::string::npos) {
    return std::nullopt;
  }
  // For "+2h", 2 x 3600 = 7200. For "-3d", -3 x 86400 = -259200.
  return std::strtoll(number.c_str(), nullptr, 10) * kUnitSeconds[unit];
}

void check_offset(std::string_view text) {
  // Both sides are optional, so for text the reference refuses, parse_offset_seconds must refuse
  // it too.
  const auto offset = parse_offset_seconds(text);
  const auto expected = reference_offset(text);
  FUZZ_REQUIRE(offset == expected,
               "parse_offset_seconds(\"" + std::string(text) + "\") is wrong");
}

// Any text that parses must keep its nanoseconds below one second and must read back from what
// format_rfc3339_utc writes.
void check_any_text(std::string_view text) {
  if (const auto time = parse_rfc3339(text)) {
    FUZZ_REQUIRE(time->nanoseconds < 1'000'000'000,
                 "a billion nanoseconds or more");
    const std::string written = format_rfc3339_utc(*time);
    // An offset can carry the instant out of the years 0000..9999, which
    // RFC 3339 cannot write back.
    const bool four_digit_year =
        written.size() > 4 && written[0] != '-' && written[4] == '-';
    // The round trip is skipped here, but the offset parser still gets the same text.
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
  // Each range reaches one value past the legal bound, such as month 13, day 32, hour 24 or minute
  // 60, and fraction_digits reaches 10. This lets invalid fields reach the parser.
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

  const auto instant =
      fuzz::utc_instant(year, month, day, hour, minute, second);
  // The built text is valid when utc_instant accepts the date and time, the fraction has at most
  // nine digits, and a numeric offset stays within 23:59.
  const bool valid = instant && fraction_digits <= 9 &&
                     (zone < 2 || (offset_hours <= 23 && offset_minutes <= 59));
  const auto parsed = parse_rfc3339(full);
  FUZZ_REQUIRE(parsed.has_value() == valid,
               full + (valid ? " refused" : " accepted"));
  if (!parsed) return;
  std::int64_t expected = *instant;
  // A '+' offset means local time is ahead of UTC, so it is subtracted. For example, 10:00+01:30
  // gives an offset of 5400 s, which is 08:30Z.
  if (zone >= 2) {
    const std::int64_t offset = (offset_hours * 60 + offset_minutes) * 60;
    expected += zone == 2 ? -offset : offset;
  }
  std::uint32_t nanoseconds = 0;
  // The fraction is padded on the right to nine digits, so ".5" gives 500000000 and ".123" gives
  // 123000000.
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
  // The same bytes are used twice: once as raw text, then once more as fields for the built
  // date-time.
  check_any_text(fuzz::as_text(data, size));
  FuzzedDataProvider in(data, size);
  check_built_time(in);
  return 0;
}
