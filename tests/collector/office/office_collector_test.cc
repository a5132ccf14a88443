/*
 * Checks Office detection. edition_from_release_ids maps the ClickToRun ProductReleaseIds value to
 * an edition name, and find_office_entry picks the installed-software entry that counts as Office.
 * collect_office_license combines that entry, the ClickToRun registry values and, when OSPP.VBS
 * exists, the output of cscript.exe running it with /dstatus. The fixture fakes cscript.exe with a
 * shell script that logs its arguments to args.txt. args() reports "<not run>" when that file is
 * missing, which shows the script was never started.
 */
#include "collector/office/office.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/machine_fixture.h"

namespace quilmor {
namespace {

// Each script counts only if a file exists at its path. Office16 is tried before the x86 Office15
// path.
constexpr const char* kOffice16 =
    "C:\\Program Files\\Microsoft Office\\Office16\\OSPP.VBS";
constexpr const char* kOffice15x86 =
    "C:\\Program Files (x86)\\Microsoft Office\\Office15\\OSPP.VBS";

// Builds a list entry with only a name and an optional version set.
InstalledSoftware named(std::string name,
                        std::optional<std::string> version = std::nullopt) {
  InstalledSoftware p;
  p.name = std::move(name);
  p.version = std::move(version);
  return p;
}

// Ids are comma separated, and the first table row matched anywhere in the value wins. An unknown
// id is wrapped as "Microsoft Office (<ids>)", so an empty value gives "Microsoft Office ()".
TEST(OfficeEdition, ReleaseIdsTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"O365ProPlusRetail", "Microsoft 365 Apps for Enterprise"},
      {"ProPlusRetail", "Microsoft 365 Apps for Enterprise"},
      {"O365BusinessRetail,VisioProRetail", "Microsoft 365 Apps for Business"},
      {"ProPlus2024Volume", "Microsoft Office LTSC Profesional Plus 2024"},
      {"ProPlus2021Volume", "Microsoft Office Profesional Plus 2021"},
      {"ProPlus2021Retail", "Microsoft Office Profesional Plus 2021"},
      {"ProPlus2019Retail", "Microsoft Office Profesional Plus 2019"},
      {"ProPlusVolume", "Microsoft Office Profesional Plus 2016"},
      // Table order, not the order of the ids in the value.
      {"ProPlus2019Volume,O365ProPlusRetail",
       "Microsoft 365 Apps for Enterprise"},
      {"VisioPro2021Retail", "Microsoft Office (VisioPro2021Retail)"},
      {"", "Microsoft Office ()"},
  };
  for (const auto& [ids, edition] : cases) {
    EXPECT_EQ(edition_from_release_ids(ids), edition) << ids;
  }
}

// The first qualifying name in list order wins, so the licensing component is taken before
// Professional Plus 2019. OneDrive, Teams and the Visual Studio runtime are passed over, and names
// that only contain "Office" do not qualify.
TEST(OfficeEdition, FirstOfficeEntryWithoutCompanions) {
  const std::vector<InstalledSoftware> list = {
      named("Adobe Acrobat"),
      named("Microsoft OneDrive"),
      named("Microsoft Teams"),
      named("Microsoft Visual Studio 2010 Tools for Office Runtime (x64)"),
      named("Office 16 Click-to-Run Licensing Component", "16.0.1"),
      named("Microsoft Office Professional Plus 2019"),
  };
  const InstalledSoftware* found = find_office_entry(list);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "Office 16 Click-to-Run Licensing Component");
  EXPECT_EQ(find_office_entry({named("Microsoft 365 - es-es")})->name,
            "Microsoft 365 - es-es");
  EXPECT_EQ(find_office_entry({named("Office Lens"), named("Power BI Office"),
                               named("LibreOffice Teams Edition")}),
            nullptr);
}

class OfficeCollectorTest : public ::testing::Test {
 protected:
  void click_to_run(const std::string& values) {
    machine_->registry(
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office\\ClickToRun\\"
        "Configuration",
        values);
  }
  // cscript.exe that records its arguments and prints `output`.
  void cscript(const std::string& output, int exit_code = 0) {
    machine_->dir().write("ospp_output.txt", output);
    // The script's folder's parent is the fixture directory. There it writes every argument
    // followed by '|', giving "//nologo|<script>|/dstatus|", then prints ospp_output.txt and exits
    // with the given code.
    machine_->tool_script("cscript.exe",
                          "d=\"$(dirname \"$0\")/..\"\n"
                          "printf '%s|' \"$@\" >\"$d/args.txt\"\n"
                          "cat \"$d/ospp_output.txt\"\nexit " +
                              std::to_string(exit_code));
  }
  OfficeLicense collect(const std::vector<InstalledSoftware>& software = {}) {
    return collect_office_license(machine_->platform(), software);
  }
  std::string args() {
    return std::filesystem::exists(machine_->dir().path() / "args.txt")
               ? machine_->dir().read("args.txt")
               : "<not run>";
  }
  // Drops the previous fixture, so registry values, files and args.txt from an earlier loop case
  // are gone.
  void fresh_machine() {
    machine_ = std::make_unique<testing::MachineFixture>();
  }

  // Held by pointer so that fresh_machine can replace the whole fixture between cases.
  std::unique_ptr<testing::MachineFixture> machine_ =
      std::make_unique<testing::MachineFixture>();
};

// One licensed KMS block as OSPP.VBS prints it, with CRLF line ends.
const char* kKmsOutput =
    "---Processing--------------------------\r\n"
    "LICENSE NAME: Office 19, Office19ProPlus2019VL_KMS_Client edition\r\n"
    "LICENSE DESCRIPTION: Office 19, VOLUME_KMSCLIENT channel\r\n"
    "LICENSE STATUS:  ---LICENSED--- \r\n"
    "Last 5 characters of installed product key: 6MWKP\r\n"
    "---Exiting-----------------------------\r\n";

TEST_F(OfficeCollectorTest, NoOfficeAnywhere) {
  // Script and cscript are both present, but without a qualifying list entry or ClickToRun key
  // Office counts as absent, and cscript is never run.
  cscript(kKmsOutput);
  machine_->file(kOffice16, "");
  const OfficeLicense o = collect({named("Microsoft OneDrive")});
  EXPECT_FALSE(o.installed);
  EXPECT_EQ(o.license_state, "NO_DETECTADO");
  EXPECT_EQ(o.license_type, "DESCONOCIDO");
  EXPECT_FALSE(o.edition || o.version || o.architecture || o.channel ||
               o.details);
  EXPECT_EQ(args(), "<not run>");
}

TEST_F(OfficeCollectorTest, ListEntryClickToRunAndScriptTogether) {
  // The edition comes from the list entry's name rather than the release ids, and the version
  // comes from VersionToReport rather than the entry's version. Only the x86 Office15 script
  // exists, so it is the one run. The details join the kept lines with " | " and add "Clave
  // parcial: *****-" plus the last five key characters.
  click_to_run(
      "\"Platform\"=\"x64\"\n\"VersionToReport\"=\"16.0.10411.20011\"\n"
      "\"UpdateChannel\"=\"http://officecdn/pr/7ffbc6bf\"\n"
      "\"ProductReleaseIds\"=\"ProPlus2019Volume\"");
  machine_->file(kOffice15x86, "");
  cscript(kKmsOutput, 1);  // the exit code is not looked at
  const OfficeLicense o = collect(
      {named("Microsoft Office Professional Plus 2019", "16.0.10396.20023")});
  EXPECT_TRUE(o.installed);
  EXPECT_EQ(o.edition, "Microsoft Office Professional Plus 2019");
  EXPECT_EQ(o.version, "16.0.10411.20011");
  EXPECT_EQ(o.architecture, "x64");
  EXPECT_EQ(o.channel, "http://officecdn/pr/7ffbc6bf");
  EXPECT_EQ(o.license_state, "LICENCIADO");
  EXPECT_EQ(o.license_type, "VOLUMEN_KMS");
  EXPECT_EQ(
      o.details,
      "LICENSE NAME: Office 19, Office19ProPlus2019VL_KMS_Client edition | "
      "LICENSE DESCRIPTION: Office 19, VOLUME_KMSCLIENT channel | "
      "LICENSE STATUS:  ---LICENSED--- | "
      "Last 5 characters of installed product key: 6MWKP | "
      "Clave parcial: *****-6MWKP");
  EXPECT_EQ(args(),
            "//nologo|C:\\Program Files (x86)\\Microsoft "
            "Office\\Office15\\OSPP.VBS|/dstatus|");
}

// ClickToRun values alone mark Office installed. AudienceData is preferred to UpdateChannel for
// the channel. A text Platform is kept untrimmed, and a DWORD Platform is dropped.
TEST_F(OfficeCollectorTest, ClickToRunValuesAsRead) {
  struct Case {
    const char* values;
    std::optional<std::string> edition, version, architecture, channel;
  };
  const Case cases[] = {
      {"\"ProductReleaseIds\"=\"O365ProPlusRetail\"\n"
       "\"AudienceData\"=\"Production::CC\"\n\"UpdateChannel\"=\"other\"",
       "Microsoft 365 Apps for Enterprise", std::nullopt, std::nullopt,
       "Production::CC"},
      {"\"ProductReleaseIds\"=\"VisioPro2021Retail\"\n\"Platform\"=\" x86 \"",
       "Microsoft Office (VisioPro2021Retail)", std::nullopt, " x86 ",
       std::nullopt},
      {"\"Platform\"=dword:00000001\n\"VersionToReport\"=\"16.0.1\"",
       std::nullopt, "16.0.1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    fresh_machine();
    click_to_run(c.values);
    const OfficeLicense o = collect();
    EXPECT_TRUE(o.installed) << c.values;
    EXPECT_EQ(o.edition, c.edition) << c.values;
    EXPECT_EQ(o.version, c.version) << c.values;
    EXPECT_EQ(o.architecture, c.architecture) << c.values;
    EXPECT_EQ(o.channel, c.channel) << c.values;
  }
}

// With no OSPP.VBS file, the state comes only from Microsoft 365 signs: a "Microsoft 365 Apps for
// Business" entry or the O365BusinessRetail id gives a licensed cloud subscription. Any other
// Office gives NO_DETECTADO and DESCONOCIDO.
TEST_F(OfficeCollectorTest, WithoutTheScript) {
  struct Case {
    std::vector<InstalledSoftware> software;
    const char* release_ids;
    const char* state;
    const char* type;
    std::optional<std::string> details;
  };
  const Case cases[] = {
      {{named("Microsoft 365 Apps for Business - es-es")},
       nullptr,
       "LICENCIADO",
       "SUBSCRIPCION_M365",
       "Suscripción de Microsoft 365 en la nube (vNext Licensing)"},
      {{},
       "O365BusinessRetail",
       "LICENCIADO",
       "SUBSCRIPCION_M365",
       "Suscripción de Microsoft 365 en la nube (vNext Licensing)"},
      {{}, "ProPlus2021Volume", "NO_DETECTADO", "DESCONOCIDO", std::nullopt},
      {{named("Microsoft Office Standard 2016")},
       nullptr,
       "NO_DETECTADO",
       "DESCONOCIDO",
       std::nullopt},
  };
  for (const Case& c : cases) {
    fresh_machine();
    cscript(kKmsOutput);  // present, but there is no script for it to run
    if (c.release_ids) {
      click_to_run(std::string("\"ProductReleaseIds\"=\"") + c.release_ids +
                   "\"");
    }
    const OfficeLicense o = collect(c.software);
    EXPECT_TRUE(o.installed);
    EXPECT_EQ(o.license_state, c.state);
    EXPECT_EQ(o.license_type, c.type);
    EXPECT_EQ(o.details, c.details);
    EXPECT_EQ(args(), "<not run>");
  }
}

// Once the script exists, a missing cscript.exe gives NO_DETECTADO even for a Microsoft 365 entry.
TEST_F(OfficeCollectorTest, ScriptWithoutCscript) {
  machine_->file(kOffice16, "");
  const OfficeLicense o = collect({named("Microsoft 365 Apps for Enterprise")});
  EXPECT_TRUE(o.installed);
  EXPECT_EQ(o.license_state, "NO_DETECTADO");
  EXPECT_EQ(o.license_type, "DESCONOCIDO");
  EXPECT_EQ(o.details, std::nullopt);
}

TEST_F(OfficeCollectorTest, FirstScriptLocationWins) {
  machine_->file(kOffice16, "");
  machine_->file(kOffice15x86, "");
  cscript("Input Error: There is no script engine for file extension.\r\n");
  const OfficeLicense o = collect({named("Microsoft Office Home 2016")});
  EXPECT_EQ(args(),
            "//nologo|C:\\Program Files\\Microsoft "
            "Office\\Office16\\OSPP.VBS|/dstatus|");
  // No marker in the output: licensed, corporate, no details.
  EXPECT_EQ(o.license_state, "LICENCIADO");
  EXPECT_EQ(o.license_type, "CORPORATIVO");
  EXPECT_EQ(o.details, std::nullopt);
}

}  // namespace
}  // namespace quilmor
