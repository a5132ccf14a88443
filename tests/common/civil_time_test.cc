/*
 * Checks the calendar and time helpers: RFC 3339 and date-time formatting of Unix seconds, and
 * round trips between day counts and civil dates. It also checks parsing of RFC 3339 texts and of
 * signed offsets such as -3h, and conversion to and from FILETIME counts of 100-nanosecond units
 * since 1601.
 */
#include "common/civil_time.h"

#include <optional>

#include <gtest/gtest.h>

namespace quilmor {
namespace {

// Fraction digits come in groups of three, the fewest that show the nanoseconds exactly: none, 3,
// 6 or 9. So half a second is .500, not .5.
TEST(TimeFormat, Rfc3339UsesTheFewestExactFractionDigits) {
  const std::int64_t t = 1741944413;  // 2025-03-14T09:26:53Z
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "2025-03-14T09:26:53+00:00"},
      {589'000'000, "2025-03-14T09:26:53.589+00:00"},
      {500'000'000, "2025-03-14T09:26:53.500+00:00"},
      {589'100'000, "2025-03-14T09:26:53.589100+00:00"},
      {1, "2025-03-14T09:26:53.000000001+00:00"},
      {999'999'999, "2025-03-14T09:26:53.999999999+00:00"},
      {1000, "2025-03-14T09:26:53.000001+00:00"},
  };
  for (const auto& [nanos, text] : cases) {
    EXPECT_EQ(format_rfc3339_utc({t, nanos}), text);
  }
}

TEST(TimeFormat, DateTimeAndCalendarEdges) {
  EXPECT_EQ(format_date_time_utc(1741944413), "2025-03-14 09:26:53");
  EXPECT_EQ(format_date_time_utc(0), "1970-01-01 00:00:00");
  EXPECT_EQ(format_date_time_utc(951782400), "2000-02-29 00:00:00");
  EXPECT_EQ(format_date_time_utc(-1), "1969-12-31 23:59:59");
  EXPECT_EQ(format_date_time_utc(253402300799), "9999-12-31 23:59:59");
  // Round trip every 997 days from -800000 to 800000, on both sides of 1970.
  for (std::int64_t days = -800'000; days <= 800'000; days += 997) {
    EXPECT_EQ(days_from_civil(civil_from_days(days)), days);
  }
}

// The letters T and Z may be either case, and an offset needs a colon and is subtracted to give
// UTC. A fraction takes one to nine digits. Hour 24, second 60, a missing offset, a space
// separator, trailing text and 29 February 2025 are all rejected.
TEST(CivilTime, Rfc3339TextsParseWholeOrNotAtAll) {
  const std::int64_t t = 1741944413;  // 2025-03-14T09:26:53Z
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
    std::uint32_t nanoseconds;
  } cases[] = {
      {"2025-03-14T09:26:53Z", t, 0},
      {"2025-03-14t09:26:53z", t, 0},
      {"2025-03-14T10:26:53+01:00", t, 0},
      {"2025-03-14T04:56:53-04:30", t, 0},
      {"2025-03-14T09:26:53.5Z", t, 500'000'000},
      {"2025-03-14T09:26:53.000000001Z", t, 1},
      {"1969-12-31T23:59:59Z", -1, 0},
      {"2025-03-14T09:26:53.0000000001Z", std::nullopt, 0},  // 10 digits
      {"2025-03-14T09:26:53.Z", std::nullopt, 0},
      {"2025-03-14T09:26:53", std::nullopt, 0},  // no offset
      {"2025-03-14 09:26:53Z", std::nullopt, 0},
      {"2025-02-29T00:00:00Z", std::nullopt, 0},
      {"2025-03-14T24:00:00Z", std::nullopt, 0},
      {"2025-03-14T09:26:60Z", std::nullopt, 0},
      {"2025-03-14T09:26:53+0100", std::nullopt, 0},
      {"2025-03-14T09:26:53Z ", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->seconds, *c.seconds) << c.text;
    EXPECT_EQ(parsed->nanoseconds, c.nanoseconds) << c.text;
  }
}

// A sign is required, followed by whole digits and one unit of s, m, h, d or w: -3h is -3 × 3600.
// A count too large to fit gives nothing.
TEST(CivilTime, OffsetsHaveASignAndOneUnit) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"-3h", -10'800},
      {"+1d", 86'400},
      {"-90m", -5'400},
      {"+30s", 30},
      {"-2w", -1'209'600},
      {"+0s", 0},
      {"3h", std::nullopt},
      {"-h", std::nullopt},
      {"-3x", std::nullopt},
      {"-1.5h", std::nullopt},
      {"-9999999999d", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(parse_offset_seconds(text), seconds) << text;
  }
}

// 589000100 ns is 5890001 units, since the last two nanosecond digits fall away, and converting
// back restores 589000100. A time one second before 1601 gives 0.
TEST(CivilTime, FileTimesCountFrom1601) {
  EXPECT_EQ(utc_from_filetime(0).seconds, -kSecondsFrom1601To1970);
  const UtcTime t{1741944413, 589'000'100};
  const std::uint64_t units = filetime_from_utc(t);
  EXPECT_EQ(units, 133'864'180'135'890'001u);
  EXPECT_EQ(utc_from_filetime(units).seconds, t.seconds);
  EXPECT_EQ(utc_from_filetime(units).nanoseconds, 589'000'100u);
  EXPECT_EQ(filetime_from_utc({-kSecondsFrom1601To1970 - 1, 0}), 0u);
}

}  // namespace
}  // namespace quilmor
