#include "collector/security/bitlocker_protectors.h"

#include <gtest/gtest.h>

namespace quilmor {
namespace {

constexpr const char* kPassword =
    "123456-234567-345678-456789-567890-678901-789012-890123";
constexpr const char* kOtherPassword =
    "111111-222222-333333-444444-555555-666666-777777-888888";
constexpr const char* kId = "{9A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
constexpr const char* kOtherId = "{0F0E0D0C-0B0A-0908-0706-050403020100}";

TEST(NumericalPassword, EightGroupsOfSixDigits) {
  const std::pair<std::string, bool> cases[] = {
      {kPassword, true},
      {"000000-000000-000000-000000-000000-000000-000000-000000", true},
      {"123456-234567-345678-456789-567890-678901-789012", false},
      {"123456-234567-345678-456789-567890-678901-789012-890123-000000", false},
      {"12345-234567-345678-456789-567890-678901-789012-8901234", false},
      {"123456_234567-345678-456789-567890-678901-789012-890123", false},
      {"12345a-234567-345678-456789-567890-678901-789012-890123", false},
      // Arabic-Indic digits are not ASCII digits.
      {"١٢٣٤٥٦-234567-345678-456789-567890-678901-789012-890123", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_numerical_password(text), valid) << text;
  }
}

// Layouts of "manage-bde -protectors -get C:" (English, Spanish with the
// accents lost, German) and the cases the walk must get right.
TEST(ProtectorListing, PairsTheFirstPasswordAfterAnIdentifier) {
  struct Case {
    const char* name;
    std::string output;
    std::string id;
    std::string key;
  };
  const std::string english =
      std::string(
          "BitLocker Drive Encryption: Configuration Tool version 10.0\r\n"
          "Volume C: [Windows]\r\n"
          "Key Protectors of Type RecoveryPassword\r\n\r\n"
          "    Numerical Password:\r\n"
          "      ID: ") +
      kId +
      "\r\n"
      "      Password:\r\n"
      "        " +
      kPassword + "\r\n";
  const std::string spanish = std::string(
                                  "Protectores de clave\r\n    Contrase\uFFFDa "
                                  "num\uFFFDrica:\r\n      Id.: ") +
                              kId + "\r\n      Contrase\uFFFDa:\r\n        " +
                              kPassword + "\r\n";
  const std::string german =
      std::string("Schlüsselschutzvorrichtungen:\n    TPM:\n      ID: ") +
      kOtherId + "\n    Numerisches Kennwort:\n      ID: " + kId +
      "\n      Kennwort:\n        " + kPassword + "\n";
  const std::string spaced = std::string("ID: ") + kId +
                             "\n  123456 - 234567 - 345678 - 456789 - 567890 "
                             "- 678901 - 789012 - 890123  \n";
  const Case cases[] = {
      {"english", english, kId, kPassword},
      {"spanish, replacement characters", spanish, kId, kPassword},
      {"german, TPM protector before the password", german, kId, kPassword},
      {"spaces inside the password", spaced, kId, kPassword},
      {"two protectors: the first password stops the walk",
       std::string("ID: ") + kId + "\n" + kPassword + "\nID: " + kOtherId +
           "\n" + kOtherPassword + "\n",
       kId, kPassword},
      {"password before any identifier is replaced by a later one",
       std::string(kOtherPassword) + "\nID: " + kId + "\n" + kPassword + "\n",
       kId, kPassword},
      {"password and no identifier", std::string(kPassword) + "\n", "",
       kPassword},
      {"identifier and no password", std::string("ID: ") + kId + "\n", kId, ""},
      {"closing brace 30 characters after the opening one is none",
       "Note: {01234567890123456789012345678}\n" + std::string(kPassword) +
           "\n",
       "", kPassword},
      {"31 characters after is an identifier",
       "{012345678901234567890123456789}\n" + std::string(kPassword) + "\n",
       "{012345678901234567890123456789}", kPassword},
      {"closing brace before the opening one",
       "} 0123456789012345678901234567890123 {\n", "", ""},
      {"seven groups",
       "ID: " + std::string(kId) +
           "\n123456-234567-345678-456789-567890-678901-789012\n",
       kId, ""},
      {"a group of five digits",
       "ID: " + std::string(kId) +
           "\n12345-234567-345678-456789-567890-678901-789012-890123\n",
       kId, ""},
      {"password inside a longer line", "Password: " + std::string(kPassword),
       "", ""},
      {"empty", "", "", ""},
      {"an identifier spelling the password is not kept",
       "{ " + std::string(kPassword) + " }\n" + kPassword + "\n", "",
       kPassword},
  };
  for (const Case& c : cases) {
    const ProtectorCapture capture = parse_protector_listing(c.output);
    EXPECT_EQ(capture.id, c.id) << c.name;
    EXPECT_EQ(capture.key, c.key) << c.name;
  }
}

TEST(ProtectorListing, BraceSpanCountsCharactersNotBytes) {
  // 29 characters between the braces, 58 bytes: not an identifier.
  const std::string accented = "{" + std::string(29, 'x') + "}";
  std::string wide = "{";
  for (int i = 0; i < 29; ++i) wide += "\xC3\xA9";
  wide += "}";
  EXPECT_EQ(parse_protector_listing(accented).id, "");
  EXPECT_EQ(parse_protector_listing(wide).id, "");
  std::string wide_enough = "{";
  for (int i = 0; i < 30; ++i) wide_enough += "\xC3\xA9";
  wide_enough += "}";
  EXPECT_EQ(parse_protector_listing(wide_enough).id, wide_enough);
}

TEST(PowerShellKeyLine, IdentifierBarPassword) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> id;
    std::string key;
  };
  const Case cases[] = {
      {"plain", std::string(kId) + "|" + kPassword + "\r\n", kId, kPassword},
      {"blanks around both parts",
       std::string("  ") + kId + " |  " + kPassword + "  \n", kId, kPassword},
      {"spaces inside the password",
       std::string(kId) + "|123456 234567-345678-456789-567890-678901-789012-"
                          "890123",
       std::nullopt, ""},
      {"spaced groups",
       std::string(kId) + "|123456 -234567-345678-456789-567890-678901-"
                          "789012-890123",
       kId, kPassword},
      {"empty identifier", std::string("|") + kPassword, "", kPassword},
      {"no bar", std::string(kId) + " " + kPassword, std::nullopt, ""},
      {"not a password", std::string(kId) + "|", std::nullopt, ""},
      {"second bar stays in the password",
       std::string(kId) + "|" + kPassword + "|x", std::nullopt, ""},
      {"nothing printed", "", std::nullopt, ""},
      {"an identifier holding the password is not kept",
       std::string("{x") + kPassword + "}|" + kPassword, "", kPassword},
      {"nor one holding it with spaces",
       "123456 -234567-345678-456789-567890-678901-789012-890123|" +
           std::string(kPassword),
       "", kPassword},
  };
  for (const Case& c : cases) {
    const auto capture = parse_powershell_key_line(c.output);
    ASSERT_EQ(capture.has_value(), c.id.has_value()) << c.name;
    if (!capture) continue;
    EXPECT_EQ(capture->id, *c.id) << c.name;
    EXPECT_EQ(capture->key, c.key) << c.name;
  }
}

}  // namespace
}  // namespace quilmor
