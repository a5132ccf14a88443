#include "report/report_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/decimal.h"
#include "common/text.h"
#include "report/json_reader.h"
#include "report/report_json.h"

// One function per record reads its members under the keys the writer
// uses; the final re-encoding check, not these functions, decides whether
// the document was read exactly.

namespace quilmor {
namespace {

// The members of one object. A member that is missing or of another type
// marks the whole read as failed; reading goes on so the code stays flat.
class Fields {
 public:
  Fields(const JsonValue* value, bool& ok) : value_(value), ok_(ok) {}

  const JsonValue* value() const { return value_; }
  void fail() { ok_ = false; }

  void get(std::string_view key, std::string& out) {
    const JsonValue* v = find(key);
    if (v && v->kind == JsonValue::Kind::kString) {
      out = v->text;
    } else {
      fail();
    }
  }
  void get(std::string_view key, std::optional<std::string>& out) {
    const JsonValue* v = find(key);
    if (v && v->kind == JsonValue::Kind::kNull) return out.reset();
    out.emplace();
    get(key, *out);
  }
  void get(std::string_view key, bool& out) {
    const JsonValue* v = find(key);
    if (v && v->kind == JsonValue::Kind::kBool) {
      out = v->boolean;
    } else {
      fail();
    }
  }
  void get(std::string_view key, float& out) {
    const JsonValue* v = find(key);
    if (v && v->kind == JsonValue::Kind::kNull) {
      // The writer's form of a value that was not finite.
      out = std::numeric_limits<float>::quiet_NaN();
      return;
    }
    if (!v || v->kind != JsonValue::Kind::kNumber) return fail();
    const char* first = v->text.data();
    const char* last = first + v->text.size();
    const auto [end, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || end != last) fail();
  }
  template <class T>
  requires std::is_integral_v<T>
  void get(std::string_view key, T& out) {
    const JsonValue* v = find(key);
    if (!v || v->kind != JsonValue::Kind::kNumber) return fail();
    if (const auto n = integer<T>(v->text)) {
      out = *n;
    } else {
      fail();
    }
  }
  template <class T>
  requires std::is_integral_v<T>
  void get(std::string_view key, std::optional<T>& out) {
    const JsonValue* v = find(key);
    if (v && v->kind == JsonValue::Kind::kNull) return out.reset();
    out.emplace();
    get(key, *out);
  }
  void null(std::string_view key) {
    const JsonValue* v = find(key);
    if (!v || v->kind != JsonValue::Kind::kNull) fail();
  }
  template <class T>
  void object(std::string_view key, T& out, void (*read)(Fields&, T&)) {
    const JsonValue* v = find(key);
    if (!v || v->kind != JsonValue::Kind::kObject) return fail();
    Fields inner(v, ok_);
    read(inner, out);
  }
  template <class T>
  void optional_object(std::string_view key, std::optional<T>& out,
                       void (*read)(Fields&, T&)) {
    const JsonValue* v = find(key);
    if (v && v->kind == JsonValue::Kind::kNull) return out.reset();
    out.emplace();
    object(key, *out, read);
  }
  template <class T>
  void list(std::string_view key, std::vector<T>& out,
            void (*read)(Fields&, T&)) {
    const JsonValue* v = find(key);
    if (!v || v->kind != JsonValue::Kind::kArray) return fail();
    out.clear();
    for (const JsonValue& item : v->items) {
      Fields inner(&item, ok_);
      read(inner, out.emplace_back());
    }
  }

 private:
  const JsonValue* find(std::string_view key) const {
    return value_->member(key);
  }

  template <class T>
  static std::optional<T> integer(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) {
      if (!std::is_signed_v<T>) return std::nullopt;
      text.remove_prefix(1);
    }
    // A leading "+" is no JSON; the decimal parser would accept it.
    if (text.starts_with('+')) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    const std::uint64_t max =
        negative ? static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1
                 : static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    const auto magnitude = parse_unsigned_decimal(text, max);
    if (!magnitude) return std::nullopt;
    if (!negative) return static_cast<T>(*magnitude);
    return static_cast<T>(static_cast<U>(0) - static_cast<U>(*magnitude));
  }

  const JsonValue* value_;
  bool& ok_;
};

void read_text(Fields& f, std::string& out) {
  const JsonValue* v = f.value();
  if (v->kind == JsonValue::Kind::kString) {
    out = v->text;
  } else {
    f.fail();
  }
}

void read_system(Fields& f, SystemInfo& s) {
  f.get("hostname", s.hostname);
  f.get("uuid", s.uuid);
  f.get("domain_workgroup", s.domain_workgroup);
  f.get("uptime_seconds", s.uptime_seconds);
  f.get("manufacturer", s.manufacturer);
  f.get("model", s.model);
  f.get("system_family", s.system_family);
  f.get("serial_number", s.serial_number);
}

void read_os(Fields& f, OsInfo& os) {
  f.get("name", os.name);
  f.get("version_display", os.version_display);
  f.get("build", os.build);
  f.get("ubr", os.ubr);
  f.get("architecture", os.architecture);
  f.get("install_date", os.install_date);
  f.get("last_patch_date", os.last_patch_date);
  f.get("days_since_last_patch", os.days_since_last_patch);
  f.get("win11_compatible", os.win11_compatible);
}

void read_tpm(Fields& f, TpmInfo& t) {
  f.get("present", t.present);
  f.get("spec_version", t.spec_version);
  f.get("enabled", t.enabled);
}

void read_motherboard(Fields& f, MotherboardInfo& m) {
  f.get("manufacturer", m.manufacturer);
  f.get("product", m.product);
  f.get("serial_number", m.serial_number);
  f.get("bios_version", m.bios_version);
  f.get("bios_date", m.bios_date);
  f.get("boot_mode", m.boot_mode);
  f.get("secure_boot_enabled", m.secure_boot_enabled);
  f.object("tpm", m.tpm, read_tpm);
}

void read_cpu(Fields& f, CpuInfo& c) {
  f.get("name", c.name);
  f.get("manufacturer", c.manufacturer);
  f.get("socket", c.socket);
  f.get("cores_physical", c.cores_physical);
  f.get("threads_logical", c.threads_logical);
  f.get("base_clock_mhz", c.base_clock_mhz);
  f.get("win11_compatible", c.win11_compatible);
}

void read_memory_module(Fields& f, MemoryModule& m) {
  f.get("bank_label", m.bank_label);
  f.get("capacity_bytes", m.capacity_bytes);
  f.get("manufacturer", m.manufacturer);
  f.get("part_number", m.part_number);
  f.get("serial_number", m.serial_number);
  f.get("memory_type", m.memory_type);
  f.get("speed_mts", m.speed_mts);
}

void read_memory(Fields& f, MemoryInfo& m) {
  f.get("total_capacity_bytes", m.total_capacity_bytes);
  f.get("free_bytes", m.free_bytes);
  f.get("usage_percentage", m.usage_percentage);
  f.get("slots_total", m.slots_total);
  f.get("slots_used", m.slots_used);
  f.list("modules", m.modules, read_memory_module);
}

void read_physical_drive(Fields& f, PhysicalDrive& d) {
  f.get("index", d.index);
  f.get("model", d.model);
  f.get("serial_number", d.serial_number);
  f.get("bus_type", d.bus_type);
  f.get("size_bytes", d.size_bytes);
  f.get("smart_health", d.smart_health);
  f.get("wear_percentage", d.wear_percentage);
  f.get("temperature_celsius", d.temperature_celsius);
}

void read_logical_volume(Fields& f, LogicalVolume& v) {
  f.get("letter", v.letter);
  f.get("label", v.label);
  f.get("filesystem", v.filesystem);
  f.get("total_bytes", v.total_bytes);
  f.get("free_bytes", v.free_bytes);
  f.get("free_percentage", v.free_percentage);
  f.get("bitlocker_encrypted", v.bitlocker_encrypted);
}

void read_storage(Fields& f, StorageInfo& s) {
  f.list("physical_drives", s.physical_drives, read_physical_drive);
  f.list("logical_volumes", s.logical_volumes, read_logical_volume);
}

void read_gpu(Fields& f, GpuInfo& g) {
  f.get("name", g.name);
  f.get("driver_version", g.driver_version);
  f.get("driver_date", g.driver_date);
  f.get("vram_bytes", g.vram_bytes);
}

void read_network_adapter(Fields& f, NetworkAdapter& n) {
  f.get("description", n.description);
  f.get("mac_address", n.mac_address);
  f.list("ip_addresses", n.ip_addresses, read_text);
  f.get("speed_mbps", n.speed_mbps);
  f.get("dhcp_enabled", n.dhcp_enabled);
}

void read_hygiene(Fields& f, HygieneInfo& h) {
  f.get("windows_old_bytes", h.windows_old_bytes);
  f.get("softwaredistribution_bytes", h.softwaredistribution_bytes);
  f.get("temp_system_bytes", h.temp_system_bytes);
  f.get("memory_dump_bytes", h.memory_dump_bytes);
  f.get("recycle_bin_bytes", h.recycle_bin_bytes);
  f.get("hiberfil_bytes", h.hiberfil_bytes);
  f.get("total_reclaimable_bytes", h.total_reclaimable_bytes);
  f.get("ultimo_limpiado_bytes", h.last_cleanup_bytes);
  f.get("ultimo_limpiado_archivos", h.last_cleanup_files);
  f.get("fecha_ultima_limpieza", h.last_cleanup_date);
}

void read_local_user(Fields& f, LocalUser& u) {
  f.get("username", u.username);
  f.get("full_name", u.full_name);
  f.get("is_admin", u.is_admin);
  f.get("enabled", u.enabled);
  f.get("last_logon", u.last_logon);
  f.get("days_inactive", u.days_inactive);
  f.get("password_expires", u.password_expires);
  f.get("profile_path", u.profile_path);
  f.get("profile_size_bytes", u.profile_size_bytes);
}

void read_security(Fields& f, SecurityInfo& s) {
  f.get("antivirus_name", s.antivirus_name);
  f.get("antivirus_enabled", s.antivirus_enabled);
  f.get("signatures_up_to_date", s.signatures_up_to_date);
  f.get("firewall_enabled", s.firewall_enabled);
  f.get("uac_enabled", s.uac_enabled);
  f.get("screen_lock_timeout_minutes", s.screen_lock_timeout_minutes);
  f.get("bitlocker_enabled", s.bitlocker_enabled);
  f.get("bitlocker_encryption_pct", s.bitlocker_encryption_pct);
  f.get("bitlocker_method", s.bitlocker_method);
  f.get("bitlocker_recovery_key_id", s.bitlocker_recovery_key_id);
  // Never in a document: the key stays blank, and custody carries the
  // stored one forward.
  f.null("bitlocker_recovery_key");
}

void read_startup_app(Fields& f, StartupApp& a) {
  f.get("name", a.name);
  f.get("command", a.command);
  f.get("location", a.location);
}

void read_clean_report(Fields& f, CleanReport& c) {
  f.get("bytes_liberados", c.bytes_freed);
  f.get("archivos_eliminados", c.files_deleted);
  f.get("tmp_bytes", c.tmp_bytes);
  f.get("chk_bytes", c.chk_bytes);
  f.get("log_bytes", c.log_bytes);
  f.get("swdist_bytes", c.swdist_bytes);
  f.get("dumps_bytes", c.dumps_bytes);
  f.get("papelera_bytes", c.recycle_bin_bytes);
  f.get("duracion_ms", c.duration_ms);
  f.get("modo_ejecucion", c.run_mode);
}

void read_installed_software(Fields& f, InstalledSoftware& s) {
  f.get("name", s.name);
  f.get("version", s.version);
  f.get("publisher", s.publisher);
  f.get("install_date", s.install_date);
  f.get("size_bytes", s.size_bytes);
  f.get("install_location", s.install_location);
  f.get("is_suspicious", s.is_suspicious);
  f.get("risk_category", s.risk_category);
  f.get("suspicion_reason", s.suspicion_reason);
  f.get("registry_origin", s.registry_origin);
}

void read_office_license(Fields& f, OfficeLicense& o) {
  f.get("installed", o.installed);
  f.get("edition", o.edition);
  f.get("version", o.version);
  f.get("architecture", o.architecture);
  f.get("channel", o.channel);
  f.get("license_state", o.license_state);
  f.get("license_type", o.license_type);
  f.get("details", o.details);
}

void read_report(Fields& f, AuditReport& r) {
  f.get("agent_version", r.agent_version);
  f.get("timestamp_utc", r.timestamp_utc);
  f.object("system", r.system, read_system);
  f.object("os", r.os, read_os);
  f.object("motherboard", r.motherboard, read_motherboard);
  f.object("cpu", r.cpu, read_cpu);
  f.object("memory", r.memory, read_memory);
  f.object("storage", r.storage, read_storage);
  f.list("gpu", r.gpu, read_gpu);
  f.list("network", r.network, read_network_adapter);
  f.object("hygiene", r.hygiene, read_hygiene);
  f.list("users", r.users, read_local_user);
  f.object("security", r.security, read_security);
  f.list("startup_apps", r.startup_apps, read_startup_app);
  f.optional_object("clean_report", r.clean_report, read_clean_report);
  f.list("installed_software", r.installed_software, read_installed_software);
  f.object("office_license", r.office_license, read_office_license);
}

}  // namespace

Result<AuditReport> report_from_json(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return document.error();
  const Error not_a_report{ErrorKind::kInvalid,
                           "el documento no es un informe de auditoría"};
  // The reader takes string bytes as they are and the writer copies them
  // back unchanged, so the re-encoding check below cannot catch a damaged
  // byte inside a text; JSON is UTF-8, and anything else is no report.
  if (!is_valid_utf8(text)) return not_a_report;
  if (document->kind != JsonValue::Kind::kObject) return not_a_report;
  bool ok = true;
  AuditReport report;
  Fields fields(&*document, ok);
  read_report(fields, report);
  // Exactly the stored document, or nothing: a report that would be stored
  // with any value changed (an unknown key, a number out of range, a
  // rounded float) is refused rather than stored differently.
  if (!ok || to_json_compact(report) != strip_json_space(text)) {
    return not_a_report;
  }
  return report;
}

}  // namespace quilmor
