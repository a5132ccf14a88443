#include "report/report_json.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "report/json_writer.h"

// One function per record writes its members in the document's key order.
// The order of the calls below is the stored format of the cache files and
// of the database payload: reorder nothing, omit nothing.

namespace quilmor {
namespace {

// Members of a scalar type. Each member type of the report has exactly one
// overload; the deleted catch-all stops a changed member type from being
// converted silently into another JSON type.
template <class T>
void field(JsonWriter&, std::string_view, const T&) = delete;

void field(JsonWriter& w, std::string_view key, const std::string& value) {
  w.key(key);
  w.string(value);
}

void field(JsonWriter& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.u64(value);
}

void field(JsonWriter& w, std::string_view key, std::uint32_t value) {
  w.key(key);
  w.u64(value);
}

void field(JsonWriter& w, std::string_view key, float value) {
  w.key(key);
  w.f32(value);
}

void field(JsonWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}

void field(JsonWriter& w, std::string_view key,
           const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

void field(JsonWriter& w, std::string_view key,
           const std::optional<std::uint32_t>& value) {
  w.key(key);
  if (value) {
    w.u64(*value);
  } else {
    w.null();
  }
}

void field(JsonWriter& w, std::string_view key,
           const std::optional<std::int32_t>& value) {
  w.key(key);
  if (value) {
    w.i64(*value);
  } else {
    w.null();
  }
}

void field(JsonWriter& w, std::string_view key,
           const std::optional<std::int64_t>& value) {
  w.key(key);
  if (value) {
    w.i64(*value);
  } else {
    w.null();
  }
}

void write_text(JsonWriter& w, const std::string& text) { w.string(text); }

// A list member: an array, empty when the list is, never null.
template <class T>
void list(JsonWriter& w, std::string_view key, const std::vector<T>& items,
          void (*write_item)(JsonWriter&, const T&)) {
  w.key(key);
  w.begin_array();
  for (const T& item : items) write_item(w, item);
  w.end_array();
}

void write_system(JsonWriter& w, const SystemInfo& s) {
  w.begin_object();
  field(w, "hostname", s.hostname);
  field(w, "uuid", s.uuid);
  field(w, "domain_workgroup", s.domain_workgroup);
  field(w, "uptime_seconds", s.uptime_seconds);
  field(w, "manufacturer", s.manufacturer);
  field(w, "model", s.model);
  field(w, "system_family", s.system_family);
  field(w, "serial_number", s.serial_number);
  w.end_object();
}

void write_os(JsonWriter& w, const OsInfo& os) {
  w.begin_object();
  field(w, "name", os.name);
  field(w, "version_display", os.version_display);
  field(w, "build", os.build);
  field(w, "ubr", os.ubr);
  field(w, "architecture", os.architecture);
  field(w, "install_date", os.install_date);
  field(w, "last_patch_date", os.last_patch_date);
  field(w, "days_since_last_patch", os.days_since_last_patch);
  field(w, "win11_compatible", os.win11_compatible);
  w.end_object();
}

void write_tpm(JsonWriter& w, const TpmInfo& t) {
  w.begin_object();
  field(w, "present", t.present);
  field(w, "spec_version", t.spec_version);
  field(w, "enabled", t.enabled);
  w.end_object();
}

void write_motherboard(JsonWriter& w, const MotherboardInfo& m) {
  w.begin_object();
  field(w, "manufacturer", m.manufacturer);
  field(w, "product", m.product);
  field(w, "serial_number", m.serial_number);
  field(w, "bios_version", m.bios_version);
  field(w, "bios_date", m.bios_date);
  field(w, "boot_mode", m.boot_mode);
  field(w, "secure_boot_enabled", m.secure_boot_enabled);
  w.key("tpm");
  write_tpm(w, m.tpm);
  w.end_object();
}

void write_cpu(JsonWriter& w, const CpuInfo& c) {
  w.begin_object();
  field(w, "name", c.name);
  field(w, "manufacturer", c.manufacturer);
  field(w, "socket", c.socket);
  field(w, "cores_physical", c.cores_physical);
  field(w, "threads_logical", c.threads_logical);
  field(w, "base_clock_mhz", c.base_clock_mhz);
  field(w, "win11_compatible", c.win11_compatible);
  w.end_object();
}

void write_memory_module(JsonWriter& w, const MemoryModule& m) {
  w.begin_object();
  field(w, "bank_label", m.bank_label);
  field(w, "capacity_bytes", m.capacity_bytes);
  field(w, "manufacturer", m.manufacturer);
  field(w, "part_number", m.part_number);
  field(w, "serial_number", m.serial_number);
  field(w, "memory_type", m.memory_type);
  field(w, "speed_mts", m.speed_mts);
  w.end_object();
}

void write_memory(JsonWriter& w, const MemoryInfo& m) {
  w.begin_object();
  field(w, "total_capacity_bytes", m.total_capacity_bytes);
  field(w, "free_bytes", m.free_bytes);
  field(w, "usage_percentage", m.usage_percentage);
  field(w, "slots_total", m.slots_total);
  field(w, "slots_used", m.slots_used);
  list(w, "modules", m.modules, write_memory_module);
  w.end_object();
}

void write_physical_drive(JsonWriter& w, const PhysicalDrive& d) {
  w.begin_object();
  field(w, "index", d.index);
  field(w, "model", d.model);
  field(w, "serial_number", d.serial_number);
  field(w, "bus_type", d.bus_type);
  field(w, "size_bytes", d.size_bytes);
  field(w, "smart_health", d.smart_health);
  field(w, "wear_percentage", d.wear_percentage);
  field(w, "temperature_celsius", d.temperature_celsius);
  w.end_object();
}

void write_logical_volume(JsonWriter& w, const LogicalVolume& v) {
  w.begin_object();
  field(w, "letter", v.letter);
  field(w, "label", v.label);
  field(w, "filesystem", v.filesystem);
  field(w, "total_bytes", v.total_bytes);
  field(w, "free_bytes", v.free_bytes);
  field(w, "free_percentage", v.free_percentage);
  field(w, "bitlocker_encrypted", v.bitlocker_encrypted);
  w.end_object();
}

void write_storage(JsonWriter& w, const StorageInfo& s) {
  w.begin_object();
  list(w, "physical_drives", s.physical_drives, write_physical_drive);
  list(w, "logical_volumes", s.logical_volumes, write_logical_volume);
  w.end_object();
}

void write_gpu(JsonWriter& w, const GpuInfo& g) {
  w.begin_object();
  field(w, "name", g.name);
  field(w, "driver_version", g.driver_version);
  field(w, "driver_date", g.driver_date);
  field(w, "vram_bytes", g.vram_bytes);
  w.end_object();
}

void write_network_adapter(JsonWriter& w, const NetworkAdapter& n) {
  w.begin_object();
  field(w, "description", n.description);
  field(w, "mac_address", n.mac_address);
  list(w, "ip_addresses", n.ip_addresses, write_text);
  field(w, "speed_mbps", n.speed_mbps);
  field(w, "dhcp_enabled", n.dhcp_enabled);
  w.end_object();
}

void write_hygiene(JsonWriter& w, const HygieneInfo& h) {
  w.begin_object();
  field(w, "windows_old_bytes", h.windows_old_bytes);
  field(w, "softwaredistribution_bytes", h.softwaredistribution_bytes);
  field(w, "temp_system_bytes", h.temp_system_bytes);
  field(w, "memory_dump_bytes", h.memory_dump_bytes);
  field(w, "recycle_bin_bytes", h.recycle_bin_bytes);
  field(w, "hiberfil_bytes", h.hiberfil_bytes);
  field(w, "total_reclaimable_bytes", h.total_reclaimable_bytes);
  field(w, "ultimo_limpiado_bytes", h.last_cleanup_bytes);
  field(w, "ultimo_limpiado_archivos", h.last_cleanup_files);
  field(w, "fecha_ultima_limpieza", h.last_cleanup_date);
  w.end_object();
}

void write_local_user(JsonWriter& w, const LocalUser& u) {
  w.begin_object();
  field(w, "username", u.username);
  field(w, "full_name", u.full_name);
  field(w, "is_admin", u.is_admin);
  field(w, "enabled", u.enabled);
  field(w, "last_logon", u.last_logon);
  field(w, "days_inactive", u.days_inactive);
  field(w, "password_expires", u.password_expires);
  field(w, "profile_path", u.profile_path);
  field(w, "profile_size_bytes", u.profile_size_bytes);
  w.end_object();
}

void write_security(JsonWriter& w, const SecurityInfo& s) {
  w.begin_object();
  field(w, "antivirus_name", s.antivirus_name);
  field(w, "antivirus_enabled", s.antivirus_enabled);
  field(w, "signatures_up_to_date", s.signatures_up_to_date);
  field(w, "firewall_enabled", s.firewall_enabled);
  field(w, "uac_enabled", s.uac_enabled);
  field(w, "screen_lock_timeout_minutes", s.screen_lock_timeout_minutes);
  field(w, "bitlocker_enabled", s.bitlocker_enabled);
  field(w, "bitlocker_encryption_pct", s.bitlocker_encryption_pct);
  field(w, "bitlocker_method", s.bitlocker_method);
  field(w, "bitlocker_recovery_key_id", s.bitlocker_recovery_key_id);
  // The recovery password leaves the process only through the database's
  // encrypted custody; no JSON document ever carries it.
  w.key("bitlocker_recovery_key");
  w.null();
  w.end_object();
}

void write_startup_app(JsonWriter& w, const StartupApp& a) {
  w.begin_object();
  field(w, "name", a.name);
  field(w, "command", a.command);
  field(w, "location", a.location);
  w.end_object();
}

void write_clean_report(JsonWriter& w, const CleanReport& c) {
  w.begin_object();
  field(w, "bytes_liberados", c.bytes_freed);
  field(w, "archivos_eliminados", c.files_deleted);
  field(w, "tmp_bytes", c.tmp_bytes);
  field(w, "chk_bytes", c.chk_bytes);
  field(w, "log_bytes", c.log_bytes);
  field(w, "swdist_bytes", c.swdist_bytes);
  field(w, "dumps_bytes", c.dumps_bytes);
  field(w, "papelera_bytes", c.recycle_bin_bytes);
  field(w, "duracion_ms", c.duration_ms);
  field(w, "modo_ejecucion", c.run_mode);
  w.end_object();
}

void write_installed_software(JsonWriter& w, const InstalledSoftware& s) {
  w.begin_object();
  field(w, "name", s.name);
  field(w, "version", s.version);
  field(w, "publisher", s.publisher);
  field(w, "install_date", s.install_date);
  field(w, "size_bytes", s.size_bytes);
  field(w, "install_location", s.install_location);
  field(w, "is_suspicious", s.is_suspicious);
  field(w, "risk_category", s.risk_category);
  field(w, "suspicion_reason", s.suspicion_reason);
  field(w, "registry_origin", s.registry_origin);
  w.end_object();
}

void write_office_license(JsonWriter& w, const OfficeLicense& o) {
  w.begin_object();
  field(w, "installed", o.installed);
  field(w, "edition", o.edition);
  field(w, "version", o.version);
  field(w, "architecture", o.architecture);
  field(w, "channel", o.channel);
  field(w, "license_state", o.license_state);
  field(w, "license_type", o.license_type);
  field(w, "details", o.details);
  w.end_object();
}

void write_report(JsonWriter& w, const AuditReport& r) {
  w.begin_object();
  field(w, "agent_version", r.agent_version);
  field(w, "timestamp_utc", r.timestamp_utc);
  w.key("system");
  write_system(w, r.system);
  w.key("os");
  write_os(w, r.os);
  w.key("motherboard");
  write_motherboard(w, r.motherboard);
  w.key("cpu");
  write_cpu(w, r.cpu);
  w.key("memory");
  write_memory(w, r.memory);
  w.key("storage");
  write_storage(w, r.storage);
  list(w, "gpu", r.gpu, write_gpu);
  list(w, "network", r.network, write_network_adapter);
  w.key("hygiene");
  write_hygiene(w, r.hygiene);
  list(w, "users", r.users, write_local_user);
  w.key("security");
  write_security(w, r.security);
  list(w, "startup_apps", r.startup_apps, write_startup_app);
  w.key("clean_report");
  if (r.clean_report) {
    write_clean_report(w, *r.clean_report);
  } else {
    w.null();
  }
  list(w, "installed_software", r.installed_software, write_installed_software);
  w.key("office_license");
  write_office_license(w, r.office_license);
  w.end_object();
}

std::string encode(const AuditReport& report, JsonLayout layout) {
  JsonWriter writer(layout);
  write_report(writer, report);
  return writer.take();
}

}  // namespace

std::string to_json_pretty(const AuditReport& report) {
  return encode(report, JsonLayout::kPretty);
}

std::string to_json_compact(const AuditReport& report) {
  return encode(report, JsonLayout::kCompact);
}

}  // namespace quilmor
