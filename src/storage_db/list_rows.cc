// The sections stored as one row per list element. Each statement text is
// prepared once per connection and executed for every element.
#include <string_view>

#include "common/text.h"
#include "storage_db/column_values.h"
#include "storage_db/detail_rows.h"

namespace quilmor {
namespace {

constexpr std::string_view kInsertModule =
    "INSERT INTO memorias_modulos\n"
    "                    (auditoria_id, equipo_id, bank_label, "
    "capacidad_bytes, "
    "fabricante, part_number, numero_serie, tipo_memoria, velocidad_mts)\n"
    "                   VALUES (:aud_id, :eq_id, :bank, :cap, :fab, :part, "
    ":ser, :tipo, :speed)";

constexpr std::string_view kInsertDrive =
    "INSERT INTO discos_fisicos\n"
    "                    (auditoria_id, equipo_id, indice, modelo, "
    "numero_serie, bus_type, capacidad_bytes, smart_health, "
    "desgaste_porcentaje, temperatura_celsius)\n"
    "                   VALUES (:aud_id, :eq_id, :idx, :mod, :ser, :bus, "
    ":cap, :health, :wear, :temp)";

constexpr std::string_view kInsertVolume =
    "INSERT INTO particiones_logicas\n"
    "                    (auditoria_id, equipo_id, letra_unidad, etiqueta, "
    "sistema_archivos, total_bytes, libre_bytes, porcentaje_libre, "
    "bitlocker_cifrado)\n"
    "                   VALUES (:aud_id, :eq_id, :letra, :eti, :fs, :tot, "
    ":free, :pct, :bitl)";

constexpr std::string_view kInsertUser =
    "INSERT INTO usuarios_locales\n"
    "                    (auditoria_id, equipo_id, username, nombre_completo, "
    "es_administrador, cuenta_habilitada, ultimo_inicio_sesion, "
    "dias_sin_acceso, contrasena_expira, perfil_ruta, perfil_tamano_bytes)\n"
    "                   VALUES (:aud_id, :eq_id, :user, :nom, :is_adm, :enb, "
    ":last_log, :dias, :exp, :prof, :size)";

constexpr std::string_view kInsertStartup =
    "INSERT INTO programas_inicio\n"
    "                    (auditoria_id, equipo_id, nombre, comando, "
    "ubicacion_registro)\n"
    "                   VALUES (:aud_id, :eq_id, :nom, :cmd, :ubic)";

constexpr std::string_view kInsertGpu =
    "INSERT INTO tarjetas_video\n"
    "                    (auditoria_id, equipo_id, nombre, driver_version, "
    "driver_fecha, vram_bytes)\n"
    "                   VALUES (:aud_id, :eq_id, :nom, :drv, :dfecha, :vram)";

constexpr std::string_view kInsertAdapter =
    "INSERT INTO adaptadores_red\n"
    "                    (auditoria_id, equipo_id, descripcion, mac_address, "
    "ip_addresses, velocidad_mbps, dhcp_habilitado)\n"
    "                   VALUES (:aud_id, :eq_id, :desc, :mac, :ips, :speed, "
    ":dhcp)";

constexpr std::string_view kInsertSoftware =
    "INSERT INTO software_instalado\n"
    "                    (auditoria_id, equipo_id, nombre, version, "
    "fabricante, fecha_instalacion, \n"
    "                     tamano_bytes, ubicacion_instalacion, es_sospechoso, "
    "categoria_riesgo, \n"
    "                     motivo_sospecha, origen_registro)\n"
    "                   VALUES (:aud_id, :eq_id, :nom, :ver, :fab, :finst, "
    ":size, :loc, :susp, :cat, :mot, :orig)";

// Runs `sql` once per element with the values `params` gives for it.
template <class T, class Params>
Status insert_each(DbConnection& db, std::string_view sql,
                   const SnapshotIds& ids, const std::vector<T>& elements,
                   Params params) {
  for (const T& element : elements) {
    if (Status s = db.execute(sql, with_ids(ids, params(element))); !s) {
      return s;
    }
  }
  return Status::Ok();
}

}  // namespace

Status write_memory_modules(DbConnection& db, const SnapshotIds& ids,
                            const AuditReport& r) {
  return insert_each(db, kInsertModule, ids, r.memory.modules,
                     [](const MemoryModule& m) -> DbParams {
                       return {
                           {"bank", db_text(m.bank_label)},
                           {"cap", db_unsigned(m.capacity_bytes)},
                           {"fab", db_text(m.manufacturer)},
                           {"part", db_text(m.part_number)},
                           {"ser", db_text(m.serial_number)},
                           {"tipo", db_text(m.memory_type)},
                           {"speed", db_unsigned(m.speed_mts)},
                       };
                     });
}

Status write_physical_drives(DbConnection& db, const SnapshotIds& ids,
                             const AuditReport& r) {
  return insert_each(db, kInsertDrive, ids, r.storage.physical_drives,
                     [](const PhysicalDrive& d) -> DbParams {
                       return {
                           {"idx", db_unsigned(d.index)},
                           {"mod", db_text(d.model)},
                           {"ser", db_text(d.serial_number)},
                           {"bus", db_text(d.bus_type)},
                           {"cap", db_unsigned(d.size_bytes)},
                           {"health", db_text(d.smart_health)},
                           {"wear", db_unsigned_or_null(d.wear_percentage)},
                           {"temp", db_signed_or_null(d.temperature_celsius)},
                       };
                     });
}

Status write_logical_volumes(DbConnection& db, const SnapshotIds& ids,
                             const AuditReport& r) {
  return insert_each(db, kInsertVolume, ids, r.storage.logical_volumes,
                     [](const LogicalVolume& v) -> DbParams {
                       return {
                           {"letra", db_text(v.letter)},
                           {"eti", db_text(v.label)},
                           {"fs", db_text(v.filesystem)},
                           {"tot", db_unsigned(v.total_bytes)},
                           {"free", db_unsigned(v.free_bytes)},
                           {"pct", db_float(v.free_percentage)},
                           {"bitl", db_bool(v.bitlocker_encrypted)},
                       };
                     });
}

Status write_users(DbConnection& db, const SnapshotIds& ids,
                   const AuditReport& r) {
  return insert_each(db, kInsertUser, ids, r.users,
                     [](const LocalUser& u) -> DbParams {
                       return {
                           {"user", db_text(u.username)},
                           {"nom", db_text(u.full_name)},
                           {"is_adm", db_bool(u.is_admin)},
                           {"enb", db_bool(u.enabled)},
                           {"last_log", db_text_or_null(u.last_logon)},
                           {"dias", db_signed_or_null(u.days_inactive)},
                           {"exp", db_bool(u.password_expires)},
                           {"prof", db_text(u.profile_path)},
                           {"size", db_unsigned(u.profile_size_bytes)},
                       };
                     });
}

Status write_startup_apps(DbConnection& db, const SnapshotIds& ids,
                          const AuditReport& r) {
  return insert_each(db, kInsertStartup, ids, r.startup_apps,
                     [](const StartupApp& a) -> DbParams {
                       return {
                           {"nom", db_text(a.name)},
                           {"cmd", db_text(a.command)},
                           {"ubic", db_text(a.location)},
                       };
                     });
}

Status write_gpus(DbConnection& db, const SnapshotIds& ids,
                  const AuditReport& r) {
  return insert_each(
      db, kInsertGpu, ids, r.gpu, [](const GpuInfo& g) -> DbParams {
        return {
            {"nom", db_text(g.name)},
            {"drv", db_text(g.driver_version)},
            {"dfecha", db_text_or_null(date_prefix(g.driver_date))},
            {"vram", db_unsigned(g.vram_bytes)},
        };
      });
}

Status write_network_adapters(DbConnection& db, const SnapshotIds& ids,
                              const AuditReport& r) {
  return insert_each(db, kInsertAdapter, ids, r.network,
                     [](const NetworkAdapter& n) -> DbParams {
                       return {
                           {"desc", db_text(n.description)},
                           {"mac", db_text(n.mac_address)},
                           {"ips", db_text(join(n.ip_addresses, ", "))},
                           {"speed", db_unsigned(n.speed_mbps)},
                           {"dhcp", db_bool(n.dhcp_enabled)},
                       };
                     });
}

Status write_installed_software(DbConnection& db, const SnapshotIds& ids,
                                const AuditReport& r) {
  return insert_each(db, kInsertSoftware, ids, r.installed_software,
                     [](const InstalledSoftware& s) -> DbParams {
                       return {
                           {"nom", db_text(s.name)},
                           {"ver", db_text_or_null(s.version)},
                           {"fab", db_text_or_null(s.publisher)},
                           {"finst", db_text_or_null(s.install_date)},
                           {"size", db_unsigned(s.size_bytes)},
                           {"loc", db_text_or_null(s.install_location)},
                           {"susp", db_bool(s.is_suspicious)},
                           {"cat", db_text(s.risk_category)},
                           {"mot", db_text_or_null(s.suspicion_reason)},
                           {"orig", db_text(s.registry_origin)},
                       };
                     });
}

}  // namespace quilmor
