#include "common/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace quilmor {
namespace {

TEST(Base64, StandardAlphabetAndPadding) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      // RFC 4648, section 10.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // High bytes are bytes, not signed chars; the last two letters.
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
  }
}

}  // namespace
}  // namespace quilmor
