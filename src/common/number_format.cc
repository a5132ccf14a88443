#include "common/number_format.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace quilmor {

std::string format_fixed(double value, int decimals) {
  const int places = decimals < 0 ? 0 : decimals;
  // Sign, every integer digit of the largest double, point, decimals.
  std::string text(static_cast<std::size_t>(places) +
                       std::numeric_limits<double>::max_exponent10 + 8,
                   '\0');
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(),
                                       value, std::chars_format::fixed, places);
  if (ec != std::errc{}) {
    return {};  // unreachable: the buffer holds the longest fixed form
  }
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

double bytes_to_gb(std::uint64_t bytes) {
  return static_cast<double>(bytes) * 0x1p-30;
}

}  // namespace quilmor
