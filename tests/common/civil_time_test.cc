#include "common/civil_time.h"

#include <gtest/gtest.h>

namespace quilmor {
namespace {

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
  for (std::int64_t days = -800'000; days <= 800'000; days += 997) {
    EXPECT_EQ(days_from_civil(civil_from_days(days)), days);
  }
}

}  // namespace
}  // namespace quilmor
