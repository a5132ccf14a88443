/*
 * Tests the console summary that print_summary writes for an AuditReport. Each test prints into a
 * CaptureConsole and compares the stdout text, either exactly or between two line prefixes.
 * full_report starts from the sample report and sets fields whose formatting the summary decides:
 * rounding ties, untrimmed text, and a volume list that includes an empty volume. Each test or
 * parameter case changes only what it studies. The parameterized suites cover the model line's
 * fallback to board values, the encryption and custody lines, and the software, license and risk
 * lines. Every print also expects nothing on stderr.
 */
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
#include "support/sample_report.h"

namespace quilmor {
namespace {

using testing::kSampleRecoveryKey;

// Runs print_summary into a fresh capture console and returns what went to standard output. The
// stderr check is non-fatal, so the text still comes back and the caller's own checks still run
// when the error stream got something.
std::string print(const AuditReport& report) {
  testing::CaptureConsole console;
  print_summary(console, report);
  EXPECT_EQ(console.stderr_text, "");
  return console.stdout_text;
}

// Splits on line feeds with getline, which drops each line feed. The summary ends every line with
// one, so no empty trailing element appears, and empty text gives an empty vector.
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
  // A prefix test: rfind from position 0 can only match at the start, so it is true exactly when
  // the line begins with prefix, and an empty prefix matches every line. The inner lambda keeps a
  // reference to first or stop, both of which outlive the two searches.
  const auto starts = [](const std::string& prefix) {
    return [&prefix](const std::string& line) {
      return line.rfind(prefix, 0) == 0;
    };
  };
  const auto begin = std::find_if(all.begin(), all.end(), starts(first));
  // When first matches no line, both iterators are the end and the result is empty. When stop
  // matches nothing after it, the range runs to the last line. The search starts at begin itself.
  const auto end = std::find_if(begin, all.end(), starts(stop));
  return {begin, end};
}

// The sample report with the values whose printing the summary decides.
AuditReport full_report() {
  // Every test copies this report and changes only the fields it studies, so the other lines keep
  // the values seen in the full expected text.
  AuditReport r = testing::sample_report();
  // Trailing spaces as WMI sometimes leaves them: printed untrimmed.
  r.cpu.name += "  ";
  r.memory.usage_percentage = 47.25f;  // a tie: goes to 47.2
  r.memory.slots_used = 4;             // the count shown is the list length
  // 1.25 GB free is a tie; 0.05f is held as 0.0500000007...
  r.storage.logical_volumes[2].free_bytes = 1342177280ULL;
  // 1342177280 bytes is 1.25 × 2^30 exactly, which the full test expects as 1.2 GB. The percentage
  // stored just above 0.05 is expected as 0.1.
  r.storage.logical_volumes[2].free_percentage = 0.05f;
  return r;
}

// Pins the whole output character for character: line order, label padding, the processor name
// with its trailing spaces, the custody line showing an ID rather than a key, and the volume E
// line with 0.0 of 0.0 and nan%.
TEST(SummaryTest, FullReportPrintsEveryLineInOrder) {
  const std::string out = print(full_report());
  EXPECT_EQ(out,
            "[+] Resumen de Hardware Detectado:\n"
            "  - Equipo:       PC-CONTABILIDAD-07 "
            "(4C4C4544-0042-3510-8052-B4C04F384E32)\n"
            "  - Modelo:       Sistemas Norteña Estación T-90 [N/S: ]\n"
            "  - SO:           Windows 11 Pro (Build 22631.3447)\n"
            "  - Placa Base:   Sistemas Norteña 0K8J2W (BIOS 1.21.0)\n"
            "  - Seguridad:    Secure Boot: Activo, TPM 2.0, 0, 1.59: "
            "Habilitado, BitLocker C: Activado (100%, XTS-AES 128)\n"
            "  - Clave BitLocker: Custodiada "
            "[ID: {8D3C9F1A-2B4E-4C6D-9E8F-0A1B2C3D4E5F}]\n"
            "  - Procesador:   Procesador X7 @ 2.50GHz   "
            "(8 Cores, 16 Threads, 2496 MHz)\n"
            "  - Memoria RAM:  16.00 GB Total (47.2% en uso) en 2 módulo(s)\n"
            "    * [DIMM1]: 8.0 GB DDR4 @ 3200 MT/s "
            "(Serie: 3A1F00C2, Fab: Memorias Sur)\n"
            "    * [DIMM2]: 8.0 GB DDR4 @ 3200 MT/s "
            "(Serie: , Fab: Memorias Sur)\n"
            "  - Almacenamiento: 3 disco(s) físico(s)\n"
            "    * Disco 0: NVMe Rápido 512GB "
            "(476.9 GB, Bus: NVMe, Salud: Healthy)\n"
            "    * Disco 1: Disco USB (931.5 GB, Bus: USB, Salud: Unknown)\n"
            "    * Disco 2: Disco SATA (1863.0 GB, Bus: SATA, Salud: Warning)\n"
            "    * Unidad C: 120.2 GB libres de 476.1 GB (25.2% libre, NTFS)\n"
            "    * Unidad E: 0.0 GB libres de 0.0 GB (nan% libre, FAT32)\n"
            "    * Unidad F: 1.2 GB libres de 931.5 GB (0.1% libre, NTFS)\n"
            "  - Software:     2 aplicaciones instaladas\n"
            "  - Office:       Office Profesional Plus 2019 "
            "[Estado: LICENCIADA, Tipo: VOLUME_KMS]\n"
            "  - Seguridad SW: [!] 1 programa(s) clasificado(s) como riesgo / "
            "sospechoso\n");
}

// A report with nothing collected: every list empty, every optional null,
// BitLocker off, no Office. Shows which lines are always there.
TEST(SummaryTest, EmptyReportPrintsOnlyTheFixedLines) {
  // A value-initialized report. The fixed lines still print their labels and separators around
  // empty values, as in "(Build .0)", while the custody, license and risk lines and every module,
  // disk and volume line are left out.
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

// Clears the lists: the module and disk counts fall to 0 with the lists, while the memory total
// and usage, which come from other fields, keep their values.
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
                "  - Software:     2 aplicaciones instaladas"}));

  // Volumes without disks still follow the disk count directly.
  r = full_report();
  r.storage.physical_drives.clear();
  // The stop prefix confines the check to the storage section, so the lines after it do not affect
  // this comparison.
  EXPECT_EQ(lines_between(print(r), "  - Almacenamiento:", "  - Software:"),
            (std::vector<std::string>{
                "  - Almacenamiento: 0 disco(s) físico(s)",
                "    * Unidad C: 120.2 GB libres de 476.1 GB (25.2% libre, "
                "NTFS)",
                "    * Unidad E: 0.0 GB libres de 0.0 GB (nan% libre, FAT32)",
                "    * Unidad F: 1.2 GB libres de 931.5 GB (0.1% libre, "
                "NTFS)"}));
}

// The letter carries its own colon; a bare letter is given one, so that
// either way the line reads "Unidad C: ...".
TEST(SummaryTest, VolumeLetterHasOneColon) {
  AuditReport r = full_report();
  // Keeps only the first volume, C in the sample, so its sizes and file system stay and only the
  // letter changes.
  r.storage.logical_volumes.resize(1);
  r.storage.logical_volumes[0].letter = "D";
  // The three disk lines are still in the section, so back() is the single volume line.
  EXPECT_EQ(
      lines_between(print(r), "  - Almacenamiento:", "  - Software:").back(),
      "    * Unidad D: 120.2 GB libres de 476.1 GB (25.2% libre, NTFS)");
}

// One case of the model line. A null optional leaves that system field absent, while an empty
// string is a present value that prints as nothing.
struct ModelCase {
  const char* name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<std::string> serial;
  const char* expected;
};

// Lets gtest show a failing case by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const ModelCase& c) {
  return os << c.name;
}

class SummaryModelLine : public ::testing::TestWithParam<ModelCase> {};

// Sets all three system fields from the case. The rest of full_report fixes the board values that
// stand in for absent ones.
TEST_P(SummaryModelLine, TakesEachSystemValueOrElseTheBoards) {
  const ModelCase& c = GetParam();
  AuditReport r = full_report();
  r.system.manufacturer = c.manufacturer;
  r.system.model = c.model;
  r.system.serial_number = c.serial;
  EXPECT_EQ(lines_between(print(r), "  - Modelo:", "  - SO:"),
            std::vector<std::string>{c.expected});
}

// The cases separate null from empty. All null takes the board's manufacturer, model and serial.
// All empty prints blanks. The mixed case falls back to the board only for the null manufacturer.
INSTANTIATE_TEST_SUITE_P(
    Summary, SummaryModelLine,
    ::testing::Values(
        ModelCase{"AllFromSystem", "LENOVO", "20XW00GQUS", "PF3ABC12",
                  "  - Modelo:       LENOVO 20XW00GQUS [N/S: PF3ABC12]"},
        ModelCase{"AllNullFallBackToBoard", std::nullopt, std::nullopt,
                  std::nullopt,
                  "  - Modelo:       Sistemas Norteña 0K8J2W "
                  "[N/S: /ABC1234/CN0012300AB/]"},
        ModelCase{"EmptyTextsArePresent", "", "", "",
                  "  - Modelo:         [N/S: ]"},
        ModelCase{"EachValueOnItsOwn", std::nullopt, "OptiPlex 7090", "",
                  "  - Modelo:       Sistemas Norteña OptiPlex 7090 [N/S: ]"}),
    [](const ::testing::TestParamInfo<ModelCase>& case_info) {
      // Names each case by its name field, which gtest needs unique and made of letters, digits
      // and underscores.
      return std::string(case_info.param.name);
    });

// Drive-encryption inputs set on top of full_report. pct is printed rounded to a whole number, and
// key is recovery key text that must never reach the output.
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
  // Captures the console directly rather than through print, because the whole of stdout is also
  // searched after the section compare.
  testing::CaptureConsole console;
  print_summary(console, r);
  EXPECT_EQ(
      lines_between(console.stdout_text, "  - Seguridad:", "  - Procesador:"),
      c.expected);
  // Neither the recovery key nor this fragment may appear anywhere in stdout. This holds in every
  // case, including a stale key with encryption off.
  EXPECT_EQ(console.stdout_text.find(kSampleRecoveryKey), std::string::npos);
  EXPECT_EQ(console.stdout_text.find("123456-"), std::string::npos);
  EXPECT_EQ(console.stderr_text, "");
}

// The part of the security line fixed by full_report, so each case compares only what follows
// "BitLocker C: ".
const std::string kSecurityHead =
    "  - Seguridad:    Secure Boot: Activo, TPM 2.0, 0, 1.59: Habilitado, "
    "BitLocker C: ";

// The custody line appears only when encryption is on: with a key it reads "Custodiada" with an
// ID, and without a key it shows the pending notice. 99.6 prints as 100, 36.5 as 36 and 37.5 as
// 38. The method text prints as held, even NONE.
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
                      kSampleRecoveryKey,
                      {kSecurityHead + "Desactivado (0%, NONE)"}},
        BitLockerCase{"OnWithKey",
                      true,
                      100.0f,
                      "XTS-AES 256",
                      kSampleRecoveryKey,
                      {kSecurityHead + "Activado (100%, XTS-AES 256)",
                       "  - Clave BitLocker: Custodiada [ID: "
                       "{8D3C9F1A-2B4E-4C6D-9E8F-0A1B2C3D4E5F}]"}},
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
                      kSampleRecoveryKey,
                      {kSecurityHead + "Activado (36%, AES 128)",
                       "  - Clave BitLocker: Custodiada [ID: "
                       "{8D3C9F1A-2B4E-4C6D-9E8F-0A1B2C3D4E5F}]"}},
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

// One state of the software tail: whether the office suite is installed, its edition, and the
// programs to build.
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
  // License status and type keep full_report's values, so every license line ends with
  // kOfficeTail.
  r.office_license.installed = c.office_installed;
  r.office_license.edition = c.edition;
  // The sample's programs are dropped, so the count and the risk line depend only on suspicious.
  // Each flag becomes one program named app.
  r.installed_software.clear();
  for (const bool flag : c.suspicious) {
    InstalledSoftware s;
    s.name = "app";
    s.is_suspicious = flag;
    r.installed_software.push_back(s);
  }
  // No summary line starts with this stop prefix, so the range runs from the software line to the
  // end of the output.
  EXPECT_EQ(lines_between(print(r), "  - Software:", "\x01"), c.expected);
}

const std::string kOfficeTail = " [Estado: LICENCIADA, Tipo: VOLUME_KMS]";

// The license line needs installed set, whatever the edition holds. A null edition prints a
// default product name, and an empty one prints nothing before the tail. The risk line counts only
// flagged programs (three of six), appears without the license line, and is absent when no program
// is flagged.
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
