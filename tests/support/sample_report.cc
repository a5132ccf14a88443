/*
 * Builds one fixed audit report with every section filled, mixing ordinary values with edge cases:
 * absent optionals next to empty strings, a not-a-number percentage, a negative temperature, the
 * largest 64-bit count, non-ASCII text, quotes, tabs and control characters. Several figures agree
 * with one another across sections, as traced below.
 */
#include "support/sample_report.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace quilmor::testing {

AuditReport sample_report() {
  AuditReport r;
  r.agent_version = "1.0.0";
  // The timestamp carries fractional seconds and an explicit zero offset.
  r.timestamp_utc = "2024-05-14T09:30:15.123456+00:00";

  // The uptime of 93,784 s is one day, 2 h, 3 min and 4 s (86,400 + 7,200 + 180 + 4).
  // system_family is absent, while serial_number is present but empty.
  r.system = {.hostname = "PC-CONTABILIDAD-07",
              .uuid = "4C4C4544-0042-3510-8052-B4C04F384E32",
              .domain_workgroup = "CORP.LOCAL",
              .uptime_seconds = 93784,
              .manufacturer = "Sistemas Norteña",
              .model = "Estación T-90",
              .system_family = std::nullopt,
              .serial_number = ""};

  // days_since_last_patch, 34, is the number of days from last_patch_date to the report's own
  // date. ubr is numeric while build is text.
  r.os = {.name = "Windows 11 Pro",
          .version_display = "23H2",
          .build = "22631",
          .ubr = 3447,
          .architecture = "64 bits",
          .install_date = "2023-11-02T14:05:00+00:00",
          .last_patch_date = "2024-04-10",
          .days_since_last_patch = 34,
          .win11_compatible = true};

  r.motherboard = {
      .manufacturer = "Sistemas Norteña",
      .product = "0K8J2W",
      .serial_number = "/ABC1234/CN0012300AB/",
      .bios_version = "1.21.0",
      .bios_date = "2023-08-15",
      .boot_mode = "UEFI",
      .secure_boot_enabled = true,
      .tpm = {.present = true, .spec_version = "2.0, 0, 1.59", .enabled = true},
  };

  // Logical threads are twice the physical cores.
  r.cpu = {.name = "Procesador X7 @ 2.50GHz",
           .manufacturer = "GenuineIntel",
           .socket = "LGA1200",
           .cores_physical = 8,
           .threads_logical = 16,
           .base_clock_mhz = 2496,
           .win11_compatible = true};

  // 16 GiB total with 10 GiB free leaves 6/16 used, which is the 37.5 percent given. The two 8 GiB
  // modules add up to the total and fill 2 of 4 slots; the second has an empty serial.
  r.memory = {.total_capacity_bytes = 17179869184u,
              .free_bytes = 10737418240u,
              .usage_percentage = 37.5f,
              .slots_total = 4,
              .slots_used = 2,
              .modules = {{.bank_label = "DIMM1",
                           .capacity_bytes = 8589934592u,
                           .manufacturer = "Memorias Sur",
                           .part_number = "M378A1K43",
                           .serial_number = "3A1F00C2",
                           .memory_type = "DDR4",
                           .speed_mts = 3200},
                          {.bank_label = "DIMM2",
                           .capacity_bytes = 8589934592u,
                           .manufacturer = "Memorias Sur",
                           .part_number = "M378A1K43",
                           .serial_number = "",
                           .memory_type = "DDR4",
                           .speed_mts = 3200}}};

  // Three drives: a full reading, one with wear absent and a temperature below zero, and one with
  // zero wear and temperature absent.
  r.storage.physical_drives = {
      {.index = 0,
       .model = "NVMe Rápido 512GB",
       .serial_number = "0025_38B1",
       .bus_type = "NVMe",
       .size_bytes = 512110190592u,
       .smart_health = "Healthy",
       .wear_percentage = 3,
       .temperature_celsius = 41},
      {.index = 1,
       .model = "Disco USB",
       .serial_number = "",
       .bus_type = "USB",
       .size_bytes = 1000204886016u,
       .smart_health = "Unknown",
       .wear_percentage = std::nullopt,
       .temperature_celsius = -5},
      {.index = 2,
       .model = "Disco SATA",
       .serial_number = "WD-123",
       .bus_type = "SATA",
       .size_bytes = 2000398934016u,
       .smart_health = "Warning",
       .wear_percentage = 0,
       .temperature_celsius = std::nullopt},
  };
  // The C: and F: percentages are written as literals, not computed from the byte counts; F:'s has
  // six decimals.
  r.storage.logical_volumes = {
      {.letter = "C:",
       .label = "Sistema",
       .filesystem = "NTFS",
       .total_bytes = 511247974400u,
       .free_bytes = 129082187776u,
       .free_percentage = 25.25f,
       .bitlocker_encrypted = true},
      // A volume reporting no capacity: its percentage is not finite.
      {.letter = "E:",
       .label = "",
       .filesystem = "FAT32",
       .total_bytes = 0,
       .free_bytes = 0,
       .free_percentage = std::numeric_limits<float>::quiet_NaN(),
       .bitlocker_encrypted = false},
      {.letter = "F:",
       .label = "Datos",
       .filesystem = "NTFS",
       .total_bytes = 1000202039296u,
       .free_bytes = 123456789012u,
       .free_percentage = 12.345678f,
       .bitlocker_encrypted = false},
  };

  r.gpu = {{.name = "Gráficos Integrados 750",
            .driver_version = "31.0.101.4255",
            .driver_date = "2023-03-07",
            .vram_bytes = 1073741824u}};

  // The first adapter mixes IPv4 and IPv6 addresses. The second has no address and a speed of 0.
  r.network = {
      {.description = "Adaptador Ethernet",
       .mac_address = "00:1A:2B:3C:4D:5E",
       .ip_addresses = {"192.168.10.25", "fe80::1c2d:3e4f:5a6b:7c8d"},
       .speed_mbps = 1000,
       .dhcp_enabled = true},
      {.description = "Adaptador virtual",
       .mac_address = "02:00:4C:4F:4F:50",
       .ip_addresses = {},
       .speed_mbps = 0,
       .dhcp_enabled = false},
  };

  // total_reclaimable_bytes is the largest 64-bit value, not the sum of the fields above.
  // last_cleanup_bytes and last_cleanup_files equal clean_report's bytes_freed and files_deleted.
  r.hygiene = {
      .windows_old_bytes = 5368709120u,
      .softwaredistribution_bytes = 1048576000u,
      .temp_system_bytes = 209715200u,
      .memory_dump_bytes = 0,
      .recycle_bin_bytes = 734003200u,
      .hiberfil_bytes = 6871947674u,
      .total_reclaimable_bytes = std::numeric_limits<std::uint64_t>::max(),
      .last_cleanup_bytes = 53428800u,
      .last_cleanup_files = 1234,
      .last_cleanup_date = "2024-05-14 09:29:58"};

  // The second user has a non-ASCII name, no last logon or inactivity count, and a zero profile
  // size. Doubled backslashes leave single ones in the paths.
  r.users = {
      {.username = "Administrador",
       .full_name = "",
       .is_admin = true,
       .enabled = true,
       .last_logon = "2024-05-14T08:00:00+00:00",
       .days_inactive = 0,
       .password_expires = false,
       .profile_path = "C:\\Users\\Administrador",
       .profile_size_bytes = 2147483648u},
      {.username = "jmuñoz",
       .full_name = "José Muñoz",
       .is_admin = false,
       .enabled = true,
       .last_logon = std::nullopt,
       .days_inactive = std::nullopt,
       .password_expires = true,
       .profile_path = "C:\\Users\\jmuñoz",
       .profile_size_bytes = 0},
  };

  // The antivirus name holds embedded double quotes and a multi-byte check mark. The recovery key
  // comes from kSampleRecoveryKey.
  r.security = {
      .antivirus_name = "Defensor \"Total\" ✓",
      .antivirus_enabled = true,
      .signatures_up_to_date = false,
      .firewall_enabled = true,
      .uac_enabled = false,
      .screen_lock_timeout_minutes = 15,
      .bitlocker_enabled = true,
      .bitlocker_encryption_pct = 100.0f,
      .bitlocker_method = "XTS-AES 128",
      .bitlocker_recovery_key_id = "{8D3C9F1A-2B4E-4C6D-9E8F-0A1B2C3D4E5F}",
      .bitlocker_recovery_key = kSampleRecoveryKey,
  };

  // The first command has quotes and a tab. The second entry has a \x01 in its name, and CR LF and
  // ESC in its command.
  r.startup_apps = {
      {.name = "Bandeja",
       .command = "\"C:\\Program Files\\Bandeja\\tray.exe\" /min\t--silent",
       .location = "HKCU_Run"},
      {.name = "Raro\x01",
       .command = "cmd.exe /c echo a\r\nb\x1b",
       .location = "HKLM_64"},
  };

  // The category sizes sum to bytes_freed: 40,000,000 + 4,096 + 2,000,000 + 8,000,000 + 3,000,000
  // + 424,704 = 53,428,800.
  r.clean_report = CleanReport{.bytes_freed = 53428800u,
                               .files_deleted = 1234,
                               .tmp_bytes = 40000000u,
                               .chk_bytes = 4096,
                               .log_bytes = 2000000u,
                               .swdist_bytes = 8000000u,
                               .dumps_bytes = 3000000u,
                               .recycle_bin_bytes = 424704u,
                               .duration_ms = 1875,
                               .run_mode = "MANUAL_CLI"};

  // The first entry fills every field and has an accented publisher. The second leaves version,
  // publisher and install date absent and is marked suspicious with a reason. Install dates here
  // are plain digits, unlike the dashed dates elsewhere.
  r.installed_software = {
      {.name = "Suite Ofimática 2.1",
       .version = "2.1.0",
       .publisher = "Éditeur Libre",
       .install_date = "20240102",
       .size_bytes = 367001600u,
       .install_location = "C:\\Program Files\\Suite",
       .is_suspicious = false,
       .risk_category = "NINGUNO",
       .suspicion_reason = std::nullopt,
       .registry_origin = "HKLM_64"},
      {.name = "Activador Express",
       .version = std::nullopt,
       .publisher = std::nullopt,
       .install_date = std::nullopt,
       .size_bytes = 0,
       .install_location = "C:\\Users\\jmuñoz\\AppData\\Local\\Temp\\act",
       .is_suspicious = true,
       .risk_category = "ACTIVADOR_PIRATA",
       .suspicion_reason = "nombre coincide con un activador",
       .registry_origin = "HKCU"},
  };

  // channel is absent. details keeps a doubled space and a trailing CR LF.
  r.office_license = {.installed = true,
                      .edition = "Office Profesional Plus 2019",
                      .version = "16.0",
                      .architecture = "x64",
                      .channel = std::nullopt,
                      .license_state = "LICENCIADA",
                      .license_type = "VOLUME_KMS",
                      .details = "LICENSE STATUS:  ---LICENSED---\r\n"};
  return r;
}

}  // namespace quilmor::testing
