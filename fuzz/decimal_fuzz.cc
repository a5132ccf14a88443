// The decimal number forms against the C library: parse_unsigned_decimal
// gives what strtoull gives for "+" and digits, within `max`;
// parse_f32_decimal gives what strtof gives for a sign, digits and one
// separator. The form is checked here by the characters a text holds, not by
// a reading of it, and this process keeps the "C" locale, in which both
// functions take ASCII digits and a point.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "fuzz_support.h"

using namespace quilmor;

namespace {

constexpr const char* kDigits = "0123456789";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional "+", then one or more digits and nothing else.
bool unsigned_form(const std::string& text) {
  const std::size_t first = text.starts_with('+') ? 1 : 0;
  return text.size() > first &&
         text.find_first_not_of(kDigits, first) == std::string::npos;
}

std::optional<std::uint64_t> reference_unsigned(const std::string& text,
                                                std::uint64_t max) {
  if (!unsigned_form(text)) return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > max) return std::nullopt;
  return value;
}

// An optional sign, then digits and separators ("." or ",") only, with one
// digit at least and one separator at most.
bool f32_form(const std::string& text) {
  const std::size_t first =
      text.starts_with('+') || text.starts_with('-') ? 1 : 0;
  const std::string_view body = std::string_view(text).substr(first);
  const auto digits = std::count_if(body.begin(), body.end(), is_digit);
  const auto separators = std::count_if(
      body.begin(), body.end(), [](char c) { return c == '.' || c == ','; });
  return digits > 0 && separators <= 1 &&
         static_cast<std::size_t>(digits + separators) == body.size();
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
  if (!f32_form(text)) {
    FUZZ_REQUIRE(!value.has_value(),
                 "\"" + text + "\" accepted against the form");
    return 0;
  }
  std::string pointed = text;
  std::replace(pointed.begin(), pointed.end(), ',', '.');
  errno = 0;
  const float expected = std::strtof(pointed.c_str(), nullptr);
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
