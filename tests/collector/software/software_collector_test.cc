/*
 * Tests collect_installed_software by writing Uninstall sub-keys into a fresh MachineFixture and
 * reading back the list. Entries come from three views: 64-bit machine, 32-bit machine and current
 * user. The expected lists show the merge: entries are filtered, trimmed, deduplicated with the
 * earliest view winning, classified and stably sorted by lower-cased name. The helpers build
 * registry value text, and listed flattens results into "name|version|origin" strings for
 * whole-list comparison.
 */
#include "collector/software/software.h"

#include <gtest/gtest.h>

#include "support/machine_fixture.h"

namespace quilmor {
namespace {

// Each prefix ends with a backslash so that entry can append the sub-key name directly.
constexpr const char* kHklm64 =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
    "Uninstall\\";
constexpr const char* kHklm32 =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\"
    "CurrentVersion\\Uninstall\\";
constexpr const char* kHkcu =
    "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
    "Uninstall\\";

// One Uninstall sub-key: its full key and its value lines.
using Entry = std::pair<std::string, std::string>;
Entry entry(const std::string& root, const std::string& sub_key,
            const std::string& values) {
  return {root + sub_key, values};
}

std::string name_version(const std::string& name, const std::string& version) {
  // Produces two string values in the registry text form the fixture accepts, one per line.
  return "\"DisplayName\"=\"" + name + "\"\n\"DisplayVersion\"=\"" + version +
         "\"\n";
}

std::vector<InstalledSoftware> collect(const std::vector<Entry>& entries) {
  // A new fixture per call keeps entries from one test out of every other.
  testing::MachineFixture machine;
  for (const auto& [key, values] : entries) machine.registry(key, values);
  return collect_installed_software(machine.platform());
}

// "name|version|origin" per entry, in list order.
std::vector<std::string> listed(const std::vector<InstalledSoftware>& list) {
  std::vector<std::string> out;
  for (const InstalledSoftware& p : list) {
    // A missing version prints as <null>, so it stays distinct from an empty version text.
    out.push_back(p.name + "|" + p.version.value_or("<null>") + "|" +
                  p.registry_origin);
  }
  return out;
}

TEST(InstalledSoftware, DeduplicatedAcrossViewsFirstOccurrenceWins) {
  // Duplicates compare the trimmed name without regard to case and the trimmed version exactly. So
  // FOO and "  Foo " drop against Foo, while Caso 1.0A and 1.0a both stay. A blank version counts
  // as none, so "solo" with "   " drops against Solo. The copy kept is the first in view order
  // HKLM_64, HKLM_32, HKCU.
  const auto list = collect(
      {entry(kHklm64, "Foo", name_version("Foo", "1.0")),
       entry(kHklm64, "Bar64", name_version("Bar", "2.0")),
       entry(kHklm64, "Case1", name_version("Caso", "1.0A")),
       entry(kHklm32, "Foo", name_version("Foo", "1.0")),
       entry(kHklm32, "Bar32", name_version("Bar", "2.1")),
       entry(kHklm32, "Case2", name_version("Caso", "1.0a")),
       entry(kHkcu, "FOO", name_version("FOO", "1.0")),
       entry(kHkcu, "Trim", name_version("  Foo ", " 1.0  ")),
       entry(kHkcu, "NoVersion1", "\"DisplayName\"=\"Solo\"\n"),
       entry(kHkcu, "NoVersion2",
             "\"DisplayName\"=\"solo\"\n\"DisplayVersion\"=\"   \"\n")});
  EXPECT_EQ(listed(list), (std::vector<std::string>{
                              "Bar|2.0|HKLM_64",
                              "Bar|2.1|HKLM_32",
                              "Caso|1.0A|HKLM_64",
                              "Caso|1.0a|HKLM_32",
                              "Foo|1.0|HKLM_64",
                              "Solo|<null>|HKCU",
                          }));
}

TEST(InstalledSoftware, FiltersByValueKind) {
  // SystemComponent hides an entry only as DWORD 1, and ParentKeyName hides it only as a string,
  // even an empty one. An entry also drops when DisplayName is missing, blank or not a string. The
  // three survivors come back sorted by name.
  const auto list = collect(
      {entry(kHklm64, "A",
             "\"DisplayName\"=\"Hidden\"\n\"SystemComponent\"=dword:00000001"),
       entry(kHklm64, "B",
             "\"DisplayName\"=\"Zero\"\n\"SystemComponent\"=dword:00000000"),
       entry(kHklm64, "C",
             "\"DisplayName\"=\"TextComponent\"\n\"SystemComponent\"=\"1\""),
       entry(kHklm64, "D",
             "\"DisplayName\"=\"Update\"\n\"ParentKeyName\"=\"\""),
       entry(kHklm64, "E",
             "\"DisplayName\"=\"NumberParent\"\n\"ParentKeyName\"=dword:"
             "00000001"),
       entry(kHklm64, "F", "\"DisplayName\"=\"   \""),
       entry(kHklm64, "G", "\"DisplayName\"=dword:00000001"),
       entry(kHklm64, "H", "\"Publisher\"=\"No name\"")});
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"NumberParent", "TextComponent",
                                             "Zero"}));
}

TEST(InstalledSoftware, FieldsAreTrimmedAndConverted) {
  // EstimatedSize counts KiB: DWORD 0x800 is 2048, giving 2097152 bytes, and 0xffffffff times 1024
  // does not wrap. A blank publisher becomes null, and the location is trimmed before the
  // temp-folder rule flags it.
  const auto list = collect(
      {entry(kHkcu, "App",
             "\"DisplayName\"=\" App \"\n\"DisplayVersion\"=\"3.1 \"\n"
             "\"Publisher\"=\"  \"\n\"InstallDate\"=\" 20240131 \"\n"
             "\"EstimatedSize\"=dword:00000800\n"
             "\"InstallLocation\"=\"  "
             "C:\\\\Users\\\\ana\\\\AppData\\\\Local\\\\Temp\\\\x \""),
       entry(kHkcu, "Other",
             "\"DisplayName\"=\"Other\"\n\"InstallDate\"=\"31/01/2024\"\n"
             "\"EstimatedSize\"=\"2048\""),
       entry(kHkcu, "Huge",
             "\"DisplayName\"=\"Huge\"\n\"EstimatedSize\"=dword:ffffffff")});
  // After sorting, App, Huge and Other sit at indices 0, 1 and 2, which is not the order they were
  // written in.
  ASSERT_EQ(list.size(), 3u);
  const InstalledSoftware& app = list[0];
  EXPECT_EQ(app.name, "App");
  EXPECT_EQ(app.version, "3.1");
  EXPECT_EQ(app.publisher, std::nullopt);
  EXPECT_EQ(app.install_date, "2024-01-31");
  EXPECT_EQ(app.size_bytes, 2097152u);
  EXPECT_EQ(app.install_location, "C:\\Users\\ana\\AppData\\Local\\Temp\\x");
  EXPECT_EQ(app.risk_category, "UBICACION_ANOMALA");
  EXPECT_TRUE(app.is_suspicious);
  EXPECT_EQ(app.registry_origin, "HKCU");
  EXPECT_EQ(list[1].name, "Huge");
  EXPECT_EQ(list[1].size_bytes, 4294967295ull * 1024);
  EXPECT_EQ(list[2].install_date, "31/01/2024");
  EXPECT_EQ(list[2].size_bytes, 0u);  // a text is no number
  EXPECT_EQ(list[2].risk_category, "NINGUNO");
  EXPECT_EQ(list[2].suspicion_reason, std::nullopt);
}

TEST(InstalledSoftware, StableSortOnLowerCasedCodePoints) {
  // Ordering compares lower-cased code points, so á (U+00E1) sorts after z and Zoom comes before
  // ábc. Beta, BETA and beta tie and keep view order, and because their versions differ, all three
  // stay.
  const auto list = collect({entry(kHklm64, "1", name_version("Zoom", "5")),
                             entry(kHklm64, "2", name_version("ábc", "1")),
                             entry(kHklm64, "3", name_version("adobe", "1")),
                             entry(kHklm64, "4", name_version("Beta", "2")),
                             entry(kHklm32, "5", name_version("BETA", "1")),
                             entry(kHkcu, "6", name_version("beta", "3"))});
  EXPECT_EQ(listed(list), (std::vector<std::string>{
                              "adobe|1|HKLM_64",
                              "Beta|2|HKLM_64",
                              "BETA|1|HKLM_32",
                              "beta|3|HKCU",
                              "Zoom|5|HKLM_64",
                              "ábc|1|HKLM_64",
                          }));
}

TEST(InstalledSoftware, NoUninstallKeysIsAnEmptyList) {
  // An Uninstall key missing from every view is not an error; the result is simply empty.
  EXPECT_TRUE(collect({}).empty());
}

}  // namespace
}  // namespace quilmor
