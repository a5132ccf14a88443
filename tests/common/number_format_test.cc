#include "common/number_format.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace quilmor {
namespace {

struct FixedCase {
  double value;
  int decimals;
  const char* expected;
};

std::ostream& operator<<(std::ostream& os, const FixedCase& c) {
  return os << c.value << " with " << c.decimals << " decimals";
}

class NumberFormatFixed : public ::testing::TestWithParam<FixedCase> {};

TEST_P(NumberFormatFixed, RoundsTheExactBinaryValue) {
  const FixedCase& c = GetParam();
  EXPECT_EQ(format_fixed(c.value, c.decimals), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    NumberFormat, NumberFormatFixed,
    ::testing::Values(
        // Exact ties go to the even last digit.
        FixedCase{0.25, 1, "0.2"}, FixedCase{0.75, 1, "0.8"},
        FixedCase{0.125, 2, "0.12"}, FixedCase{0.375, 2, "0.38"},
        FixedCase{0.5, 0, "0"}, FixedCase{1.5, 0, "2"}, FixedCase{2.5, 0, "2"},
        FixedCase{36.5, 0, "36"}, FixedCase{37.5, 0, "38"},
        // Floats widened to double keep their own value, which is not the
        // decimal they were written as.
        FixedCase{99.6f, 0, "100"},
        FixedCase{0.35f, 1, "0.3"},    // 0.3499999940...
        FixedCase{0.45f, 1, "0.4"},    // 0.4499999880...
        FixedCase{0.45, 1, "0.5"},     // 0.4500000000000000111...
        FixedCase{2.675, 2, "2.67"},   // 2.6749999999999998223...
        FixedCase{12.35f, 1, "12.4"},  // 12.3500003814...
        // Carry into a new integer digit; padding with zeros.
        FixedCase{9.96, 1, "10.0"}, FixedCase{0.0, 2, "0.00"},
        FixedCase{1e-7, 2, "0.00"}, FixedCase{42.0, 3, "42.000"},
        // No exponent, no thousands separator, point as separator.
        FixedCase{1234567.891, 2, "1234567.89"},
        FixedCase{1e21, 1, "1000000000000000000000.0"},
        // A negative count of decimals is taken as none.
        FixedCase{2.5, -1, "2"},
        // The sign stays as the rounding leaves it.
        FixedCase{-0.0, 1, "-0.0"}, FixedCase{-0.04, 1, "-0.0"},
        FixedCase{-2.5, 0, "-2"}, FixedCase{-1.25, 1, "-1.2"}));

TEST(NumberFormat, NonFiniteValues) {
  EXPECT_EQ(format_fixed(std::numeric_limits<double>::infinity(), 1), "inf");
  EXPECT_EQ(format_fixed(-std::numeric_limits<double>::infinity(), 1), "-inf");
  EXPECT_EQ(format_fixed(std::numeric_limits<double>::quiet_NaN(), 1), "nan");
}

TEST(NumberFormat, LargestDoubleFitsWithManyDecimals) {
  const std::string text =
      format_fixed(-std::numeric_limits<double>::max(), 20);
  EXPECT_EQ(text.substr(0, 6), "-17976");
  EXPECT_EQ(text.size(), 1u + 309u + 1u + 20u);
  EXPECT_EQ(text.substr(text.size() - 21), "." + std::string(20, '0'));
}

struct GbCase {
  std::uint64_t bytes;
  int decimals;
  const char* expected;
};

std::ostream& operator<<(std::ostream& os, const GbCase& c) {
  return os << c.bytes << " bytes with " << c.decimals << " decimals";
}

class NumberFormatGb : public ::testing::TestWithParam<GbCase> {};

TEST_P(NumberFormatGb, ShowsBinaryGigabytes) {
  const GbCase& c = GetParam();
  EXPECT_EQ(format_fixed(bytes_to_gb(c.bytes), c.decimals), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    NumberFormat, NumberFormatGb,
    ::testing::Values(GbCase{0, 1, "0.0"}, GbCase{17179869184ULL, 2, "16.00"},
                      GbCase{8589934592ULL, 1, "8.0"},
                      GbCase{1000000000ULL, 1,
                             "0.9"},  // decimal GB is not a GB here
                      GbCase{1610612736ULL, 1, "1.5"},
                      // 1.25 and 1.75 GB are exact ties after the scaling.
                      GbCase{1342177280ULL, 1, "1.2"},
                      GbCase{1879048192ULL, 1, "1.8"},
                      GbCase{512110190592ULL, 1, "476.9"}));

TEST(NumberFormat, GigabyteScalingIsExact) {
  EXPECT_EQ(bytes_to_gb(1), 0x1p-30);
  EXPECT_EQ(bytes_to_gb(1073741824ULL), 1.0);
  EXPECT_EQ(bytes_to_gb(3221225472ULL), 3.0);
  // The count itself rounds to the nearest double above 2^53.
  EXPECT_EQ(bytes_to_gb(std::numeric_limits<std::uint64_t>::max()), 0x1p34);
}

}  // namespace
}  // namespace quilmor
