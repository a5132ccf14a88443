/*
 * Tests the two decimal parsers with tables of text and expected optional results.
 * parse_unsigned_decimal takes ASCII digits with at most one leading plus and rejects any value
 * above the given limit. parse_f32_decimal reads the whole text with either a point or a comma as
 * separator.
 */
#include "common/decimal.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quilmor {
namespace {

TEST(UnsignedDecimal, FormAndLimit) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  // A value of nullopt means the text must be rejected.
  const struct {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", kMax, 0},
      {"+600", kMax, 600},
      {"18446744073709551615", kMax, kMax},
      {"18446744073709551616", kMax, std::nullopt},
      {"4294967295", 0xFFFF'FFFFu, 0xFFFF'FFFFu},
      {"4294967296", 0xFFFF'FFFFu, std::nullopt},
      {"3", 3, 3},  // a limit below 9: no digit above it may pass
      {"5", 3, std::nullopt},
      {"21", 0, std::nullopt},
      {"0", 0, 0},
      {"", kMax, std::nullopt},
      {"+", kMax, std::nullopt},
      {"++1", kMax, std::nullopt},
      {"-1", kMax, std::nullopt},
      {" 1", kMax, std::nullopt},
      {"1 ", kMax, std::nullopt},
      {"0x10", kMax, std::nullopt},
      {"\xD9\xA1", kMax, std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  // Streaming the text names the failing row, since one loop checks them all.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_unsigned_decimal(c.text, c.max), c.value) << c.text;
  }
}

TEST(F32Decimal, PointOrCommaWholeText) {
  // One separator at most; a sign is allowed; exponents, nan, surrounding spaces and values beyond
  // the float range are all rejected.
  const struct {
    const char* text;
    std::optional<float> value;
  } cases[] = {
      {"45,5", 45.5f},
      {"45.5", 45.5f},
      {"100", 100.0f},
      {"0,1", 0.1f},  // the float nearest to one tenth
      {"-3", -3.0f},
      {"+7.", 7.0f},
      {",5", 0.5f},
      {"", std::nullopt},
      {",", std::nullopt},
      {"45,5,1", std::nullopt},
      {"45.5%", std::nullopt},
      {" 45", std::nullopt},
      {"1e3", std::nullopt},
      {"nan", std::nullopt},
      {"1000000000000000000000000000000000000000", std::nullopt},  // > FLT_MAX
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_f32_decimal(c.text), c.value) << c.text;
  }
}

}  // namespace
}  // namespace quilmor
