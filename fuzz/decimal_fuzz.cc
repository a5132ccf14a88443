// The decimal number forms against plain references: parse_unsigned_decimal
// takes "+" and digits within `max`; parse_f32_decimal takes a sign, digits
// and one separator and gives what strtof gives for the same number.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/decimal.h"
#include "fuzz_support.h"

using namespace quilmor;

namespace {

std::optional<std::uint64_t> reference_unsigned(std::string_view text,
                                                std::uint64_t max) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

// The text with a point for its separator, or absent when the form is
// wrong.
std::optional<std::string> f32_form(std::string_view text) {
  std::string normal;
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
  return normal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t max =
      in.ConsumeBool() ? UINT64_MAX : in.ConsumeIntegral<std::uint64_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();

  const auto number = parse_unsigned_decimal(text, max);
  FUZZ_REQUIRE(number == reference_unsigned(text, max),
               "parse_unsigned_decimal(\"" + text + "\", " +
                   std::to_string(max) + ") is wrong");

  const auto value = parse_f32_decimal(text);
  const auto form = f32_form(text);
  if (!form) {
    FUZZ_REQUIRE(!value.has_value(),
                 "\"" + text + "\" accepted against the form");
    return 0;
  }
  errno = 0;
  const float expected = std::strtof(form->c_str(), nullptr);
  const bool out_of_range = errno == ERANGE || !std::isfinite(expected);
  if (value) {
    FUZZ_REQUIRE(std::isfinite(*value), "a float not finite");
    FUZZ_REQUIRE(
        *value == expected && std::signbit(*value) == std::signbit(expected),
        "\"" + text + "\" read as another float");
  } else {
    FUZZ_REQUIRE(out_of_range, "\"" + text + "\" refused, though in range");
  }
  return 0;
}
