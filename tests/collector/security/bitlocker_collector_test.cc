#include "collector/security/bitlocker.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/capture_console.h"
#include "support/machine_fixture.h"

namespace quilmor {
namespace {

constexpr const char* kPassword =
    "402127-319231-605473-126544-694419-581350-245487-111540";
constexpr const char* kAddedPassword =
    "710622-043593-285516-372010-507628-139172-666006-210705";
constexpr const char* kId = "{3F2A7C1E-9B4D-4E8A-A6C2-5D1B0E9F7A34}";
constexpr const char* kAddedId = "{C0FFEE00-1234-4321-ABCD-0123456789AB}";

constexpr const char* kStatusScript =
    "try { (Get-BitLockerVolume -MountPoint C: -ErrorAction Stop)"
    ".ProtectionStatus } catch { 0 }";
constexpr const char* kKeyScript =
    "$p = (Get-BitLockerVolume -MountPoint C: -ErrorAction "
    "SilentlyContinue).KeyProtector | Where-Object { $_.KeyProtectorType -eq "
    "'RecoveryPassword' } | Select-Object -First 1; if ($p) { Write-Output "
    "\"$($p.KeyProtectorId)|$($p.RecoveryPassword)\" }";

// Every tool call is appended to calls.log as "name|arg|arg|...|", one line
// per call, so the order and the exact arguments can be checked.
constexpr const char* kLogCall =
    "log=\"$(dirname \"$0\")/../calls.log\"\n"
    "printf '%s|' \"$(basename \"$0\")\" \"$@\" >>\"$log\"; echo >>\"$log\"\n";

std::string english_status(const std::string& protection) {
  return "printf 'Volume C: [Windows]\\r\\n"
         "    Conversion Status:    Used Space Only Encrypted\\r\\n"
         "    Percentage Encrypted: 100.0%%\\r\\n"
         "    Encryption Method:    XTS-AES 128\\r\\n"
         "    Protection Status:    Protection " +
         protection + "\\r\\n'\n";
}

// A printf command printing one numerical-password protector.
std::string listing_command(const char* id, const char* password) {
  return std::string("printf '    Numerical Password:\\r\\n      ID: ") + id +
         "\\r\\n      Password:\\r\\n        " + password + "\\r\\n'";
}

std::string listing(const char* id, const char* password) {
  return listing_command(id, password) + "\n";
}

class BitLockerCollectorTest : public ::testing::Test {
 protected:
  void boot_status(unsigned value) {
    machine_->registry(
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\"
        "BitLockerStatus",
        "\"BootStatus\"=dword:0000000" + std::to_string(value));
  }
  // A bin/ tool that logs its call, then runs `body`.
  void tool(const std::string& name, const std::string& body) {
    machine_->tool_script(name, kLogCall + body);
  }
  // manage-bde answering each of its three calls with its own body.
  void manage_bde(const std::string& status, const std::string& protectors,
                  const std::string& add = "exit 1\n") {
    tool("manage-bde.exe",
         "case \"$1 $2\" in\n"
         "  '-status C:') " +
             status +
             " ;;\n"
             "  '-protectors -get') " +
             protectors +
             " ;;\n"
             "  '-protectors -add') " +
             add + " ;;\nesac\n");
  }

  // The collector with the console captured.
  SecurityInfo collect() {
    Platform& sim = machine_->platform();
    Platform platform{sim.env,       sim.fs,       console_,     sim.clock,
                      sim.elevation, sim.counters, sim.registry, sim.wmi,
                      sim.processes, sim.volumes,  sim.sockets};
    SecurityInfo security;
    collect_bitlocker(platform, security);
    return security;
  }
  std::filesystem::path log_path() const {
    return machine_->dir().path() / "calls.log";
  }
  std::string calls() {
    return std::filesystem::exists(log_path())
               ? machine_->dir().read("calls.log")
               : "";
  }
  void expect_no_password_on_console() {
    for (const char* secret : {kPassword, kAddedPassword}) {
      EXPECT_EQ(console_.stdout_text.find(secret), std::string::npos);
      EXPECT_EQ(console_.stderr_text.find(secret), std::string::npos);
    }
  }
  void fresh_machine() {
    machine_ = std::make_unique<testing::MachineFixture>();
    console_ = {};
  }

  std::unique_ptr<testing::MachineFixture> machine_ =
      std::make_unique<testing::MachineFixture>();
  testing::CaptureConsole console_;
};

TEST_F(BitLockerCollectorTest, NothingReadableIsOffWithoutAMessage) {
  const SecurityInfo s = collect();
  EXPECT_FALSE(s.bitlocker_enabled);
  EXPECT_EQ(s.bitlocker_encryption_pct, 0.0f);
  EXPECT_EQ(s.bitlocker_method, "Ninguno");
  EXPECT_EQ(s.bitlocker_recovery_key_id, "");
  EXPECT_EQ(s.bitlocker_recovery_key, "");
  EXPECT_EQ(console_.stdout_text, "");
  EXPECT_EQ(console_.stderr_text, "");
}

TEST_F(BitLockerCollectorTest, ProtectedVolumeWithPasswordIsCaptured) {
  manage_bde(english_status("On"), listing(kId, kPassword));
  const SecurityInfo s = collect();
  EXPECT_TRUE(s.bitlocker_enabled);
  EXPECT_EQ(s.bitlocker_encryption_pct, 100.0f);
  EXPECT_EQ(s.bitlocker_method, "XTS-AES 128");
  EXPECT_EQ(s.bitlocker_recovery_key_id, kId);
  EXPECT_EQ(s.bitlocker_recovery_key, kPassword);
  EXPECT_EQ(console_.stdout_text,
            std::string("[✓] BitLocker C: Activo y Clave de Recuperación "
                        "custodiada (ID: ") +
                kId + ").\n");
  EXPECT_EQ(console_.stderr_text, "");
  // The first try found the password: nothing else was started.
  EXPECT_EQ(calls(),
            "manage-bde.exe|-status|C:|\n"
            "manage-bde.exe|-protectors|-get|C:|-type|recoverypassword|\n");
  expect_no_password_on_console();
}

TEST_F(BitLockerCollectorTest, EveryStepInOrderWithItsArguments) {
  // Every tool fails: S2, then S3, then K1 to K3; nothing is active, so no
  // protector is added.
  tool("manage-bde.exe", "exit 1\n");
  tool("powershell", "exit 1\n");
  const SecurityInfo s = collect();
  EXPECT_FALSE(s.bitlocker_enabled);
  EXPECT_EQ(calls(), std::string("manage-bde.exe|-status|C:|\n"
                                 "powershell|-NoProfile|-Command|") +
                         kStatusScript +
                         "|\n"
                         "manage-bde.exe|-protectors|-get|C:|-type|"
                         "recoverypassword|\n"
                         "manage-bde.exe|-protectors|-get|C:|\n"
                         "powershell|-NoProfile|-Command|" +
                         kKeyScript + "|\n");
  EXPECT_EQ(std::string_view(kKeyScript).size(), 243u);
  EXPECT_EQ(console_.stdout_text, "");
}

TEST_F(BitLockerCollectorTest, PowerShellFallbacksForStatusAndKey) {
  tool("manage-bde.exe", "exit 5\n");
  tool("powershell",
       std::string("case \"$3\" in\n"
                   "  *ProtectionStatus*) echo On ;;\n"
                   "  *KeyProtectorType*) echo ' ") +
           kId +
           " | 402127 -319231-605473-126544-694419-581350-245487-111540' "
           ";;\nesac\n");
  const SecurityInfo s = collect();
  EXPECT_TRUE(s.bitlocker_enabled);
  EXPECT_EQ(s.bitlocker_encryption_pct, 100.0f);
  EXPECT_EQ(s.bitlocker_method, "XTS-AES");
  EXPECT_EQ(s.bitlocker_recovery_key_id, kId);
  EXPECT_EQ(s.bitlocker_recovery_key, kPassword);
  expect_no_password_on_console();
}

TEST_F(BitLockerCollectorTest, StatusFallbackRunsOnlyWhenManageBdeFails) {
  struct Case {
    const char* name;
    std::string manage_bde;
    std::string powershell;
    bool fallback_ran;
    bool enabled;
    const char* method;
  };
  const Case cases[] = {
      {"manage-bde answers", english_status("Off"), "echo On\n", false, false,
       "XTS-AES 128"},
      {"non-zero exit, fallback says 1", "exit 2\n", "echo 1\n", true, true,
       "XTS-AES"},
      {"fallback says on", "exit 2\n", "echo ' on '\n", true, true, "XTS-AES"},
      {"fallback says True", "exit 2\n", "echo True\n", true, false, "Ninguno"},
      {"fallback exits non-zero", "exit 2\n", "echo On; exit 1\n", true, false,
       "Ninguno"},
  };
  for (const Case& c : cases) {
    fresh_machine();
    // Neither tool answers the key tries.
    tool("manage-bde.exe", "[ \"$1\" = -status ] || exit 1\n" + c.manage_bde);
    tool("powershell",
         "case \"$3\" in *ProtectionStatus*) ;; *) exit 1 ;; esac\n" +
             c.powershell);
    const SecurityInfo s = collect();
    EXPECT_EQ(calls().find("powershell|-NoProfile|-Command|try {") !=
                  std::string::npos,
              c.fallback_ran)
        << c.name;
    EXPECT_EQ(s.bitlocker_enabled, c.enabled) << c.name;
    EXPECT_EQ(s.bitlocker_method, c.method) << c.name;
  }
}

TEST_F(BitLockerCollectorTest, SuspendedProtectionWithPasswordEndsEnabled) {
  boot_status(1);
  manage_bde(
      "printf 'Estado de protecci\\303\\263n: Protecci\\303\\263n "
      "desactivada\\r\\n'\n",
      listing(kId, kPassword));
  const SecurityInfo s = collect();
  EXPECT_TRUE(s.bitlocker_enabled);
  EXPECT_EQ(s.bitlocker_method, "Ninguno");
  EXPECT_EQ(s.bitlocker_encryption_pct, 0.0f);
  EXPECT_EQ(s.bitlocker_recovery_key_id, kId);
  EXPECT_NE(console_.stdout_text.find(kId), std::string::npos);
}

TEST_F(BitLockerCollectorTest, AddedProtectorIsCapturedAndListedNextTime) {
  // The listing shows only the TPM until a password is added; the add call
  // records the new protector beside the tool, as BitLocker keeps it on the
  // volume, so the next listing prints it.
  const std::string state = "\"$(dirname \"$0\")/../protector\"";
  manage_bde(
      english_status("On"),
      "echo 'TPM:'; echo '  ID: {8E1C5D0A-2B7F-4A39-9C64-0F3E2D1B7A58}'\n"
      "    [ -f " +
          state + " ] && cat " + state + "\n",
      listing(kAddedId, kAddedPassword) +
          listing_command(kAddedId, kAddedPassword) + " >" + state + "\n");
  const SecurityInfo first = collect();
  EXPECT_TRUE(first.bitlocker_enabled);
  EXPECT_EQ(first.bitlocker_recovery_key_id, kAddedId);
  EXPECT_EQ(first.bitlocker_recovery_key, kAddedPassword);
  EXPECT_EQ(console_.stdout_text,
            std::string("[!] BitLocker está activo en C: pero no poseía "
                        "protector de clave de recuperación numérico.\n"
                        "[*] Agregando automáticamente protector "
                        "RecoveryPassword en C: para asegurar la custodia...\n"
                        "[✓] Protector RecoveryPassword agregado y capturado "
                        "exitosamente.\n"
                        "[✓] BitLocker C: Activo y Clave de Recuperación "
                        "custodiada (ID: ") +
                kAddedId + ").\n");
  EXPECT_NE(calls().find("manage-bde.exe|-protectors|-add|C:|"
                         "-RecoveryPassword|\n"),
            std::string::npos);
  expect_no_password_on_console();

  // The next run reads the added password and adds nothing.
  console_ = {};
  std::filesystem::remove(log_path());
  const SecurityInfo second = collect();
  EXPECT_EQ(second.bitlocker_recovery_key, kAddedPassword);
  EXPECT_EQ(second.bitlocker_recovery_key_id, kAddedId);
  EXPECT_EQ(calls().find("-add"), std::string::npos);
  EXPECT_EQ(console_.stdout_text,
            std::string("[✓] BitLocker C: Activo y Clave de Recuperación "
                        "custodiada (ID: ") +
                kAddedId + ").\n");
}

TEST_F(BitLockerCollectorTest, FailedAdditionLeavesEnabledWithoutKey) {
  manage_bde(english_status("On"), "echo 'No key protectors found.'\n",
             "echo 'ERROR: access denied'; exit 1\n");
  const SecurityInfo s = collect();
  EXPECT_TRUE(s.bitlocker_enabled);
  EXPECT_EQ(s.bitlocker_recovery_key_id, "");
  EXPECT_EQ(s.bitlocker_recovery_key, "");
  EXPECT_EQ(console_.stdout_text,
            "[!] BitLocker está activo en C: pero no poseía protector de "
            "clave de recuperación numérico.\n"
            "[*] Agregando automáticamente protector RecoveryPassword en C: "
            "para asegurar la custodia...\n");
  EXPECT_EQ(console_.stderr_text,
            "[!] BitLocker C: Activo pero la clave de recuperación no pudo ser "
            "leída en este pase.\n");
}

TEST_F(BitLockerCollectorTest, EncryptedDataWhileInactiveTriesTheAddition) {
  // A percentage above zero and no protection word: the addition is tried;
  // when it fails nothing turned the volume active, so no final line.
  manage_bde("echo 'Percentage Encrypted: 45.5%'\n", "exit 0\n");
  const SecurityInfo s = collect();
  EXPECT_FALSE(s.bitlocker_enabled);
  EXPECT_EQ(s.bitlocker_encryption_pct, 45.5f);
  EXPECT_NE(calls().find("|-add|"), std::string::npos);
  EXPECT_NE(console_.stdout_text.find("[*] Agregando"), std::string::npos);
  EXPECT_EQ(console_.stdout_text.find("[✓]"), std::string::npos);
  EXPECT_EQ(console_.stderr_text, "");
}

}  // namespace
}  // namespace quilmor
