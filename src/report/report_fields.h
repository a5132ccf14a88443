// The JSON form of every report record, written once: each record's keys in
// the document's order, the member each key holds and the form of its
// value. The writer (report_json.cc) and the reader (report_reader.cc) walk
// these descriptions with a visitor each, so that a key, its place and its
// null form exist only here. The order of the calls is the stored format of
// the cache files and of the database payload: reorder nothing, omit
// nothing.
//
// A visitor offers one call per form of value:
//   field(key, member)           a scalar; an optional one is null when absent
//   object(key, record)          a nested record, always an object
//   list(key, items)             an array of records or of texts, never null
//   object_or_null(key, record)  an optional record: its object, or null
//   always_null(key)             a key whose value is null in every document
// json_fields() takes the record const for writing and mutable for reading.
#pragma once

#include <concepts>
#include <type_traits>

#include "report/audit_report.h"

namespace quilmor {

// Self is Record, const or not.
template <class Self, class Record>
concept RecordOf = std::same_as<std::remove_const_t<Self>, Record>;

template <RecordOf<SystemInfo> S, class V>
void json_fields(S& s, V& v) {
  v.field("hostname", s.hostname);
  v.field("uuid", s.uuid);
  v.field("domain_workgroup", s.domain_workgroup);
  v.field("uptime_seconds", s.uptime_seconds);
  v.field("manufacturer", s.manufacturer);
  v.field("model", s.model);
  v.field("system_family", s.system_family);
  v.field("serial_number", s.serial_number);
}

template <RecordOf<OsInfo> S, class V>
void json_fields(S& os, V& v) {
  v.field("name", os.name);
  v.field("version_display", os.version_display);
  v.field("build", os.build);
  v.field("ubr", os.ubr);
  v.field("architecture", os.architecture);
  v.field("install_date", os.install_date);
  v.field("last_patch_date", os.last_patch_date);
  v.field("days_since_last_patch", os.days_since_last_patch);
  v.field("win11_compatible", os.win11_compatible);
}

template <RecordOf<TpmInfo> S, class V>
void json_fields(S& t, V& v) {
  v.field("present", t.present);
  v.field("spec_version", t.spec_version);
  v.field("enabled", t.enabled);
}

template <RecordOf<MotherboardInfo> S, class V>
void json_fields(S& m, V& v) {
  v.field("manufacturer", m.manufacturer);
  v.field("product", m.product);
  v.field("serial_number", m.serial_number);
  v.field("bios_version", m.bios_version);
  v.field("bios_date", m.bios_date);
  v.field("boot_mode", m.boot_mode);
  v.field("secure_boot_enabled", m.secure_boot_enabled);
  v.object("tpm", m.tpm);
}

template <RecordOf<CpuInfo> S, class V>
void json_fields(S& c, V& v) {
  v.field("name", c.name);
  v.field("manufacturer", c.manufacturer);
  v.field("socket", c.socket);
  v.field("cores_physical", c.cores_physical);
  v.field("threads_logical", c.threads_logical);
  v.field("base_clock_mhz", c.base_clock_mhz);
  v.field("win11_compatible", c.win11_compatible);
}

template <RecordOf<MemoryModule> S, class V>
void json_fields(S& m, V& v) {
  v.field("bank_label", m.bank_label);
  v.field("capacity_bytes", m.capacity_bytes);
  v.field("manufacturer", m.manufacturer);
  v.field("part_number", m.part_number);
  v.field("serial_number", m.serial_number);
  v.field("memory_type", m.memory_type);
  v.field("speed_mts", m.speed_mts);
}

template <RecordOf<MemoryInfo> S, class V>
void json_fields(S& m, V& v) {
  v.field("total_capacity_bytes", m.total_capacity_bytes);
  v.field("free_bytes", m.free_bytes);
  v.field("usage_percentage", m.usage_percentage);
  v.field("slots_total", m.slots_total);
  v.field("slots_used", m.slots_used);
  v.list("modules", m.modules);
}

template <RecordOf<PhysicalDrive> S, class V>
void json_fields(S& d, V& v) {
  v.field("index", d.index);
  v.field("model", d.model);
  v.field("serial_number", d.serial_number);
  v.field("bus_type", d.bus_type);
  v.field("size_bytes", d.size_bytes);
  v.field("smart_health", d.smart_health);
  v.field("wear_percentage", d.wear_percentage);
  v.field("temperature_celsius", d.temperature_celsius);
}

template <RecordOf<LogicalVolume> S, class V>
void json_fields(S& l, V& v) {
  v.field("letter", l.letter);
  v.field("label", l.label);
  v.field("filesystem", l.filesystem);
  v.field("total_bytes", l.total_bytes);
  v.field("free_bytes", l.free_bytes);
  v.field("free_percentage", l.free_percentage);
  v.field("bitlocker_encrypted", l.bitlocker_encrypted);
}

template <RecordOf<StorageInfo> S, class V>
void json_fields(S& s, V& v) {
  v.list("physical_drives", s.physical_drives);
  v.list("logical_volumes", s.logical_volumes);
}

template <RecordOf<GpuInfo> S, class V>
void json_fields(S& g, V& v) {
  v.field("name", g.name);
  v.field("driver_version", g.driver_version);
  v.field("driver_date", g.driver_date);
  v.field("vram_bytes", g.vram_bytes);
}

template <RecordOf<NetworkAdapter> S, class V>
void json_fields(S& n, V& v) {
  v.field("description", n.description);
  v.field("mac_address", n.mac_address);
  v.list("ip_addresses", n.ip_addresses);
  v.field("speed_mbps", n.speed_mbps);
  v.field("dhcp_enabled", n.dhcp_enabled);
}

template <RecordOf<HygieneInfo> S, class V>
void json_fields(S& h, V& v) {
  v.field("windows_old_bytes", h.windows_old_bytes);
  v.field("softwaredistribution_bytes", h.softwaredistribution_bytes);
  v.field("temp_system_bytes", h.temp_system_bytes);
  v.field("memory_dump_bytes", h.memory_dump_bytes);
  v.field("recycle_bin_bytes", h.recycle_bin_bytes);
  v.field("hiberfil_bytes", h.hiberfil_bytes);
  v.field("total_reclaimable_bytes", h.total_reclaimable_bytes);
  v.field("ultimo_limpiado_bytes", h.last_cleanup_bytes);
  v.field("ultimo_limpiado_archivos", h.last_cleanup_files);
  v.field("fecha_ultima_limpieza", h.last_cleanup_date);
}

template <RecordOf<LocalUser> S, class V>
void json_fields(S& u, V& v) {
  v.field("username", u.username);
  v.field("full_name", u.full_name);
  v.field("is_admin", u.is_admin);
  v.field("enabled", u.enabled);
  v.field("last_logon", u.last_logon);
  v.field("days_inactive", u.days_inactive);
  v.field("password_expires", u.password_expires);
  v.field("profile_path", u.profile_path);
  v.field("profile_size_bytes", u.profile_size_bytes);
}

template <RecordOf<SecurityInfo> S, class V>
void json_fields(S& s, V& v) {
  v.field("antivirus_name", s.antivirus_name);
  v.field("antivirus_enabled", s.antivirus_enabled);
  v.field("signatures_up_to_date", s.signatures_up_to_date);
  v.field("firewall_enabled", s.firewall_enabled);
  v.field("uac_enabled", s.uac_enabled);
  v.field("screen_lock_timeout_minutes", s.screen_lock_timeout_minutes);
  v.field("bitlocker_enabled", s.bitlocker_enabled);
  v.field("bitlocker_encryption_pct", s.bitlocker_encryption_pct);
  v.field("bitlocker_method", s.bitlocker_method);
  v.field("bitlocker_recovery_key_id", s.bitlocker_recovery_key_id);
  // The recovery password leaves the process only through the database's
  // custody: its key is in every document, always null, and the member
  // s.bitlocker_recovery_key is neither written nor read (a report read
  // back has it blank; custody carries the stored one forward).
  v.always_null("bitlocker_recovery_key");
}

template <RecordOf<StartupApp> S, class V>
void json_fields(S& a, V& v) {
  v.field("name", a.name);
  v.field("command", a.command);
  v.field("location", a.location);
}

template <RecordOf<CleanReport> S, class V>
void json_fields(S& c, V& v) {
  v.field("bytes_liberados", c.bytes_freed);
  v.field("archivos_eliminados", c.files_deleted);
  v.field("tmp_bytes", c.tmp_bytes);
  v.field("chk_bytes", c.chk_bytes);
  v.field("log_bytes", c.log_bytes);
  v.field("swdist_bytes", c.swdist_bytes);
  v.field("dumps_bytes", c.dumps_bytes);
  v.field("papelera_bytes", c.recycle_bin_bytes);
  v.field("duracion_ms", c.duration_ms);
  v.field("modo_ejecucion", c.run_mode);
}

template <RecordOf<InstalledSoftware> S, class V>
void json_fields(S& s, V& v) {
  v.field("name", s.name);
  v.field("version", s.version);
  v.field("publisher", s.publisher);
  v.field("install_date", s.install_date);
  v.field("size_bytes", s.size_bytes);
  v.field("install_location", s.install_location);
  v.field("is_suspicious", s.is_suspicious);
  v.field("risk_category", s.risk_category);
  v.field("suspicion_reason", s.suspicion_reason);
  v.field("registry_origin", s.registry_origin);
}

template <RecordOf<OfficeLicense> S, class V>
void json_fields(S& o, V& v) {
  v.field("installed", o.installed);
  v.field("edition", o.edition);
  v.field("version", o.version);
  v.field("architecture", o.architecture);
  v.field("channel", o.channel);
  v.field("license_state", o.license_state);
  v.field("license_type", o.license_type);
  v.field("details", o.details);
}

template <RecordOf<AuditReport> S, class V>
void json_fields(S& r, V& v) {
  v.field("agent_version", r.agent_version);
  v.field("timestamp_utc", r.timestamp_utc);
  v.object("system", r.system);
  v.object("os", r.os);
  v.object("motherboard", r.motherboard);
  v.object("cpu", r.cpu);
  v.object("memory", r.memory);
  v.object("storage", r.storage);
  v.list("gpu", r.gpu);
  v.list("network", r.network);
  v.object("hygiene", r.hygiene);
  v.list("users", r.users);
  v.object("security", r.security);
  v.list("startup_apps", r.startup_apps);
  // Null when the run did not clean (the only record that can be absent).
  v.object_or_null("clean_report", r.clean_report);
  v.list("installed_software", r.installed_software);
  v.object("office_license", r.office_license);
}

}  // namespace quilmor
