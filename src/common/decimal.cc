#include "common/decimal.h"

#include <charconv>
#include <cmath>
#include <string>

namespace quilmor {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text,
                                                    std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // digit > max first: max - digit would wrap around below zero.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<float> parse_f32_decimal(std::string_view text) {
  // Sign, digits, at most one separator, digits; at least one digit.
  std::string normal;
  normal.reserve(text.size());
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    if (text[pos] == '-') normal.push_back('-');
    ++pos;
  }
  bool digits = false;
  bool separator = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') {
      digits = true;
      normal.push_back(c);
    } else if ((c == '.' || c == ',') && !separator) {
      separator = true;
      normal.push_back('.');
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  // from_chars on the float type rounds the decimal value once, to nearest.
  float value = 0;
  const char* first = normal.data();
  const char* last = normal.data() + normal.size();
  const auto [end, error] =
      std::from_chars(first, last, value, std::chars_format::fixed);
  if (error != std::errc() || end != last || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace quilmor
