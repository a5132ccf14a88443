// Number texts shown to people on the console: fixed decimals and gigabytes.
#pragma once

#include <cstdint>
#include <string>

namespace quilmor {

// The value rounded to `decimals` places (0 or more; a negative count is
// taken as 0). Rounding works on the exact binary value held in the double,
// so a float widened to double keeps its own value: 0.35f is slightly below
// 0.35 and gives "0.3". An exact tie goes to the even last digit (0.25 gives
// "0.2", 2.5 gives "2"). The decimal separator is a point, there are no
// thousands separators and no exponent.
//
// The sign is printed as the rounding leaves it: -0.0 and any negative
// value that rounds to zero (-0.04 with one decimal) give "-0.0". The report
// holds no negative sizes or percentages, so this only shows up when a
// negative value really reached the console. Infinities and NaN give "inf",
// "-inf" and "nan".
std::string format_fixed(double value, int decimals);

// Bytes as gigabytes of 1073741824 bytes: the count converted to double
// (rounded to nearest for counts above 2^53) and multiplied by 2^-30, which
// is exact.
double bytes_to_gb(std::uint64_t bytes);

}  // namespace quilmor
