/*
 * Checks three helpers of the user collector. admin_member_name takes an account name out of a
 * group membership's part text. profile_last_use turns a WMI-style time stamp into a date and an
 * age in days against a given today. is_excluded_account recognises built-in accounts by name
 * prefix.
 */
#include "collector/users/user_rules.h"

#include <gtest/gtest.h>

#include "common/civil_time.h"

namespace quilmor {
namespace {

// The name is the text after the Name=" marker up to the next quote, lower-cased. A missing
// closing quote, an unquoted value or a lower-case marker gives nothing.
TEST(UserRules, AdminMemberName) {
  struct Case {
    const char* part;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"(\\PC\root\cimv2:Win32_UserAccount.Domain="PC",Name="Admin")",
       "admin"},
      {R"(\\PC\root\cimv2:Win32_UserAccount.Domain="CORP",Name="Ana Ruiz")",
       "ana ruiz"},  // no trimming, domain ignored
      {R"(Win32_Group.Domain="PC",Name="Domain Admins")", "domain admins"},
      {R"(Name="ÁLVARO")", "álvaro"},  // full Unicode lower-casing
      {R"(Name="")", ""},
      {R"(Name=" x ")", " x "},
      {R"(Name="a\"b")", "a\\"},  // no unescaping: up to the next quote
      {R"(Domain="PC",Name="open)", std::nullopt},
      {R"(Domain="PC",Name=Admin)", std::nullopt},
      {R"(Domain="PC",name="admin")",
       std::nullopt},  // the marker has a capital N
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admin_member_name(c.part), c.name) << c.part;
  }
}

// Only the first 14 bytes are read, as year, month and day, and fewer bytes give nothing. The age
// is today minus that date, negative for future dates: 21 March minus 11 March is 10.
TEST(UserRules, LastUseTime) {
  const std::int64_t today = days_from_civil({2024, 3, 21});
  struct Case {
    const char* text;
    std::optional<std::string> date;
    std::int64_t days;
  };
  // A field that fails to parse falls back to 2020 for the year and 1 for month or day. A field
  // that parses to an impossible date, such as month 13, month 0 or 29 February 2023, gives
  // nothing. A leading sign is accepted, so +024 is year 24 and -001 is year -1. A cut that splits
  // a UTF-8 character gives nothing.
  const Case cases[] = {
      {"20240311083015.000000+000", "2024-03-11", 10},
      {"20240321000000.000000+000", "2024-03-21", 0},
      {"20240401000000.000000+000", "2024-04-01", -11},  // in the future
      {"20240311083015", "2024-03-11", 10},              // exactly 14 bytes
      {"2024031108301", std::nullopt, 0},                // 13 bytes
      {"20241399000000.000000+000", std::nullopt, 0},    // month 13
      {"20230229000000.000000+000", std::nullopt, 0},    // not a leap year
      {"20240229000000.000000+000", "2024-02-29", 21},
      {"20240011000000.000000+000", std::nullopt, 0},  // month 0 parses
      {"XXXX0311000000.000000+000", "2020-03-11",
       today - days_from_civil({2020, 3, 11})},
      {"2024XX11000000.000000+000", "2024-01-11",
       today - days_from_civil({2024, 1, 11})},
      {"202403XX000000.000000+000", "2024-03-01", 20},
      {"+0240311000000.000000+000", "0024-03-11",
       today - days_from_civil({24, 3, 11})},
      {"-0010311000000.000000+000", "-0001-03-11",
       today - days_from_civil({-1, 3, 11})},
      {"++240311000000.000000+000", "2020-03-11",
       today - days_from_civil({2020, 3, 11})},
      {"2024+3+1000000.000000+000", "2024-03-01", 20},  // "+1" is a day
      {"2024 3 1000000.000000+000", "2024-01-01",
       today - days_from_civil({2024, 1, 1})},
      {"202é0311000000.000000", std::nullopt, 0},  // cut inside a character
      {"20é0311000000.000000", "2020-03-11",
       today - days_from_civil(
                   {2020, 3, 11})},  // whole characters: year falls back
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto got = profile_last_use(c.text, today);
    ASSERT_EQ(got.has_value(), c.date.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->date, *c.date) << c.text;
    EXPECT_EQ(got->days, c.days) << c.text;
  }
}

// Exclusion is a case-sensitive prefix test for DefaultAccount and WDAGUtilityAccount. A shorter
// text or a leading space does not match.
TEST(UserRules, ExcludedAccountsArePrefixesWithLetterCase) {
  EXPECT_TRUE(is_excluded_account("DefaultAccount"));
  EXPECT_TRUE(is_excluded_account("DefaultAccount2"));
  EXPECT_TRUE(is_excluded_account("WDAGUtilityAccount"));
  EXPECT_TRUE(is_excluded_account("WDAGUtilityAccountX"));
  EXPECT_FALSE(is_excluded_account("defaultaccount"));
  EXPECT_FALSE(is_excluded_account("DefaultAccoun"));
  EXPECT_FALSE(is_excluded_account("WDAGUtility"));
  EXPECT_FALSE(is_excluded_account(" DefaultAccount"));
  EXPECT_FALSE(is_excluded_account("Administrador"));
}

}  // namespace
}  // namespace quilmor
