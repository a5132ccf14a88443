// Numbers written as text by Windows, WMI and the system tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quilmor {

// The unsigned decimal number form Windows settings and WMI texts use: an
// optional single leading "+", then one or more ASCII digits and nothing
// else (no blanks, no other sign). Absent when the form is wrong or the
// value is above `max`.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text,
                                                    std::uint64_t max);

// A 32-bit float written with a point or a comma as the decimal separator
// ("45,5", "100.0", "-3", "7."), parsed whole: blanks, exponents, "inf" and
// "nan" are refused, and so is a value outside the float range. The result
// is the float nearest to the decimal value.
std::optional<float> parse_f32_decimal(std::string_view text);

}  // namespace quilmor
