/*
 * Tests to_json_pretty and to_json_compact on AuditReport. The checks cover member order at every
 * level, null for absent optionals, empty arrays for empty lists, the BitLocker recovery key
 * always null, and both encodings carrying one document. Documents are parsed with
 * nlohmann::ordered_json so member order survives and can be compared as lists of keys. Most
 * checks run once per encoding through parsed_encodings, and the pretty form is also pinned byte
 * for byte to a golden file.
 */
#include "report/report_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/audit_report.h"
#include "support/sample_report.h"

namespace quilmor {
namespace {

using ordered_json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;
using testing::kSampleRecoveryKey;
using testing::sample_report;

// Lists member names in document order, which ordered_json keeps as the parser met them.
Keys keys_of(const ordered_json& object) {
  Keys keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Both encodings, parsed with the member order kept.
std::vector<ordered_json> parsed_encodings(const AuditReport& report) {
  // Pretty first, then compact; callers loop over both so every check runs on each encoding.
  return {ordered_json::parse(to_json_pretty(report)),
          ordered_json::parse(to_json_compact(report))};
}

// Pairs a JSON pointer with the member names expected there, in order.
struct KeyOrderCase {
  const char* pointer;  // an object, or a list whose elements are objects
  Keys keys;
};

TEST(ReportJsonKeyOrder, EveryRecordAtEveryLevel) {
  // The empty pointer names the root; every nested record and every list element type has its own
  // row.
  const KeyOrderCase cases[] = {
      {"",
       {"agent_version", "timestamp_utc", "system", "os", "motherboard", "cpu",
        "memory", "storage", "gpu", "network", "hygiene", "users", "security",
        "startup_apps", "clean_report", "installed_software",
        "office_license"}},
      {"/system",
       {"hostname", "uuid", "domain_workgroup", "uptime_seconds",
        "manufacturer", "model", "system_family", "serial_number"}},
      {"/os",
       {"name", "version_display", "build", "ubr", "architecture",
        "install_date", "last_patch_date", "days_since_last_patch",
        "win11_compatible"}},
      {"/motherboard",
       {"manufacturer", "product", "serial_number", "bios_version", "bios_date",
        "boot_mode", "secure_boot_enabled", "tpm"}},
      {"/motherboard/tpm", {"present", "spec_version", "enabled"}},
      {"/cpu",
       {"name", "manufacturer", "socket", "cores_physical", "threads_logical",
        "base_clock_mhz", "win11_compatible"}},
      {"/memory",
       {"total_capacity_bytes", "free_bytes", "usage_percentage", "slots_total",
        "slots_used", "modules"}},
      {"/memory/modules",
       {"bank_label", "capacity_bytes", "manufacturer", "part_number",
        "serial_number", "memory_type", "speed_mts"}},
      {"/storage", {"physical_drives", "logical_volumes"}},
      {"/storage/physical_drives",
       {"index", "model", "serial_number", "bus_type", "size_bytes",
        "smart_health", "wear_percentage", "temperature_celsius"}},
      {"/storage/logical_volumes",
       {"letter", "label", "filesystem", "total_bytes", "free_bytes",
        "free_percentage", "bitlocker_encrypted"}},
      {"/gpu", {"name", "driver_version", "driver_date", "vram_bytes"}},
      {"/network",
       {"description", "mac_address", "ip_addresses", "speed_mbps",
        "dhcp_enabled"}},
      {"/hygiene",
       {"windows_old_bytes", "softwaredistribution_bytes", "temp_system_bytes",
        "memory_dump_bytes", "recycle_bin_bytes", "hiberfil_bytes",
        "total_reclaimable_bytes", "ultimo_limpiado_bytes",
        "ultimo_limpiado_archivos", "fecha_ultima_limpieza"}},
      {"/users",
       {"username", "full_name", "is_admin", "enabled", "last_logon",
        "days_inactive", "password_expires", "profile_path",
        "profile_size_bytes"}},
      {"/security",
       {"antivirus_name", "antivirus_enabled", "signatures_up_to_date",
        "firewall_enabled", "uac_enabled", "screen_lock_timeout_minutes",
        "bitlocker_enabled", "bitlocker_encryption_pct", "bitlocker_method",
        "bitlocker_recovery_key_id", "bitlocker_recovery_key"}},
      {"/startup_apps", {"name", "command", "location"}},
      {"/clean_report",
       {"bytes_liberados", "archivos_eliminados", "tmp_bytes", "chk_bytes",
        "log_bytes", "swdist_bytes", "dumps_bytes", "papelera_bytes",
        "duracion_ms", "modo_ejecucion"}},
      {"/installed_software",
       {"name", "version", "publisher", "install_date", "size_bytes",
        "install_location", "is_suspicious", "risk_category",
        "suspicion_reason", "registry_origin"}},
      {"/office_license",
       {"installed", "edition", "version", "architecture", "channel",
        "license_state", "license_type", "details"}},
  };
  // The sample report has at least one element in every list, so each list
  // case checks real elements.
  for (const ordered_json& doc : parsed_encodings(sample_report())) {
    for (const KeyOrderCase& c : cases) {
      // at with a json_pointer throws when the path is missing, which fails the test rather than
      // skipping the row.
      const ordered_json& node = doc.at(ordered_json::json_pointer(c.pointer));
      if (node.is_array()) {
        // ASSERT ends the whole test if a list is empty, naming the pointer.
        ASSERT_FALSE(node.empty()) << c.pointer;
        for (const ordered_json& element : node) {
          EXPECT_EQ(keys_of(element), c.keys) << c.pointer;
        }
      } else {
        // A non-list row must point at an object, or the key comparison would mean nothing.
        ASSERT_TRUE(node.is_object()) << c.pointer;
        EXPECT_EQ(keys_of(node), c.keys) << c.pointer;
      }
    }
  }
}

// change is applied to a default AuditReport before encoding. expected is JSON text parsed before
// comparison, so its spacing and line breaks do not matter.
struct ValueCase {
  const char* name;
  std::function<void(AuditReport&)> change;
  const char* pointer;
  const char* expected;  // JSON text of the expected value
};

// Absent optionals are null, present ones keep their value even when it is
// empty or zero; the two are never merged.
TEST(ReportJsonValues, AbsentIsNullAndPresentKeepsItsValue) {
  // A default report leaves optional members absent, plain strings empty and numbers zero, and
  // resize(1) adds one default element whose members can be read. The rows pair an absent value
  // with a present empty, zero or negative one at the same place. For example, wear 0 and
  // temperature -12 must print as numbers, not null.
  const ValueCase cases[] = {
      {"absent text", [](AuditReport&) {}, "/system/manufacturer", "null"},
      {"empty text", [](AuditReport& r) { r.system.manufacturer = ""; },
       "/system/manufacturer", R"("")"},
      {"absent day count", [](AuditReport&) {}, "/os/days_since_last_patch",
       "null"},
      {"negative day count",
       [](AuditReport& r) { r.os.days_since_last_patch = -3; },
       "/os/days_since_last_patch", "-3"},
      {"absent cleanup date", [](AuditReport&) {},
       "/hygiene/fecha_ultima_limpieza", "null"},
      {"absent wear and temperature",
       [](AuditReport& r) { r.storage.physical_drives.resize(1); },
       "/storage/physical_drives/0",
       R"({"index":0,"model":"","serial_number":"","bus_type":"",
           "size_bytes":0,"smart_health":"","wear_percentage":null,
           "temperature_celsius":null})"},
      {"zero wear and negative temperature",
       [](AuditReport& r) {
         r.storage.physical_drives.resize(1);
         r.storage.physical_drives[0].wear_percentage = 0;
         r.storage.physical_drives[0].temperature_celsius = -12;
       },
       "/storage/physical_drives/0",
       R"({"index":0,"model":"","serial_number":"","bus_type":"",
           "size_bytes":0,"smart_health":"","wear_percentage":0,
           "temperature_celsius":-12})"},
      {"user with unknown logon", [](AuditReport& r) { r.users.resize(1); },
       "/users/0/last_logon", "null"},
      {"user inactive for zero days",
       [](AuditReport& r) {
         r.users.resize(1);
         r.users[0].days_inactive = 0;
       },
       "/users/0/days_inactive", "0"},
      {"software with empty version and no reason",
       [](AuditReport& r) {
         r.installed_software.resize(1);
         r.installed_software[0].version = "";
       },
       "/installed_software/0",
       R"({"name":"","version":"","publisher":null,"install_date":null,
           "size_bytes":0,"install_location":null,"is_suspicious":false,
           "risk_category":"","suspicion_reason":null,"registry_origin":""})"},
      {"office not found", [](AuditReport&) {}, "/office_license",
       R"({"installed":false,"edition":null,"version":null,
           "architecture":null,"channel":null,"license_state":"",
           "license_type":"","details":null})"},
      {"infinite percentage",
       [](AuditReport& r) {
         // Non-finite floats inside the report become null, as they do in the writer.
         r.memory.usage_percentage = std::numeric_limits<float>::infinity();
       },
       "/memory/usage_percentage", "null"},
      {"NaN percentage",
       [](AuditReport& r) {
         r.security.bitlocker_encryption_pct =
             std::numeric_limits<float>::quiet_NaN();
       },
       "/security/bitlocker_encryption_pct", "null"},
  };
  for (const ValueCase& c : cases) {
    // Each row starts from a fresh default report, so changes from earlier rows do not carry over.
    AuditReport report;
    c.change(report);
    for (const ordered_json& doc : parsed_encodings(report)) {
      EXPECT_EQ(doc.at(ordered_json::json_pointer(c.pointer)),
                ordered_json::parse(c.expected))
          << c.name;
    }
  }
}

TEST(ReportJsonValues, EmptyListsAreEmptyArrays) {
  AuditReport report;
  report.network.resize(1);  // an adapter without addresses
  // These are all the lists in a default report. The network entry exists only because of the
  // adapter added above.
  const char* const lists[] = {"/memory/modules",
                               "/storage/physical_drives",
                               "/storage/logical_volumes",
                               "/gpu",
                               "/users",
                               "/startup_apps",
                               "/installed_software",
                               "/network/0/ip_addresses"};
  for (const ordered_json& doc : parsed_encodings(report)) {
    for (const char* pointer : lists) {
      const ordered_json& node = doc.at(ordered_json::json_pointer(pointer));
      EXPECT_TRUE(node.is_array() && node.empty()) << pointer;
    }
  }
  // In the indented form an empty list stays on its key's line.
  const std::string pretty = to_json_pretty(report);
  // Top-level members sit two spaces in. Each of these lists is followed by a comma and a line
  // break because more members come after it.
  for (const char* key : {"gpu", "users", "startup_apps"}) {
    EXPECT_NE(pretty.find("\n  \"" + std::string(key) + "\": [],\n"),
              std::string::npos)
        << key;
  }
  // ip_addresses sits six spaces in: two each for the root object, the network array and the
  // adapter object.
  EXPECT_NE(pretty.find("\n      \"ip_addresses\": [],\n"), std::string::npos);
}

// A default report has no clean_report, encoded as null, with the two last-cleanup counters at
// zero and no cleanup date.
TEST(ReportJsonValues, CleanReportIsNullOrATenMemberObject) {
  AuditReport report;
  for (const ordered_json& doc : parsed_encodings(report)) {
    EXPECT_TRUE(doc.at("clean_report").is_null());
    EXPECT_EQ(doc.at("hygiene").at("ultimo_limpiado_bytes"), 0);
    EXPECT_EQ(doc.at("hygiene").at("ultimo_limpiado_archivos"), 0);
    EXPECT_TRUE(doc.at("hygiene").at("fecha_ultima_limpieza").is_null());
  }

  // Each field gets a distinct value, so a field written under the wrong key would show. The
  // encoded keys are Spanish: for example, bytes_freed becomes bytes_liberados, recycle_bin_bytes
  // becomes papelera_bytes and run_mode becomes modo_ejecucion.
  report.clean_report = CleanReport{.bytes_freed = 21,
                                    .files_deleted = 7,
                                    .tmp_bytes = 1,
                                    .chk_bytes = 2,
                                    .log_bytes = 3,
                                    .swdist_bytes = 4,
                                    .dumps_bytes = 5,
                                    .recycle_bin_bytes = 6,
                                    .duration_ms = 15,
                                    .run_mode = "AUTOMATICO"};
  const auto expected = ordered_json::parse(R"({
      "bytes_liberados": 21, "archivos_eliminados": 7, "tmp_bytes": 1,
      "chk_bytes": 2, "log_bytes": 3, "swdist_bytes": 4, "dumps_bytes": 5,
      "papelera_bytes": 6, "duracion_ms": 15,
      "modo_ejecucion": "AUTOMATICO"})");
  for (const ordered_json& doc : parsed_encodings(report)) {
    const ordered_json& clean = doc.at("clean_report");
    EXPECT_EQ(clean, expected);
    // keys_of pins the member order as its own check, apart from the value comparison.
    EXPECT_EQ(keys_of(clean), keys_of(expected));
  }
}

// The sample report carries a recovery key, yet neither encoding may contain it. The key field
// must be null while the key's identifier is kept.
TEST(ReportJsonSecrets, RecoveryKeyIsAlwaysNull) {
  const AuditReport report = sample_report();
  ASSERT_EQ(report.security.bitlocker_recovery_key, kSampleRecoveryKey);
  for (const std::string& text :
       {to_json_pretty(report), to_json_compact(report)}) {
    EXPECT_EQ(text.find(kSampleRecoveryKey), std::string::npos);
    EXPECT_EQ(text.find("123456-234567"), std::string::npos);
    const auto doc = ordered_json::parse(text);
    EXPECT_TRUE(doc.at("security").at("bitlocker_recovery_key").is_null());
    EXPECT_EQ(doc.at("security").at("bitlocker_recovery_key_id"),
              "{8D3C9F1A-2B4E-4C6D-9E8F-0A1B2C3D4E5F}");
  }
}

// Both encodings parse to the same ordered document. Each begins with { and ends with }, so
// neither has leading white space or a final line feed.
TEST(ReportJsonEncodings, CompactAndPrettyCarryTheSameDocument) {
  const AuditReport report = sample_report();
  const std::string pretty = to_json_pretty(report);
  const std::string compact = to_json_compact(report);
  EXPECT_EQ(ordered_json::parse(pretty), ordered_json::parse(compact));
  EXPECT_EQ(compact.front(), '{');
  EXPECT_EQ(compact.back(), '}');
  EXPECT_EQ(pretty.front(), '{');
  EXPECT_EQ(pretty.back(), '}');
}

TEST(ReportJsonEncodings, CompactHasNoWhiteSpaceOutsideStrings) {
  // The fixture has spaces inside many strings, so a compact writer that
  // drops white space from values would fail the round trip above.
  const std::string compact = to_json_compact(sample_report());
  // Tracks whether the scan is inside a string. escaped marks the character after a backslash, so
  // an escaped quote does not end the string.
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else {
      // Outside strings, none of the four JSON white-space characters may appear.
      EXPECT_TRUE(c != ' ' && c != '\t' && c != '\n' && c != '\r')
          << "white space at offset " << i;
    }
  }
}

// Reads the file as raw bytes so line endings compare as stored. A missing file gives an empty
// string after a reported failure.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The indented document is a stored format (the cache files); this pins it
// byte for byte, including the absence of a trailing line feed.
TEST(ReportJsonGolden, PrettyDocumentMatchesGoldenFile) {
  const std::string golden =
      read_file(std::string(QUILMOR_SOURCE_DIR) +
                "/tests/report/golden/report_pretty.json");
  // An empty read stops the test here instead of comparing the document against nothing.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(to_json_pretty(sample_report()), golden);
}

}  // namespace
}  // namespace quilmor
