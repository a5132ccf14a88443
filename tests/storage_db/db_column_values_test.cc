#include "storage_db/column_values.h"

#include <gtest/gtest.h>

#include "storage_db/db_row.h"

namespace quilmor {
namespace {

TEST(DbColumnValues, SnapshotTimeAndDatePrefixes) {
  EXPECT_EQ(snapshot_time("2025-03-14T09:26:53.589793238+00:00"),
            "2025-03-14 09:26:53");
  EXPECT_EQ(snapshot_time("2025-03-14T09:26:53+00:00"), "2025-03-14 09:26:53");

  const std::pair<const char*, std::optional<std::string>> dates[] = {
      {"2023-11-1", std::nullopt},
      {"", std::nullopt},
      {"2023-11-14", "2023-11-14"},
      {"2023-11-14T00:00:00", "2023-11-14"},
      {"20231114000000.000000+000", "2023111400"},
      // Ten characters, not ten bytes: a cut inside "é" would be invalid
      // UTF-8, and nine characters in twelve bytes are still too short.
      {"14 févr. 2023", "14 févr. 2"},
      {"ééééééééé", std::nullopt},
      {"😀😀😀😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀😀😀"},
  };
  for (const auto& [text, prefix] : dates) {
    EXPECT_EQ(date_prefix(text), prefix) << text;
  }
}

TEST(DbColumnValues, ReportingIpComesFromTheFirstAdapterOnly) {
  NetworkAdapter none;
  NetworkAdapter two;
  two.ip_addresses = {"192.168.1.10", "10.0.0.5"};
  EXPECT_EQ(reporting_ip({}), std::nullopt);
  EXPECT_EQ(reporting_ip({none, two}), std::nullopt);
  EXPECT_EQ(reporting_ip({two, none}), "192.168.1.10");
}

TEST(DbColumnValues, GigabytesWithOneDecimalTiesToEven) {
  constexpr std::uint64_t kGb = 1073741824;
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.0"},
      {17179869184, "16.0"},
      {8589934592, "8.0"},
      {15 * kGb, "15.0"},
      {15 * kGb + 1, "15.0"},
      {kGb / 4, "0.2"},      // 0.25 exactly: down to the even 2
      {3 * kGb / 4, "0.8"},  // 0.75 exactly: up to the even 8
      {5 * kGb / 4, "1.2"},
      {11 * kGb / 4, "2.8"},
      {kGb / 4 + 1, "0.3"},                    // just above the tie
      {53687091, "0.0"},                       // just below 0.05
      {53687092, "0.1"},                       // just above 0.05
      {1099511627776ull * 1024, "1048576.0"},  // no thousands separator
      {18446744073709551615ull, "17179869184.0"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(gb_text(bytes), text) << bytes;
  }
  EXPECT_FALSE(to_gb(15 * kGb) > 15.0);
  EXPECT_TRUE(to_gb(15 * kGb + 1) > 15.0);
}

TEST(DbColumnValues, NumbersReadBackStrictly) {
  const DbRow row = {std::nullopt,
                     "2147483647",
                     "2147483648",
                     "-2147483648",
                     "18446744073709551615",
                     "-1",
                     "12a",
                     "",
                     " 5",
                     "+5"};
  EXPECT_FALSE(field_as_i32(row, 0, "c").ok());
  EXPECT_EQ(field_as_i32(row, 1, "c").value(), 2147483647);
  EXPECT_FALSE(field_as_i32(row, 2, "c").ok());
  EXPECT_EQ(field_as_i32(row, 3, "c").value(), -2147483647 - 1);
  EXPECT_EQ(field_as_u64(row, 4, "c").value(), 18446744073709551615ull);
  for (std::size_t column : {5u, 6u, 7u, 8u, 9u, 10u}) {
    EXPECT_FALSE(field_as_u64(row, column, "c").ok()) << column;
  }
  EXPECT_EQ(field_as_i32(row, 2, "equipos.id").error().message,
            "equipos.id no es un número válido: 2147483648");
}

}  // namespace
}  // namespace quilmor
