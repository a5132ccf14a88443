/*
 * Tests collect_startup_apps against a MachineFixture holding Run keys, flattening each result to
 * "location name = command" for whole-list comparison. The expected lists show machine values
 * before user values and each key in the order its values were written. Empty commands and entries
 * repeated across keys are not filtered, and each registry value kind is turned into command text.
 */
#include "collector/startup/startup.h"

#include <gtest/gtest.h>

#include "support/machine_fixture.h"

namespace quilmor {
namespace {

constexpr const char* kRun =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kHklm = "HKEY_LOCAL_MACHINE";
constexpr const char* kHkcu = "HKEY_CURRENT_USER";

std::vector<std::string> rows(const std::vector<StartupApp>& apps) {
  std::vector<std::string> out;
  for (const StartupApp& a : apps) {
    out.push_back(a.location + " " + a.name + " = " + a.command);
  }
  return out;
}

TEST(StartupApps, MachineThenUserInIndexOrderUnfiltered) {
  testing::MachineFixture machine;
  // SecurityHealth appears under both keys and both copies are kept; the empty command stays in
  // the list too.
  machine.registry(
      std::string(kHkcu) + kRun,
      "\"OneDrive\"=\"\\\"C:\\\\Users\\\\ana\\\\OneDrive.exe\\\" "
      "/background\"\n"
      "\"SecurityHealth\"=\"C:\\\\Windows\\\\SecurityHealthSystray.exe\"\n"
      "\"Empty\"=\"\"");
  // A DWORD prints in decimal and binary data as a bracketed byte list. The hex(b) QWORD is read
  // little-endian, with 1 in its fifth byte, giving 4294967296. The default value @ yields an
  // empty name.
  machine.registry(
      std::string(kHklm) + kRun,
      "\"SecurityHealth\"=\"C:\\\\Windows\\\\SecurityHealthSystray.exe\"\n"
      "@=\"C:\\\\default.exe\"\n"
      // %ProgramFiles%\App\app.exe as REG_EXPAND_SZ, not expanded.
      "\"App\"=hex(2):25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,"
      "69,00,6c,00,65,00,73,00,25,00,5c,00,41,00,70,00,70,00,5c,00,61,00,70,"
      "00,70,00,2e,00,65,00,78,00,65,00,00,00\n"
      "\"Flag\"=dword:00000001\n"
      "\"Blob\"=hex:01,00,ff\n"
      "\"Big\"=hex(b):00,00,00,00,01,00,00,00\n"
      "\"ShortNumber\"=hex(4):01,00");
  // Neither RunOnce nor the 32-bit view is read.
  machine.registry(std::string(kHklm) + kRun + "Once", "\"Once\"=\"once.exe\"");
  machine.registry(std::string(kHklm) +
                       "\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\"
                       "CurrentVersion\\Run",
                   "\"Wow\"=\"wow.exe\"");
  // A number whose length does not fit its kind stays, with no command.
  EXPECT_EQ(
      rows(collect_startup_apps(machine.platform())),
      (std::vector<std::string>{
          "HKLM_Run SecurityHealth = C:\\Windows\\SecurityHealthSystray.exe",
          "HKLM_Run  = C:\\default.exe",
          "HKLM_Run App = %ProgramFiles%\\App\\app.exe",
          "HKLM_Run Flag = 1",
          "HKLM_Run Blob = [1, 0, 255]",
          "HKLM_Run Big = 4294967296",
          "HKLM_Run ShortNumber = ",
          "HKCU_Run OneDrive = \"C:\\Users\\ana\\OneDrive.exe\" /background",
          "HKCU_Run SecurityHealth = C:\\Windows\\SecurityHealthSystray.exe",
          "HKCU_Run Empty = ",
      }));
}

TEST(StartupApps, MissingKeysContributeNothing) {
  testing::MachineFixture empty;
  // A machine with no Run key gives an empty list, and a single user key contributes only its own
  // value.
  EXPECT_TRUE(collect_startup_apps(empty.platform()).empty());
  testing::MachineFixture user_only;
  user_only.registry(std::string(kHkcu) + kRun, "\"A\"=\"a.exe\"");
  EXPECT_EQ(rows(collect_startup_apps(user_only.platform())),
            (std::vector<std::string>{"HKCU_Run A = a.exe"}));
}

}  // namespace
}  // namespace quilmor
