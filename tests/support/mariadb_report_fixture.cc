#include "support/mariadb_report_fixture.h"

#include <gtest/gtest.h>

#include "storage_db/db_pool.h"
#include "storage_db/persist_audit.h"
#include "support/capture_console.h"

namespace quilmor::testing {

AuditReport sample_report() {
  AuditReport r;
  r.agent_version = "1.0.0";
  r.timestamp_utc = "2025-03-14T09:26:53.589793238+00:00";
  r.system = {"PC-CONTABILIDAD-01",
              "4C4C4544-0042-3510-8051-B4C04F4E3732",
              "CORP",
              123456,
              "Dell Inc.",
              "OptiPlex 7090",
              "OptiPlex",
              "7XK2B53"};
  r.os = {"Windows 11 Pro",
          "23H2",
          "22631",
          3155,
          "64 bits",
          "2024-02-01T10:00:00+00:00",
          "2025-02-11",
          31,
          true};
  r.motherboard = {
      "Dell Inc.", "0C2PJ5", "/7XK2B53/CNFCW0019K00B2/", "2.18.0", "2023-11-14",
      "UEFI",      true,     TpmInfo{true, "2.0", true}};
  r.cpu = {"Intel(R) Core(TM) i7-11700 @ 2.50GHz",
           "GenuineIntel",
           "LGA1200",
           8,
           16,
           2496,
           true};
  r.memory.total_capacity_bytes = 17179869184;
  r.memory.free_bytes = 6442450944;
  r.memory.usage_percentage = 62.5f;
  r.memory.slots_total = 4;
  r.memory.slots_used = 2;
  r.memory.modules = {
      {"BANK 0", 8589934592, "Samsung", "M378A1K43EB2-CWE", "S-0001", "DDR4",
       3200},
      {"BANK 2", 8589934592, "Kingston", "KF432C16BB/8", "S-0002", "DDR4",
       2933},
  };
  r.storage.physical_drives = {
      {0, "Samsung SSD 980 PRO 1TB", "S5GXNF0R123456", "NVMe", 1000204886016,
       "Healthy", 3u, 41},
      {1, "ST2000DM008", "ZFL0ABCD", "SATA", 2000398934016, "Warning",
       std::nullopt, std::nullopt},
  };
  r.storage.logical_volumes = {
      {"C:", "Sistema", "NTFS", 999653142528, 412316860416, 41.25f, true},
      {"D:", "Datos", "NTFS", 2000396746752, 1800000000000, 89.98f, false},
  };
  r.gpu = {
      {"NVIDIA GeForce RTX 3060", "31.0.15.5176", "2024-03-05T00:00:00",
       12884901888},
      {"Intel(R) UHD Graphics 750", "30.0.101.1404", "2022-1-5", 1073741824}};
  r.network = {
      {"Intel(R) Ethernet Connection I219-LM",
       "B4:45:06:AA:BB:CC",
       {"192.168.1.10", "10.0.0.5"},
       1000,
       true},
      {"Wi-Fi 6 AX201", "70:A6:CC:11:22:33", {"172.16.0.9"}, 866, false}};
  r.hygiene = {21474836480, 3221225472,
               1073741824,  536870912,
               268435456,   6442450944,
               16106127361, 734003200,
               1234,        std::string("2025-03-14 09:20:00")};
  r.users = {
      {"Administrador", "Cuenta integrada", true, false, std::nullopt,
       std::nullopt, false, "C:\\Users\\Administrador", 0},
      {"jdoe", "John Doe", false, true, "2024-12-01T08:00:00+00:00", 103, true,
       "C:\\Users\\jdoe", 5368709120},
  };
  r.security = {"Windows Defender",
                true,
                true,
                true,
                true,
                15,
                true,
                100.0f,
                "XTS-AES 128",
                "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}",
                "123456-234567-345678-456789-567890-678901-789012-890123"};
  r.startup_apps = {
      {"OneDrive", "\"C:\\Program Files\\OneDrive.exe\" /background",
       "HKCU_Run"},
      {"SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe",
       "HKLM_64"}};
  r.clean_report =
      CleanReport{734003200, 1234,   700000000, 4096, 30000000,
                  3000000,   903104, 0,         2150, "AUTOMATICO"};
  r.installed_software = {
      {"7-Zip 23.01 (x64)", "23.01", "Igor Pavlov", "20240110", 5767168,
       "C:\\Program Files\\7-Zip\\", false, "NINGUNO", std::nullopt, "HKLM_64"},
      {"Herramienta sin datos", std::nullopt, std::nullopt, std::nullopt, 0,
       std::nullopt, false, "NINGUNO", std::nullopt, "HKCU"},
  };
  r.office_license = {true,
                      "Microsoft 365 Apps for business",
                      "16.0.17328.20162",
                      "x64",
                      "Current",
                      "LICENCIADO",
                      "SUSCRIPCION",
                      std::string("LICENSE STATUS:  ---LICENSED---")};
  return r;
}

AuditReport quiet_report() {
  AuditReport r = sample_report();
  r.hygiene = {};
  r.users.clear();
  r.installed_software.clear();
  r.security.antivirus_enabled = true;
  r.security.firewall_enabled = true;
  r.security.bitlocker_enabled = true;
  return r;
}

Status store(const TestDatabase& db, const AuditReport& report,
             std::string* console_out, std::string* console_err) {
  return store(db, report, Custody(db.custody_key()), console_out, console_err);
}

Status store(const TestDatabase& db, const AuditReport& report,
             const Custody& custody, std::string* console_out,
             std::string* console_err) {
  auto pool = open_db_pool(db.settings(), host_sockets());
  if (!pool) return pool.error();
  CaptureConsole console;
  Status stored = persist_audit(*pool.value(), report, custody, console);
  if (console_out != nullptr) *console_out = console.stdout_text;
  if (console_err != nullptr) *console_err = console.stderr_text;
  return stored;
}

std::string store_scan(const TestDatabase& db, const std::string& key,
                       const std::string& id, const Custody& custody,
                       std::string* warned) {
  AuditReport report = quiet_report();
  report.security.bitlocker_recovery_key = key;
  report.security.bitlocker_recovery_key_id = id;
  std::string printed;
  const Status stored = store(db, report, custody, &printed, warned);
  EXPECT_TRUE(stored.ok()) << stored.error().message;
  return printed;
}

}  // namespace quilmor::testing
