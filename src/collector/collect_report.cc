/*
 * Fills one AuditReport by running each section collector against the shared platform and WMI
 * connection, then stamps it with the agent version and a UTC timestamp.
 */
#include "collector/collect_report.h"

#include "collector/cpu/cpu.h"
#include "collector/gpu/gpu.h"
#include "collector/hygiene/hygiene.h"
#include "collector/memory/memory.h"
#include "collector/motherboard/motherboard.h"
#include "collector/network/network.h"
#include "collector/office/office.h"
#include "collector/security/security.h"
#include "collector/software/software.h"
#include "collector/startup/startup.h"
#include "collector/storage/storage.h"
#include "collector/system/system.h"
#include "collector/users/users.h"
#include "common/civil_time.h"

namespace quilmor {

AuditReport collect_report(Platform& platform, WmiHandle* wmi) {
  AuditReport report;
  report.system = collect_system(platform, wmi);
  report.os = collect_os(platform, wmi);
  report.motherboard = collect_motherboard(platform, wmi);
  report.cpu = collect_cpu(wmi);
  report.memory = collect_memory(platform, wmi);
  report.storage = collect_storage(platform, wmi);
  report.gpu = collect_gpu(wmi);
  report.network = collect_network(wmi);
  report.hygiene = collect_hygiene(platform);
  report.users = collect_users(platform, wmi);
  report.security = collect_security(platform);
  report.startup_apps = collect_startup_apps(platform);
  report.installed_software = collect_installed_software(platform);
  // This call receives the installed-software list, so it must stay after
  // collect_installed_software; above it, it would see an empty list.
  report.office_license =
      collect_office_license(platform, report.installed_software);
  // This call takes both the storage and the security sections, so it runs only after
  // collect_storage and collect_security have filled them.
  mark_bitlocker_volumes(report.storage, report.security);

  report.agent_version = kAgentVersion;
  // Read after the last collector has run.
  report.timestamp_utc = format_rfc3339_utc(platform.clock.now_utc());
  return report;
}

}  // namespace quilmor
