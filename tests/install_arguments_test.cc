#include "install_arguments.h"

#include <gtest/gtest.h>

#include "install_settings.h"

namespace quilmor {
namespace {

TEST(DecodeHexValue, GivesTheBytesTheDigitsStandFor) {
  struct Case {
    const char* hex;
    const char* value;
  };
  // Values a quoting rule (of a command line, a shell or the package) would
  // change, each of them exactly.
  const Case cases[] = {
      {"", ""},
      {"5a71395c", "Zq9\\"},       // a trailing backslash
      {"615c5c", "a\\\\"},         // two of them
      {"61225c2262", "a\"\\\"b"},  // quotes, one after a backslash
      {"78222044425f484f53543d6576696c", "x\" DB_HOST=evil"},
      {"636f6e7472617365c3b161",
       "contrase\xc3\xb1"
       "a"},
      {"434F4E5452415345C3B141",
       "CONTRASE\xc3\xb1"
       "A"},  // upper-case digits
      {"255041544825", "%PATH%"},
      {"5b44425f484f53545d3b78", "[DB_HOST];x"},
  };
  for (const Case& c : cases) {
    const DecodedValue decoded = decode_hex_value(c.hex);
    EXPECT_EQ(decoded.refusal, "") << c.hex;
    EXPECT_EQ(decoded.value, c.value) << c.hex;
  }
}

TEST(DecodeHexValue, RefusesWhatIsNotHexOfText) {
  struct Case {
    const char* hex;
    const char* reason;
  };
  const Case cases[] = {
      {"616", "impar"},           // half a byte
      {"6g", "no son cifras"},    // not a digit
      {"0x61", "no son cifras"},  // no prefix
      {"61 2", "no son cifras"},  // no blanks
      {"c3", "UTF-8"},            // a sequence cut short
      {"c0af", "UTF-8"},          // an overlong "/"
      {"eda080", "UTF-8"},        // a lone surrogate
      {"6100", "nulo"},           // NUL
  };
  for (const Case& c : cases) {
    const DecodedValue decoded = decode_hex_value(c.hex);
    EXPECT_NE(decoded.refusal.find(c.reason), std::string::npos)
        << c.hex << ": " << decoded.refusal;
    EXPECT_EQ(decoded.value, "") << c.hex;
  }
}

TEST(FindInstallArguments, TakesTheFirstFlagAndEverythingAfterIt) {
  EXPECT_FALSE(find_install_arguments({"agent.exe", "--no-clean"}));
  EXPECT_FALSE(find_install_arguments({"agent.exe", "--install-settings=x"}));

  const auto plain = find_install_arguments(
      {"agent.exe", "--no-elevate", "--install-settings", "DB_HOST=h", "x"});
  ASSERT_TRUE(plain);
  EXPECT_STREQ(plain->flag, kInstallSettingsFlag);
  EXPECT_FALSE(plain->hex);
  EXPECT_EQ(plain->assignments, (std::vector<std::string>{"DB_HOST=h", "x"}));

  // The other flag after the first is one of its arguments, and so refused
  // as a setting: one run never mixes the two forms.
  const auto hex =
      find_install_arguments({"agent.exe", "--install-settings-hex",
                              "DB_HOST=68", "--install-settings", "DB_USER=u"});
  ASSERT_TRUE(hex);
  EXPECT_STREQ(hex->flag, kInstallSettingsHexFlag);
  EXPECT_TRUE(hex->hex);
  EXPECT_EQ(hex->assignments,
            (std::vector<std::string>{"DB_HOST=68", "--install-settings",
                                      "DB_USER=u"}));
  const auto none = find_install_arguments({"--install-settings-hex"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->assignments.empty());
}

}  // namespace
}  // namespace quilmor
