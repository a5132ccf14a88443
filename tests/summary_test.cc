#include "summary.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/audit_report.h"
#include "support/capture_console.h"

namespace quilmor {
namespace {

constexpr const char* kRecoveryKey =
    "123456-234567-345678-456789-567890-678901-789012-890123";
constexpr const char* kProtectorId = "{9A1C5E2B-3F4D-4E6A-8B7C-0D1E2F3A4B5C}";

std::string print(const AuditReport& report) {
  testing::CaptureConsole console;
  print_summary(console, report);
  EXPECT_EQ(console.stderr_text, "");
  return console.stdout_text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines from the first one starting with `first` up to, but not
// including, the first later one starting with `stop`.
std::vector<std::string> lines_between(const std::string& text,
                                       const std::string& first,
                                       const std::string& stop) {
  const std::vector<std::string> all = lines_of(text);
  const auto starts = [](const std::string& prefix) {
    return [&prefix](const std::string& line) {
      return line.rfind(prefix, 0) == 0;
    };
  };
  const auto begin = std::find_if(all.begin(), all.end(), starts(first));
  const auto end = std::find_if(begin, all.end(), starts(stop));
  return {begin, end};
}

AuditReport full_report() {
  AuditReport r;
  r.system.hostname = "PC-CONTA-07";
  r.system.uuid = "4C4C4544-0042-3510-8052-B7C04F4B4E32";
  r.system.manufacturer = "Dell Inc.";
  r.system.model = "OptiPlex 7090";
  r.system.serial_number = "B5RK4N3";
  r.os.name = "Microsoft Windows 11 Pro";
  r.os.build = "22631";
  r.os.ubr = 3296;
  r.motherboard.manufacturer = "Dell Inc. (board)";
  r.motherboard.product = "0K0C9T";
  r.motherboard.serial_number = "/B5RK4N3/CNCMK0019R00QI/";
  r.motherboard.bios_version = "1.22.0";
  r.motherboard.secure_boot_enabled = true;
  r.motherboard.tpm = {true, "2.0", true};
  r.security.bitlocker_enabled = true;
  r.security.bitlocker_encryption_pct = 36.5f;  // a tie: goes to 36
  r.security.bitlocker_method = "XTS-AES 128";
  r.security.bitlocker_recovery_key_id = kProtectorId;
  r.security.bitlocker_recovery_key = kRecoveryKey;
  // Trailing spaces as WMI sometimes leaves them: printed untrimmed.
  r.cpu.name = "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz  ";
  r.cpu.cores_physical = 8;
  r.cpu.threads_logical = 16;
  r.cpu.base_clock_mhz = 2904;
  r.memory.total_capacity_bytes = 17179869184ULL;
  r.memory.usage_percentage = 47.25f;  // a tie: goes to 47.2
  r.memory.slots_total = 4;
  r.memory.slots_used = 4;  // the count shown is the list length
  r.memory.modules = {
      {"DIMM1", 8589934592ULL, "Samsung", "M378A1K43EB2-CWE", "3A1B2C3D",
       "DDR4", 3200},
      {"DIMM2", 8589934592ULL, "SK Hynix", "HMA81GU6DJR8N-XN", "", "DDR4",
       3200},
  };
  r.storage.physical_drives = {
      {0, "Samsung SSD 980 500GB", "S64DNX0R123456", "NVMe", 500107862016ULL,
       "Healthy", 3, 41},
      {1, "WDC WD10EZEX-08WN4A0", "WD-WCC6Y7KX1234", "SATA", 1000204886016ULL,
       "Warning", std::nullopt, std::nullopt},
  };
  r.storage.logical_volumes = {
      // 42.05f is held as 42.0499992..., so it gives 42.0.
      {"C:", "Windows", "NTFS", 510770802688ULL, 214748364800ULL, 42.05f, true},
      // 1.25 GB free is a tie; 0.05f is held as 0.0500000007...
      {"D:", "", "exFAT", 1099511627776ULL, 1342177280ULL, 0.05f, false},
  };
  InstalledSoftware clean;
  clean.name = "7-Zip 23.01 (x64)";
  clean.risk_category = "NINGUNO";
  InstalledSoftware activator;
  activator.name = "KMSpico";
  activator.is_suspicious = true;
  activator.risk_category = "ACTIVADOR_PIRATA";
  InstalledSoftware remote;
  remote.name = "AnyDesk";
  remote.is_suspicious = true;
  remote.risk_category = "ACCESO_REMOTO";
  r.installed_software = {clean, activator, remote};
  r.office_license.installed = true;
  r.office_license.edition = "Microsoft Office LTSC Professional Plus 2021";
  r.office_license.license_state = "LICENCIADO";
  r.office_license.license_type = "VOLUMEN_KMS";
  return r;
}

TEST(SummaryTest, FullReportPrintsEveryLineInOrder) {
  const std::string out = print(full_report());
  EXPECT_EQ(out,
            "[+] Resumen de Hardware Detectado:\n"
            "  - Equipo:       PC-CONTA-07 "
            "(4C4C4544-0042-3510-8052-B7C04F4B4E32)\n"
            "  - Modelo:       Dell Inc. OptiPlex 7090 [N/S: B5RK4N3]\n"
            "  - SO:           Microsoft Windows 11 Pro (Build 22631.3296)\n"
            "  - Placa Base:   Dell Inc. (board) 0K0C9T (BIOS 1.22.0)\n"
            "  - Seguridad:    Secure Boot: Activo, TPM 2.0: Habilitado, "
            "BitLocker C: Activado (36%, XTS-AES 128)\n"
            "  - Clave BitLocker: Custodiada "
            "[ID: {9A1C5E2B-3F4D-4E6A-8B7C-0D1E2F3A4B5C}]\n"
            "  - Procesador:   Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz   "
            "(8 Cores, 16 Threads, 2904 MHz)\n"
            "  - Memoria RAM:  16.00 GB Total (47.2% en uso) en 2 módulo(s)\n"
            "    * [DIMM1]: 8.0 GB DDR4 @ 3200 MT/s "
            "(Serie: 3A1B2C3D, Fab: Samsung)\n"
            "    * [DIMM2]: 8.0 GB DDR4 @ 3200 MT/s (Serie: , Fab: SK Hynix)\n"
            "  - Almacenamiento: 2 disco(s) físico(s)\n"
            "    * Disco 0: Samsung SSD 980 500GB "
            "(465.8 GB, Bus: NVMe, Salud: Healthy)\n"
            "    * Disco 1: WDC WD10EZEX-08WN4A0 "
            "(931.5 GB, Bus: SATA, Salud: Warning)\n"
            "    * Unidad C:: 200.0 GB libres de 475.7 GB (42.0% libre, NTFS)\n"
            "    * Unidad D:: 1.2 GB libres de 1024.0 GB (0.1% libre, exFAT)\n"
            "  - Software:     3 aplicaciones instaladas\n"
            "  - Office:       Microsoft Office LTSC Professional Plus 2021 "
            "[Estado: LICENCIADO, Tipo: VOLUMEN_KMS]\n"
            "  - Seguridad SW: [!] 2 programa(s) clasificado(s) como riesgo / "
            "sospechoso\n");
}

// A report with nothing collected: every list empty, every optional null,
// BitLocker off, no Office. Shows which lines are always there.
TEST(SummaryTest, EmptyReportPrintsOnlyTheFixedLines) {
  EXPECT_EQ(print(AuditReport{}),
            "[+] Resumen de Hardware Detectado:\n"
            "  - Equipo:        ()\n"
            "  - Modelo:         [N/S: ]\n"
            "  - SO:            (Build .0)\n"
            "  - Placa Base:     (BIOS )\n"
            "  - Seguridad:    Secure Boot: Inactivo, TPM : Deshabilitado, "
            "BitLocker C: Desactivado (0%, )\n"
            "  - Procesador:    (0 Cores, 0 Threads, 0 MHz)\n"
            "  - Memoria RAM:  0.00 GB Total (0.0% en uso) en 0 módulo(s)\n"
            "  - Almacenamiento: 0 disco(s) físico(s)\n"
            "  - Software:     0 aplicaciones instaladas\n");
}

TEST(SummaryTest, EmptyListsDropTheirLinesButKeepTheCounts) {
  AuditReport r = full_report();
  r.memory.modules.clear();
  r.storage.physical_drives.clear();
  r.storage.logical_volumes.clear();
  const std::string out = print(r);
  EXPECT_EQ(lines_between(out, "  - Memoria RAM:", "  - Office:"),
            (std::vector<std::string>{
                "  - Memoria RAM:  16.00 GB Total (47.2% en uso) en 0 "
                "módulo(s)",
                "  - Almacenamiento: 0 disco(s) físico(s)",
                "  - Software:     3 aplicaciones instaladas"}));

  // Volumes without disks still follow the disk count directly.
  r = full_report();
  r.storage.physical_drives.clear();
  EXPECT_EQ(lines_between(print(r), "  - Almacenamiento:", "  - Software:"),
            (std::vector<std::string>{
                "  - Almacenamiento: 0 disco(s) físico(s)",
                "    * Unidad C:: 200.0 GB libres de 475.7 GB (42.0% libre, "
                "NTFS)",
                "    * Unidad D:: 1.2 GB libres de 1024.0 GB (0.1% libre, "
                "exFAT)"}));
}

struct ModelCase {
  const char* name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<std::string> serial;
  const char* expected;
};

std::ostream& operator<<(std::ostream& os, const ModelCase& c) {
  return os << c.name;
}

class SummaryModelLine : public ::testing::TestWithParam<ModelCase> {};

TEST_P(SummaryModelLine, TakesEachSystemValueOrElseTheBoards) {
  const ModelCase& c = GetParam();
  AuditReport r = full_report();
  r.system.manufacturer = c.manufacturer;
  r.system.model = c.model;
  r.system.serial_number = c.serial;
  EXPECT_EQ(lines_between(print(r), "  - Modelo:", "  - SO:"),
            std::vector<std::string>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(
    Summary, SummaryModelLine,
    ::testing::Values(
        ModelCase{"AllFromSystem", "LENOVO", "20XW00GQUS", "PF3ABC12",
                  "  - Modelo:       LENOVO 20XW00GQUS [N/S: PF3ABC12]"},
        ModelCase{"AllNullFallBackToBoard", std::nullopt, std::nullopt,
                  std::nullopt,
                  "  - Modelo:       Dell Inc. (board) 0K0C9T "
                  "[N/S: /B5RK4N3/CNCMK0019R00QI/]"},
        ModelCase{"EmptyTextsArePresent", "", "", "",
                  "  - Modelo:         [N/S: ]"},
        ModelCase{"EachValueOnItsOwn", std::nullopt, "OptiPlex 7090", "",
                  "  - Modelo:       Dell Inc. (board) OptiPlex 7090 [N/S: ]"}),
    [](const ::testing::TestParamInfo<ModelCase>& case_info) {
      return std::string(case_info.param.name);
    });

struct BitLockerCase {
  const char* name;
  bool enabled;
  float pct;
  const char* method;
  const char* key;
  std::vector<std::string> expected;  // the security line and a key line
};

std::ostream& operator<<(std::ostream& os, const BitLockerCase& c) {
  return os << c.name;
}

class SummaryBitLocker : public ::testing::TestWithParam<BitLockerCase> {};

TEST_P(SummaryBitLocker, ShowsStateAndCustodyButNeverTheKey) {
  const BitLockerCase& c = GetParam();
  AuditReport r = full_report();
  r.security.bitlocker_enabled = c.enabled;
  r.security.bitlocker_encryption_pct = c.pct;
  r.security.bitlocker_method = c.method;
  r.security.bitlocker_recovery_key = c.key;
  testing::CaptureConsole console;
  print_summary(console, r);
  EXPECT_EQ(
      lines_between(console.stdout_text, "  - Seguridad:", "  - Procesador:"),
      c.expected);
  EXPECT_EQ(console.stdout_text.find(kRecoveryKey), std::string::npos);
  EXPECT_EQ(console.stdout_text.find("123456-"), std::string::npos);
  EXPECT_EQ(console.stderr_text, "");
}

const std::string kSecurityHead =
    "  - Seguridad:    Secure Boot: Activo, TPM 2.0: Habilitado, BitLocker C: ";

INSTANTIATE_TEST_SUITE_P(
    Summary, SummaryBitLocker,
    ::testing::Values(
        BitLockerCase{
            "Off", false, 0.0f, "", "", {kSecurityHead + "Desactivado (0%, )"}},
        // A key left over with BitLocker off still gives no key line.
        BitLockerCase{"OffWithStaleKey",
                      false,
                      0.0f,
                      "NONE",
                      kRecoveryKey,
                      {kSecurityHead + "Desactivado (0%, NONE)"}},
        BitLockerCase{"OnWithKey",
                      true,
                      100.0f,
                      "XTS-AES 256",
                      kRecoveryKey,
                      {kSecurityHead + "Activado (100%, XTS-AES 256)",
                       "  - Clave BitLocker: Custodiada [ID: "
                       "{9A1C5E2B-3F4D-4E6A-8B7C-0D1E2F3A4B5C}]"}},
        BitLockerCase{"OnWithoutKey",
                      true,
                      99.6f,
                      "XTS-AES 128",
                      "",
                      {kSecurityHead + "Activado (100%, XTS-AES 128)",
                       "  - Clave BitLocker: [!] Pendiente (Se preservará "
                       "clave previa de BD si existía)"}},
        // Exact ties go to the even digit.
        BitLockerCase{"TieDown",
                      true,
                      36.5f,
                      "AES 128",
                      kRecoveryKey,
                      {kSecurityHead + "Activado (36%, AES 128)",
                       "  - Clave BitLocker: Custodiada [ID: "
                       "{9A1C5E2B-3F4D-4E6A-8B7C-0D1E2F3A4B5C}]"}},
        BitLockerCase{"TieUp",
                      true,
                      37.5f,
                      "AES 128",
                      "",
                      {kSecurityHead + "Activado (38%, AES 128)",
                       "  - Clave BitLocker: [!] Pendiente (Se preservará "
                       "clave previa de BD si existía)"}}),
    [](const ::testing::TestParamInfo<BitLockerCase>& case_info) {
      return std::string(case_info.param.name);
    });

struct TailCase {
  const char* name;
  bool office_installed;
  std::optional<std::string> edition;
  std::vector<bool> suspicious;       // one program per element
  std::vector<std::string> expected;  // from the software line to the end
};

std::ostream& operator<<(std::ostream& os, const TailCase& c) {
  return os << c.name;
}

class SummaryTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(SummaryTail, OfficeAndRiskLinesOnlyWhenThereIsSomethingToShow) {
  const TailCase& c = GetParam();
  AuditReport r = full_report();
  r.office_license.installed = c.office_installed;
  r.office_license.edition = c.edition;
  r.installed_software.clear();
  for (const bool flag : c.suspicious) {
    InstalledSoftware s;
    s.name = "app";
    s.is_suspicious = flag;
    r.installed_software.push_back(s);
  }
  EXPECT_EQ(lines_between(print(r), "  - Software:", "\x01"), c.expected);
}

const std::string kOfficeTail = " [Estado: LICENCIADO, Tipo: VOLUMEN_KMS]";

INSTANTIATE_TEST_SUITE_P(
    Summary, SummaryTail,
    ::testing::Values(
        // An edition left over while Office is absent is not shown.
        TailCase{"OfficeAbsent",
                 false,
                 "Microsoft Office Standard 2019",
                 {false, false},
                 {"  - Software:     2 aplicaciones instaladas"}},
        TailCase{"NullEditionNamesTheProduct",
                 true,
                 std::nullopt,
                 {},
                 {"  - Software:     0 aplicaciones instaladas",
                  "  - Office:       Microsoft Office" + kOfficeTail}},
        TailCase{"EmptyEditionIsPrintedAsHeld",
                 true,
                 "",
                 {false},
                 {"  - Software:     1 aplicaciones instaladas",
                  "  - Office:       " + kOfficeTail}},
        TailCase{"OnlySuspiciousOnesCount",
                 true,
                 "Microsoft 365 Apps",
                 {false, true, false, false, true, true},
                 {"  - Software:     6 aplicaciones instaladas",
                  "  - Office:       Microsoft 365 Apps" + kOfficeTail,
                  "  - Seguridad SW: [!] 3 programa(s) clasificado(s) como "
                  "riesgo / sospechoso"}},
        TailCase{"RiskLineWithoutOffice",
                 false,
                 std::nullopt,
                 {true},
                 {"  - Software:     1 aplicaciones instaladas",
                  "  - Seguridad SW: [!] 1 programa(s) clasificado(s) como "
                  "riesgo / sospechoso"}}),
    [](const ::testing::TestParamInfo<TailCase>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
}  // namespace quilmor
