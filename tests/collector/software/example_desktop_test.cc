// The bundled sample desktop run by the agent with --json: what its
// Uninstall lists, Run keys, Click-to-Run configuration and stand-in tools
// add up to in the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "support/agent_process.h"
#include "support/example_machine.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

class ExampleDesktopTest : public ::testing::Test {
 protected:
  // SetUp runs again for every test, so each test drives its own agent run on a fresh copy of the
  // sample desktop.
  void SetUp() override {
    // The same temp dir serves as the working directory and as the home of the machine copy. It
    // goes out of scope when SetUp returns, and only the parsed report_ is kept.
    testing::TempDir cwd;
    testing::copy_example_machine(testing::kOfficeDesktop,
                                  cwd.path() / "machine");
    const auto run = testing::run_agent_process(
        {"--json", "--no-clean"},
        {{"QUILMOR_MACHINE", (cwd.path() / "machine").string()}}, cwd.str());
    // A fatal failure in SetUp makes gtest skip the test body, so no test reads an unset report_.
    ASSERT_EQ(run.status, 0) << run.err;
    // The sample run must leave stderr empty, not merely exit with status 0.
    EXPECT_EQ(run.err, "");
    // The JSON follows other console text and starts at a line holding only "{". Parsing begins at
    // that brace.
    const std::size_t brace = run.out.find("\n{\n");
    ASSERT_NE(brace, std::string::npos) << run.out;
    report_ = nlohmann::json::parse(run.out.substr(brace + 1));
  }

  nlohmann::json report_;
};

TEST_F(ExampleDesktopTest, SoftwareListIsSortedDeduplicatedAndClassified) {
  std::vector<std::string> rows;
  // Each row joins name, origin view and risk category. The expected list shows one entry per
  // product, sorted by name without regard to case, each already classified.
  for (const auto& p : report_["installed_software"]) {
    rows.push_back(p["name"].get<std::string>() + " | " +
                   p["registry_origin"].get<std::string>() + " | " +
                   p["risk_category"].get<std::string>());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "7-Zip 23.01 (x64) | HKLM_64 | NINGUNO",
                      "Adobe Acrobat Reader DC - Español | HKLM_32 | NINGUNO",
                      "AnyDesk | HKLM_32 | ACCESO_REMOTO_NO_AUTORIZADO",
                      "Google Chrome | HKLM_64 | NINGUNO",
                      "KMSpico | HKLM_32 | ACTIVADOR_PIRATA",
                      "Microsoft Office LTSC Profesional Plus 2021 - es-es | "
                      "HKLM_64 | NINGUNO",
                      "Microsoft OneDrive | HKCU | NINGUNO",
                      "Microsoft Visual C++ 2015-2022 Redistributable (x64) - "
                      "14.38.33130 | HKLM_64 | NINGUNO",
                      "Microsoft Visual C++ 2015-2022 Redistributable (x86) - "
                      "14.38.33130 | HKLM_32 | NINGUNO",
                      "PDF Converter Update | HKCU | UBICACION_ANOMALA",
                      "Realtek Audio Driver | HKLM_64 | NINGUNO",
                      "Zoom | HKCU | NINGUNO",
                      "µTorrent | HKCU | MINERIA_P2P",
                  }));
  // Index 4 is KMSpico in the sorted list above; adding a program to the sample that sorts earlier
  // moves it.
  const auto& kmspico = report_["installed_software"][4];
  EXPECT_EQ(kmspico["install_date"], "2024-03-02");
  // size_bytes is the EstimatedSize value, counted in KiB, multiplied by 1024.
  EXPECT_EQ(kmspico["size_bytes"], 0x2e4a * 1024);
}

TEST_F(ExampleDesktopTest, StartupAndOffice) {
  const auto& apps = report_["startup_apps"];
  // Machine Run values are listed before user ones, so apps[0] comes from HKLM and apps[4] from
  // HKCU.
  ASSERT_EQ(apps.size(), 6u);
  EXPECT_EQ(apps[0]["name"], "SecurityHealth");
  EXPECT_EQ(apps[0]["command"],
            "%windir%\\system32\\SecurityHealthSystray.exe");
  EXPECT_EQ(apps[4]["name"], "uTorrent");
  EXPECT_EQ(apps[4]["location"], "HKCU_Run");

  const auto& office = report_["office_license"];
  EXPECT_EQ(office["installed"], true);
  EXPECT_EQ(office["edition"],
            "Microsoft Office LTSC Profesional Plus 2021 - es-es");
  EXPECT_EQ(office["version"], "16.0.14332.20736");
  EXPECT_EQ(office["architecture"], "x64");
  EXPECT_EQ(office["channel"], "Production::LTSC2021");
  EXPECT_EQ(office["license_state"], "LICENCIADO");
  EXPECT_EQ(office["license_type"], "VOLUMEN_KMS");
  // Only the tail of details is fixed, so other text may come before the masked partial key.
  EXPECT_TRUE(office["details"].get<std::string>().ends_with(
      " | Clave parcial: *****-6F7TH"));
}

TEST_F(ExampleDesktopTest, SecurityPostureAndBitLocker) {
  const auto& s = report_["security"];
  EXPECT_EQ(s["antivirus_name"], "Windows Defender");
  EXPECT_EQ(s["antivirus_enabled"], true);
  EXPECT_EQ(s["signatures_up_to_date"], true);
  EXPECT_EQ(s["firewall_enabled"], true);
  EXPECT_EQ(s["uac_enabled"], true);
  EXPECT_EQ(s["screen_lock_timeout_minutes"], 10);
  // Spanish manage-bde output in code page 850: the accents are lost and
  // the ASCII fragments still read.
  EXPECT_EQ(s["bitlocker_enabled"], true);
  EXPECT_EQ(s["bitlocker_encryption_pct"], 100.0);
  EXPECT_EQ(s["bitlocker_method"], "XTS-AES 128");
  EXPECT_EQ(s["bitlocker_recovery_key_id"],
            "{3F2A7C1E-9B4D-4E8A-A6C2-5D1B0E9F7A34}");
  // The recovery password never reaches the report: the key field is null while the protector ID
  // is kept.
  EXPECT_EQ(s["bitlocker_recovery_key"], nullptr);
}

}  // namespace
}  // namespace quilmor
