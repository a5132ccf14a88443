/*
 * Checks collect_motherboard. Board and firmware texts come from the WMI classes Win32_BaseBoard
 * and Win32_BIOS. Boot mode and Secure Boot come from the SecureBoot State registry key. TPM facts
 * come from the TPM service key first and from Win32_Tpm otherwise. Table-driven cases build a new
 * MachineFixture per row, so keys and classes from one row never reach the next.
 */
#include "collector/motherboard/motherboard.h"

#include <gtest/gtest.h>

#include <string>

#include "support/collector_fixture.h"

namespace quilmor {
namespace {

// The mere presence of this key makes the boot mode UEFI, even when it holds no values.
constexpr const char* kSecureBootKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State";
// The presence of this key alone marks the TPM present and enabled.
constexpr const char* kTpmKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TPM\\WMI";

using MotherboardCollectorTest = testing::CollectorTest<collect_motherboard>;

TEST_F(MotherboardCollectorTest, NothingToReadGivesTheDefaults) {
  // No WMI and no keys: every text is "Unknown", the boot mode is LEGACY_BIOS and the TPM is
  // absent with version "None".
  const MotherboardInfo b = collect(false);
  EXPECT_EQ(b.manufacturer, "Unknown");
  EXPECT_EQ(b.product, "Unknown");
  EXPECT_EQ(b.serial_number, "Unknown");
  EXPECT_EQ(b.bios_version, "Unknown");
  EXPECT_EQ(b.bios_date, "Unknown");
  EXPECT_EQ(b.boot_mode, "LEGACY_BIOS");
  EXPECT_FALSE(b.secure_boot_enabled);
  EXPECT_FALSE(b.tpm.present);
  EXPECT_FALSE(b.tpm.enabled);
  EXPECT_EQ(b.tpm.spec_version, "None");
}

TEST_F(MotherboardCollectorTest, BoardTextsTrimmedWithoutThePlaceholderFilter) {
  // Only the first board row is read. " Default string " is trimmed but kept rather than treated
  // as empty, and an all-space serial trims to "".
  wmi_class("Win32_BaseBoard", R"([
    {"Manufacturer": " Default string ", "Product": 7, "SerialNumber": "   "},
    {"Manufacturer": "Second board", "Product": "X", "SerialNumber": "Y"}])");
  wmi_class("Win32_BIOS",
            R"({"SMBIOSBIOSVersion": "\t1.21.0 ", "ReleaseDate": null})");
  const MotherboardInfo b = collect();
  EXPECT_EQ(b.manufacturer, "Default string");
  EXPECT_EQ(b.product, "Unknown");  // not a text
  EXPECT_EQ(b.serial_number, "");
  EXPECT_EQ(b.bios_version, "1.21.0");
  EXPECT_EQ(b.bios_date, "Unknown");
}

// A missing board class does not stop the BIOS query.
TEST_F(MotherboardCollectorTest, FirmwareReadEvenWhenTheBoardQueryFails) {
  // No Win32_BaseBoard class at all.
  wmi_class("Win32_BIOS", R"({"SMBIOSBIOSVersion": "F12"})");
  const MotherboardInfo b = collect();
  EXPECT_EQ(b.manufacturer, "Unknown");
  EXPECT_EQ(b.bios_version, "F12");
}

// Values of eight or more characters are cut into 4, 2 and 2 characters as YYYY-MM-DD, with no
// trimming or checking. Shorter values are trimmed and returned whole. Cuts count bytes:
// "2019é0412" has é at bytes 4-5 and "04" at bytes 6-7, giving "2019-é-04". In "201é0412…", é
// spans bytes 3-4, so the cut after byte 4 would split it, and the value is kept unchanged. The
// "\\t" becomes a tab once the JSON is parsed, so " 2019 \t" is seven characters and is trimmed.
TEST_F(MotherboardCollectorTest, ReleaseDateForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"20190412000000.000000+000", "2019-04-12"},
      {"20190412", "2019-04-12"},
      {"ABCDEFGHIJ", "ABCD-EF-GH"},  // nothing is validated
      {" 20190412", " 201-90-41"},   // a full-length value is not trimmed
      {"2019", "2019"},
      {" 2019 \\t", "2019"},  // a short one is
      {"", ""},
      // Cut points inside a character: kept as it is, not cut apart.
      {"201\u00e90412000000", "201\u00e90412000000"},
      {"2019\u00e90412", "2019-\u00e9-04"},
  };
  for (const auto& [release, expected] : cases) {
    wmi_class("Win32_BIOS",
              std::string(R"({"ReleaseDate": ")") + release + R"("})");
    EXPECT_EQ(collect().bios_date, expected) << release;
  }
}

// Secure Boot is on only for a DWORD 1, including the big-endian hex(5) form. A DWORD 2, the
// string "1" and a QWORD of 1 all read as off, while the boot mode stays UEFI.
TEST_F(MotherboardCollectorTest, BootModeFromTheKeyAndSecureBootOnlyForOne) {
  struct Case {
    const char* values;  // nullptr: no key
    const char* boot_mode;
    bool secure_boot;
  };
  const Case cases[] = {
      {nullptr, "LEGACY_BIOS", false},
      {"", "UEFI", false},
      {"\"UEFISecureBootEnabled\"=dword:00000001", "UEFI", true},
      {"\"UEFISecureBootEnabled\"=dword:00000000", "UEFI", false},
      {"\"UEFISecureBootEnabled\"=dword:00000002", "UEFI", false},
      {"\"UEFISecureBootEnabled\"=\"1\"", "UEFI", false},
      {"\"UEFISecureBootEnabled\"=hex(5):00,00,00,01", "UEFI", true},
      {"\"UEFISecureBootEnabled\"=hex(b):01,00,00,00,00,00,00,00", "UEFI",
       false},
  };
  for (const Case& c : cases) {
    testing::MachineFixture machine;
    if (c.values != nullptr) machine.registry(kSecureBootKey, c.values);
    const MotherboardInfo b =
        collect_motherboard(machine.platform(), machine.cimv2());
    EXPECT_EQ(b.boot_mode, c.boot_mode) << (c.values ? c.values : "no key");
    EXPECT_EQ(b.secure_boot_enabled, c.secure_boot)
        << (c.values ? c.values : "no key");
  }
}

// With the service key present, the TPM is present and enabled whatever Win32_Tpm says. A text
// SpecVersion is kept untrimmed, and any other value or none gives "2.0". Without the key, the
// first Win32_Tpm row decides. It is disabled only by a boolean false, and only a text SpecVersion
// is kept, otherwise "None". No rows or no class means no TPM.
TEST_F(MotherboardCollectorTest, TpmOutcomes) {
  struct Case {
    const char* label;
    const char* registry;  // values of the TPM service key; nullptr: no key
    const char* tpm_rows;  // Win32_Tpm instances; nullptr: no class
    bool present;
    bool enabled;
    const char* spec_version;
  };
  const Case cases[] = {
      // The registry path wins and WMI is not asked: its row says disabled.
      {"key with version", "\"SpecVersion\"=\" 2.0, 0, 1.38\"",
       R"({"SpecVersion": "1.2", "IsEnabled_InitialValue": false})", true, true,
       " 2.0, 0, 1.38"},
      {"key without version", "", R"({"IsEnabled_InitialValue": false})", true,
       true, "2.0"},
      {"key with a number as version", "\"SpecVersion\"=dword:00000002",
       nullptr, true, true, "2.0"},
      {"row disabled", nullptr,
       R"({"SpecVersion": "2.0, 0, 1.59 ", "IsEnabled_InitialValue": false})",
       true, false, "2.0, 0, 1.59 "},
      {"row without the enabled flag", nullptr, R"({"SpecVersion": 2})", true,
       true, "None"},
      {"row with a textual flag", nullptr,
       R"({"IsEnabled_InitialValue": "false"})", true, true, "None"},
      {"first row only", nullptr,
       R"([{"IsEnabled_InitialValue": true, "SpecVersion": "1.2"},
           {"IsEnabled_InitialValue": false, "SpecVersion": "2.0"}])",
       true, true, "1.2"},
      {"no rows", nullptr, "[]", false, false, "None"},
      {"no class", nullptr, nullptr, false, false, "None"},
  };
  for (const Case& c : cases) {
    testing::MachineFixture machine;
    if (c.registry != nullptr) machine.registry(kTpmKey, c.registry);
    if (c.tpm_rows != nullptr) {
      machine.wmi("Win32_Tpm", nlohmann::json::parse(c.tpm_rows));
    }
    const TpmInfo tpm =
        collect_motherboard(machine.platform(), machine.cimv2()).tpm;
    EXPECT_EQ(tpm.present, c.present) << c.label;
    EXPECT_EQ(tpm.enabled, c.enabled) << c.label;
    EXPECT_EQ(tpm.spec_version, c.spec_version) << c.label;
  }
}

// The key suffices even when collect(false) skips WMI entirely.
TEST_F(MotherboardCollectorTest, TpmKeyCountsWithoutWmi) {
  machine_.registry(kTpmKey, "\"SpecVersion\"=\"2.0\"");
  const TpmInfo tpm = collect(false).tpm;
  EXPECT_TRUE(tpm.present);
  EXPECT_TRUE(tpm.enabled);
  EXPECT_EQ(tpm.spec_version, "2.0");
}

}  // namespace
}  // namespace quilmor
