#include "collector/collect_report.h"

#include "report/time_format.h"

namespace quilmor {
namespace {

// PLACEHOLDER: the sections as the collectors leave them on a machine with
// no sources at all. The collectors replace this one by one.
AuditReport report_without_sources() {
  AuditReport report;
  report.system.hostname = "UNKNOWN";
  report.system.uuid = "UNKNOWN-UUID";
  report.system.domain_workgroup = "WORKGROUP";

  report.os.name = "Microsoft Windows";
  report.os.version_display = "Unknown";
  report.os.build = "Unknown";
  report.os.architecture = "x86_64";

  MotherboardInfo& board = report.motherboard;
  board.manufacturer = board.product = board.serial_number = "Unknown";
  board.bios_version = board.bios_date = "Unknown";
  board.boot_mode = "LEGACY_BIOS";
  board.tpm.spec_version = "None";

  report.cpu.name = "Unknown CPU";
  report.cpu.manufacturer = "Unknown";
  report.cpu.socket = "Unknown";
  report.cpu.cores_physical = 1;
  report.cpu.threads_logical = 1;
  report.cpu.base_clock_mhz = 2000;

  SecurityInfo& security = report.security;
  security.antivirus_name = "Microsoft Defender Antivirus";
  security.antivirus_enabled = true;
  security.signatures_up_to_date = true;
  security.firewall_enabled = true;
  security.uac_enabled = true;
  security.screen_lock_timeout_minutes = 15;
  security.bitlocker_method = "Ninguno";

  report.office_license.license_state = "NO_DETECTADO";
  report.office_license.license_type = "DESCONOCIDO";
  return report;
}

}  // namespace

AuditReport collect_report(Platform& platform,
                           const std::optional<WmiHandle>&) {
  AuditReport report = report_without_sources();
  report.agent_version = kAgentVersion;
  // Read after the last collector has run.
  report.timestamp_utc = format_rfc3339_utc(platform.clock.now_utc());
  return report;
}

}  // namespace quilmor
