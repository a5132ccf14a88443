#include "collector/security/bitlocker_status.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quilmor {
namespace {

TEST(BitLockerBootStatus, OnlyOneMeansProtected) {
  const BitLockerState on = state_from_boot_status(1u);
  EXPECT_TRUE(on.active);
  EXPECT_EQ(on.pct, 100.0f);
  EXPECT_EQ(on.method, "XTS-AES (BitLocker Activo)");
  for (const std::optional<std::uint32_t> other :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0u},
        std::optional<std::uint32_t>{2u}}) {
    const BitLockerState off = state_from_boot_status(other);
    EXPECT_FALSE(off.active);
    EXPECT_EQ(off.pct, 0.0f);
    EXPECT_EQ(off.method, "Ninguno");
  }
}

// Captured layouts of "manage-bde -status C:" in the three languages the
// agent meets; accented letters arrive as U+FFFD when the console code page
// does not match.
constexpr const char* kEnglishOn =
    "BitLocker Drive Encryption: Configuration Tool version 10.0.19041\r\n"
    "Volume C: [Windows]\r\n"
    "[OS Volume]\r\n"
    "\r\n"
    "    Size:                 475,70 GB\r\n"
    "    BitLocker Version:    2.0\r\n"
    "    Conversion Status:    Used Space Only Encrypted\r\n"
    "    Percentage Encrypted: 100.0%\r\n"
    "    Encryption Method:    XTS-AES 128\r\n"
    "    Protection Status:    Protection On\r\n"
    "    Lock Status:          Unlocked\r\n";
constexpr const char* kSpanishOffReplacement =
    "Volumen C: [Windows]\r\n"
    "    Estado de conversi\uFFFDn:     Cifrado parcial\r\n"
    "    Porcentaje cifrado:       45,5%\r\n"
    "    M\uFFFDtodo de cifrado:        XTS-AES 256\r\n"
    "    Estado de protecci\uFFFDn:     Protecci\uFFFDn "
    "desactivada\r\n";
constexpr const char* kSpanishOnAccents =
    "    Estado de conversión:     Completamente cifrado\r\n"
    "    Porcentaje cifrado:       100,0%\r\n"
    "    Método de cifrado:        AES-CBC 128\r\n"
    "    Estado de protección:     Protección activada\r\n";
constexpr const char* kGerman =
    "    Konvertierungsstatus:          Vollständig verschlüsselt\r\n"
    "    Prozentsatz verschlüsselt:     100,0 %\r\n"
    "    Verschlüsselungsmethode:       XTS-AES 128\r\n"
    "    Schutzstatus:                  Der Schutz ist aktiviert.\r\n";

TEST(ManageBdeStatus, AppliesProtectionMethodAndPercentage) {
  struct Case {
    const char* name;
    BitLockerState before;
    const char* output;
    bool active;
    float pct;
    const char* method;
  };
  const BitLockerState start;
  const BitLockerState flag = state_from_boot_status(1u);
  const Case cases[] = {
      {"english on", start, kEnglishOn, true, 100.0f, "XTS-AES 128"},
      // desactivada contains activad: off wins, then the method and the
      // percentage lines of the same report still apply.
      {"spanish off, replacement characters", flag, kSpanishOffReplacement,
       false, 45.5f, "XTS-AES 256"},
      {"spanish on, real accents", start, kSpanishOnAccents, true, 100.0f,
       "AES-CBC 128"},
      // No fragment of the German status or percentage wording is searched;
      // only the method, which is written alike, is taken.
      {"german", start, kGerman, false, 0.0f, "XTS-AES 128"},
      {"german after the registry flag", flag, kGerman, true, 100.0f,
       "XTS-AES 128"},
      {"off resets the registry flag", flag,
       "Protection Status: Protection Off\n", false, 0.0f, "Ninguno"},
      {"on keeps pct and method", start, "PROTECTION STATUS: PROTECTION ON\n",
       true, 0.0f, "Ninguno"},
      {"nothing recognised", flag, "Access is denied.\n", true, 100.0f,
       "XTS-AES (BitLocker Activo)"},
      {"method list order, not text order", start,
       "Method: AES-CBC 256 (was XTS-AES 256)\n", false, 0.0f, "XTS-AES 256"},
      {"fully encrypted words beat the line", start,
       "Conversion Status: Fully Encrypted\nPercentage Encrypted: 12.5%\n",
       false, 100.0f, "Ninguno"},
      {"last parsable percentage wins", start,
       "Percentage Encrypted: 10%\nPercentage Encrypted: 20,25 %\n"
       "Percentage Encrypted: n/a\n",
       false, 20.25f, "Ninguno"},
      {"percentage line without colon", start, "Percentage Encrypted 55%\n",
       false, 0.0f, "Ninguno"},
      {"text after the first colon only", start,
       "Porcentaje cifrado: 33.5%: 90%\n", false, 0.0f, "Ninguno"},
  };
  for (const Case& c : cases) {
    BitLockerState state = c.before;
    apply_manage_bde_status(c.output, state);
    EXPECT_EQ(state.active, c.active) << c.name;
    EXPECT_EQ(state.pct, c.pct) << c.name;
    EXPECT_EQ(state.method, c.method) << c.name;
  }
}

TEST(ManageBdeStatus, PercentageLines) {
  struct Case {
    const char* lowered;
    std::optional<float> pct;
  };
  const Case cases[] = {
      {"porcentaje cifrado: 45,5%", 45.5f},
      {"percentage encrypted:   7.%", 7.0f},
      {"percentage encrypted: 1e2%", std::nullopt},
      {"percentage encrypted: nan", std::nullopt},
      {"percentage encrypted: 1.234,5%", std::nullopt},
      {"percentage encrypted:", std::nullopt},
      {"size: 475,70 gb", std::nullopt},
      {"percentage encrypted: 99.9%\r\npercentage encrypted: bad", 99.9f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encrypted_percentage(c.lowered), c.pct) << c.lowered;
  }
}

TEST(PowerShellStatus, OneOrOnInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},   {"1\r\n", true}, {"  On  ", true}, {"on", true},
      {"ON", true},  {"oN", true},    {"True", false},  {"0", false},
      {"11", false}, {"", false},     {"On.", false},   {"Off", false},
  };
  for (const auto& [output, on] : cases) {
    EXPECT_EQ(powershell_reports_protection_on(output), on) << output;
  }
}

TEST(PowerShellStatus, OnKeepsAKnownPercentageAndMethod) {
  BitLockerState fresh;
  apply_powershell_protection_on(fresh);
  EXPECT_TRUE(fresh.active);
  EXPECT_EQ(fresh.pct, 100.0f);
  EXPECT_EQ(fresh.method, "XTS-AES");

  BitLockerState flagged = state_from_boot_status(1u);
  flagged.pct = 40.0f;
  apply_powershell_protection_on(flagged);
  EXPECT_EQ(flagged.pct, 40.0f);
  EXPECT_EQ(flagged.method, "XTS-AES (BitLocker Activo)");
}

}  // namespace
}  // namespace quilmor
