/*
 * Tests the system and OS collectors and two text helpers they use. is_valid_oem_value rejects
 * firmware placeholder texts matched whole, ignoring case and surrounding whitespace.
 * parse_patch_date accepts month/day/year and year-month-day dates. The fixture builds a small
 * machine in a temporary folder from a CurrentVersion registry file, machine.json and WMI classes.
 * It then runs collect_system or collect_os against it, so each test writes its inputs before
 * calling system() or os().
 */
#include "collector/system/system.h"

#include <gtest/gtest.h>

#include "support/collector_fixture.h"

namespace quilmor {
namespace {

// Only whole texts match, so a placeholder followed by more text, or spelled another way, is
// valid. Trimming also removes Unicode spaces such as the no-break and ideographic spaces, and
// blank text is invalid.
TEST(OemFilter, WholeTextPlaceholdersOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"To Be Filled By O.E.M.", false},
      {"  to be filled by o.e.m  ", false},
      {"System Product Name", false},
      {"DEFAULT STRING", false},
      {"N/A", false},
      {"None", false},
      {"unknown", false},
      {"All Series", false},
      {"System manufacturer", false},
      {" \t ", false},
      {"", false},
      {"System Product Name 1", true},
      {"to be filled by oem", true},
      {"Sistemas Andinos", true},
      {"\u00A0n/a\u3000", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_oem_value(text), valid) << text;
  }
}

// Both patterns must match the whole text with no surrounding spaces, and month and day take one
// or two digits. The date must exist, so 2/29 passes only in a leap year. Day-first text,
// slash-separated year-first text, a three-digit month and hex timestamps give nothing.
TEST(PatchDate, TwoPatternsMatchedWhole) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> year;
    unsigned month, day;
  };
  const Case cases[] = {
      {"3/5/2024", 2024, 3, 5},
      {"03/05/2024", 2024, 3, 5},
      {"12/31/2023", 2023, 12, 31},
      {"2024-04-01", 2024, 4, 1},
      {"2024-4-1", 2024, 4, 1},
      {"22/2/2022", std::nullopt, 0, 0},
      {"2/30/2024", std::nullopt, 0, 0},
      {"2/29/2024", 2024, 2, 29},
      {"2/29/2023", std::nullopt, 0, 0},
      {"01d9f4e4c7a1b000", std::nullopt, 0, 0},
      {"3/5/2024 ", std::nullopt, 0, 0},
      {"3/5/24x", std::nullopt, 0, 0},
      {"2024/04/01", std::nullopt, 0, 0},
      {"123/5/2024", std::nullopt, 0, 0},
      {"", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    const auto date = parse_patch_date(c.text);
    ASSERT_EQ(date.has_value(), c.year.has_value()) << c.text;
    if (!date) continue;
    EXPECT_EQ(date->year, *c.year) << c.text;
    EXPECT_EQ(date->month, c.month) << c.text;
    EXPECT_EQ(date->day, c.day) << c.text;
  }
}

// A small machine built in a temporary folder, read back through the sim.
class SystemCollectorTest : public testing::MachineCollectorTest {
 protected:
  // Writes a registry export holding only the CurrentVersion key followed by the given value
  // lines.
  void current_version(const std::string& values) {
    dir_.write("registry/os.reg",
               "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows "
               "NT\\CurrentVersion]\n" +
                   values);
  }
  SystemInfo system() { return run(collect_system); }
  OsInfo os() { return run(collect_os); }
};

// With the WMI namespace removed, uuid and domain fall back to UNKNOWN-UUID and WORKGROUP, and the
// four identity fields and the patch date stay unset. Uptime still comes from tick_count_ms in
// whole seconds: 90061999 ms gives 90061. The OS name and build still come from the registry.
TEST_F(SystemCollectorTest, WithoutWmiOnlyDefaultsAndTheRegistry) {
  machine_.remove_wmi_namespace();
  dir_.write("machine.json", R"({"tick_count_ms": 90061999})");
  current_version(
      "\"ProductName\"=\"Windows 10 Pro\"\n\"CurrentBuild\"=\"19045\"\n");
  const SystemInfo s = system();
  EXPECT_EQ(s.uuid, "UNKNOWN-UUID");
  EXPECT_EQ(s.domain_workgroup, "WORKGROUP");
  EXPECT_EQ(s.uptime_seconds, 90061u);
  EXPECT_FALSE(s.manufacturer || s.model || s.system_family || s.serial_number);
  const OsInfo o = os();
  EXPECT_EQ(o.name, "Windows 10 Pro");
  EXPECT_EQ(o.build, "19045");
  EXPECT_FALSE(o.last_patch_date || o.days_since_last_patch);
}

// Maker and model come from Win32_ComputerSystem first, then from the product's Vendor and Name
// when those are placeholders. The serial comes from the product's IdentifyingNumber first, then
// from the BIOS. Values are trimmed, and placeholders leave a field unset. A domain member reports
// Domain; otherwise the Workgroup is used as it stands, untrimmed.
TEST_F(SystemCollectorTest, IdentityPrecedenceAndPlaceholders) {
  struct Case {
    const char* product;
    const char* computer;
    const char* bios;
    const char* uuid;
    std::optional<std::string> maker, model, serial, family;
    std::string domain;
  };
  const std::optional<std::string> none;
  // In case one the upper-case all-F UUID becomes UNKNOWN-UUID, while case two's lower-case one is
  // only trimmed and kept. In case three, an empty product array, rows with no usable Domain or
  // Workgroup and a numeric BIOS serial leave every field at its default.
  const Case cases[] = {
      {R"({"UUID": "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "Vendor": " Andinos ",
           "Name": "System Product Name", "IdentifyingNumber": "Default string"})",
       R"({"PartOfDomain": true, "Domain": "corp.local", "Workgroup": "WG",
           "Manufacturer": "To Be Filled By O.E.M.", "Model": "System Product Name",
           "SystemFamily": " Serie 7 "})",
       R"({"SerialNumber": "  SN-123  "})", "UNKNOWN-UUID", "Andinos", none,
       "SN-123", "Serie 7", "corp.local"},
      {R"({"UUID": "  ffffffff-ffff-ffff-ffff-ffffffffffff ", "Vendor": "Uno",
           "Name": "Modelo P", "IdentifyingNumber": "ID-9"})",
       R"({"PartOfDomain": false, "Domain": "corp.local", "Workgroup": " WG ",
           "Manufacturer": "Dos", "Model": "Modelo C", "SystemFamily": "n/a"})",
       R"({"SerialNumber": "never read"})",
       "ffffffff-ffff-ffff-ffff-ffffffffffff", "Dos", "Modelo C", "ID-9", none,
       " WG "},
      {R"([])",
       R"([{"PartOfDomain": true, "Workgroup": "WG"}, {"PartOfDomain": false}])",
       R"({"SerialNumber": 42})", "UNKNOWN-UUID", none, none, none, none,
       "WORKGROUP"},
  };
  for (const Case& c : cases) {
    wmi_class("Win32_ComputerSystemProduct", c.product);
    wmi_class("Win32_ComputerSystem", c.computer);
    wmi_class("Win32_BIOS", c.bios);
    const SystemInfo s = system();
    SCOPED_TRACE(c.product);
    EXPECT_EQ(s.uuid, c.uuid);
    EXPECT_EQ(s.manufacturer, c.maker);
    EXPECT_EQ(s.model, c.model);
    EXPECT_EQ(s.serial_number, c.serial);
    EXPECT_EQ(s.system_family, c.family);
    EXPECT_EQ(s.domain_workgroup, c.domain);
  }
}

// The hostname is COMPUTERNAME from the machine's environment, kept untrimmed, and UNKNOWN when
// absent. The process variable is unset before each run so that only the machine's environment can
// supply it.
TEST_F(SystemCollectorTest, HostnameFromTheEnvironmentUnchanged) {
  dir_.write("machine.json", R"({"environment": {"COMPUTERNAME": " pc-07 "}})");
  unsetenv("COMPUTERNAME");
  EXPECT_EQ(system().hostname, " pc-07 ");
  unsetenv("COMPUTERNAME");
  dir_.write("machine.json", "{}");
  EXPECT_EQ(system().hostname, "UNKNOWN");
}

// A build number of 22000 or more sets win11_compatible and renames a "Windows 10" product to
// "Windows 11". "+26100" counts as 26100, and a build beyond 32 bits counts as no build. The build
// text itself is kept as read, and the name falls back to "Microsoft Windows".
TEST_F(SystemCollectorTest, OsValuesFallbacksAndWindows11Rule) {
  struct Case {
    std::string values;
    std::string name, version, build;
    std::uint32_t ubr;
    std::optional<std::string> installed;
    bool win11;
  };
  // Version uses DisplayVersion, then ReleaseId, then "Unknown". Build uses CurrentBuild, then
  // CurrentBuildNumber. UBR is read from a dword or a big-endian dword, while a string gives 0.
  // InstallDate as a dword of Unix seconds becomes RFC 3339 UTC text, while a qword gives none.
  const Case cases[] = {
      {"\"ProductName\"=\"Windows 10 Pro\"\n\"DisplayVersion\"=\"23H2\"\n"
       "\"CurrentBuild\"=\"22631\"\n\"UBR\"=dword:00000d89\n"
       "\"InstallDate\"=dword:6553f100\n",
       "Windows 11 Pro", "23H2", "22631", 3465, "2023-11-14T22:13:20+00:00",
       true},
      {"\"ProductName\"=\"Windows 11 Home\"\n\"ReleaseId\"=\"2009\"\n"
       "\"CurrentBuildNumber\"=\"22000\"\n\"UBR\"=hex(5):00,00,00,01\n",
       "Windows 11 Home", "2009", "22000", 1, std::nullopt, true},
      {"\"ProductName\"=\"Windows 10 Pro\"\n\"CurrentBuild\"=\"19045\"\n"
       "\"UBR\"=\"3803\"\n\"InstallDate\"=hex(b):00,f1,53,65,00,00,00,00\n",
       "Windows 10 Pro", "Unknown", "19045", 0, std::nullopt, false},
      {"\"ProductName\"=\"Windows Server\"\n\"CurrentBuild\"=\"+26100\"\n",
       "Windows Server", "Unknown", "+26100", 0, std::nullopt, true},
      {"\"CurrentBuild\"=\"4294967296\"\n", "Microsoft Windows", "Unknown",
       "4294967296", 0, std::nullopt, false},
      {"", "Microsoft Windows", "Unknown", "Unknown", 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    current_version(c.values);
    const OsInfo o = os();
    SCOPED_TRACE(c.values);
    EXPECT_EQ(o.name, c.name);
    EXPECT_EQ(o.version_display, c.version);
    EXPECT_EQ(o.build, c.build);
    EXPECT_EQ(o.ubr, c.ubr);
    EXPECT_EQ(o.install_date, c.installed);
    EXPECT_EQ(o.win11_compatible, c.win11);
    EXPECT_EQ(o.architecture, "x86_64");
  }
}

// The newest InstalledOn that parses after trimming wins. Empty, null, missing, day-first and hex
// entries are skipped.
TEST_F(SystemCollectorTest, LatestPatchDateAndItsAge) {
  wmi_class("Win32_QuickFixEngineering",
            R"([{"InstalledOn": "3/5/2024"}, {"InstalledOn": " 2024-04-01 "},
                {"InstalledOn": ""}, {"InstalledOn": "22/2/2022"},
                {"InstalledOn": null}, {"HotFixID": "KB1"},
                {"InstalledOn": "01d9f4e4c7a1b000"}])");
  // The age counts whole UTC days: 23:59 on the 20th is still 19 days.
  machine_.set("now_utc", "2024-04-20T23:59:00Z");
  OsInfo o = os();
  EXPECT_EQ(o.last_patch_date, "2024-04-01");
  EXPECT_EQ(o.days_since_last_patch, 19);
  machine_.set("now_utc", "2024-04-21T00:30:00+02:00");  // 22:30 UTC, the 20th
  EXPECT_EQ(os().days_since_last_patch, 19);

  // A single patch on the 1st of May, 11 days after the 20th of April, gives an age of -11.
  wmi_class("Win32_QuickFixEngineering", R"([{"InstalledOn": "5/1/2024"}])");
  EXPECT_EQ(os().days_since_last_patch, -11);  // installed "in the future"
  wmi_class("Win32_QuickFixEngineering", R"([{"InstalledOn": "x"}])");
  // When no entry parses, the patch date is unset.
  EXPECT_FALSE(os().last_patch_date.has_value());
}

}  // namespace
}  // namespace quilmor
