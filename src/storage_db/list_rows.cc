// The sections stored as one row per list element. Each statement text is
// prepared once per connection and executed for every element of a list,
// the whole list at once where the server takes bulk execution.
#include <string_view>

#include "common/text.h"
#include "storage_db/column_limits.h"
#include "storage_db/column_values.h"
#include "storage_db/detail_rows.h"

namespace quilmor {
namespace {

constexpr std::string_view kInsertModule =
    "INSERT INTO memorias_modulos\n"
    "                    (auditoria_id, equipo_id, bank_label, "
    "capacidad_bytes, "
    "fabricante, part_number, numero_serie, tipo_memoria, velocidad_mts)\n"
    "                   VALUES (:auditoria_id, :equipo_id, :bank_label, "
    ":capacidad_bytes, :fabricante, :part_number, "
    ":numero_serie, :tipo_memoria, :velocidad_mts)";

constexpr std::string_view kInsertDrive =
    "INSERT INTO discos_fisicos\n"
    "                    (auditoria_id, equipo_id, indice, modelo, "
    "numero_serie, bus_type, capacidad_bytes, smart_health, "
    "desgaste_porcentaje, temperatura_celsius)\n"
    "                   VALUES (:auditoria_id, :equipo_id, :indice, :modelo, "
    ":numero_serie, :bus_type, "
    ":capacidad_bytes, :smart_health, :desgaste_porcentaje, "
    ":temperatura_celsius)";

constexpr std::string_view kInsertVolume =
    "INSERT INTO particiones_logicas\n"
    "                    (auditoria_id, equipo_id, letra_unidad, etiqueta, "
    "sistema_archivos, total_bytes, libre_bytes, porcentaje_libre, "
    "bitlocker_cifrado)\n"
    "                   VALUES (:auditoria_id, :equipo_id, :letra_unidad, "
    ":etiqueta, :sistema_archivos, :total_bytes, "
    ":libre_bytes, :porcentaje_libre, :bitlocker_cifrado)";

constexpr std::string_view kInsertUser =
    "INSERT INTO usuarios_locales\n"
    "                    (auditoria_id, equipo_id, username, nombre_completo, "
    "es_administrador, cuenta_habilitada, ultimo_inicio_sesion, "
    "dias_sin_acceso, contrasena_expira, perfil_ruta, perfil_tamano_bytes)\n"
    "                   VALUES (:auditoria_id, :equipo_id, :username, "
    ":nombre_completo, :es_administrador, :cuenta_habilitada, "
    ":ultimo_inicio_sesion, :dias_sin_acceso, :contrasena_expira, "
    ":perfil_ruta, :perfil_tamano_bytes)";

constexpr std::string_view kInsertStartup =
    "INSERT INTO programas_inicio\n"
    "                    (auditoria_id, equipo_id, nombre, comando, "
    "ubicacion_registro)\n"
    "                   VALUES (:auditoria_id, :equipo_id, :nombre, :comando, "
    ":ubicacion_registro)";

constexpr std::string_view kInsertGpu =
    "INSERT INTO tarjetas_video\n"
    "                    (auditoria_id, equipo_id, nombre, driver_version, "
    "driver_fecha, vram_bytes)\n"
    "                   VALUES (:auditoria_id, :equipo_id, :nombre, "
    ":driver_version, :driver_fecha, :vram_bytes)";

constexpr std::string_view kInsertAdapter =
    "INSERT INTO adaptadores_red\n"
    "                    (auditoria_id, equipo_id, descripcion, mac_address, "
    "ip_addresses, velocidad_mbps, dhcp_habilitado)\n"
    "                   VALUES (:auditoria_id, :equipo_id, :descripcion, "
    ":mac_address, :ip_addresses, :velocidad_mbps, "
    ":dhcp_habilitado)";

constexpr std::string_view kInsertSoftware =
    "INSERT INTO software_instalado\n"
    "                    (auditoria_id, equipo_id, nombre, version, "
    "fabricante, fecha_instalacion, \n"
    "                     tamano_bytes, ubicacion_instalacion, es_sospechoso, "
    "categoria_riesgo, \n"
    "                     motivo_sospecha, origen_registro)\n"
    "                   VALUES (:auditoria_id, :equipo_id, :nombre, :version, "
    ":fabricante, :fecha_instalacion, "
    ":tamano_bytes, :ubicacion_instalacion, :es_sospechoso, :categoria_riesgo, "
    ":motivo_sospecha, :origen_registro)";

// Runs `sql` once per element with the values `params` gives for it, all
// in one round trip where the server takes it. No row of these tables
// refers to another, so no element needs the id of the one before.
template <class T, class Params>
Status insert_each(DbConnection& db, std::string_view sql,
                   const SnapshotIds& ids, const std::vector<T>& elements,
                   Params params) {
  std::vector<DbParams> rows;
  rows.reserve(elements.size());
  for (const T& element : elements) {
    rows.push_back(with_ids(ids, params(element)));
  }
  return db.execute_each(sql, rows);
}

}  // namespace

Status write_memory_modules(DbConnection& db, const SnapshotIds& ids,
                            const AuditReport& r) {
  return insert_each(db, kInsertModule, ids, r.memory.modules,
                     [](const MemoryModule& m) -> DbParams {
                       return {
                           {"bank_label", db_column_text(m.bank_label)},
                           {"capacidad_bytes", db_unsigned(m.capacity_bytes)},
                           {"fabricante", db_column_text(m.manufacturer)},
                           {"part_number", db_column_text(m.part_number)},
                           {"numero_serie", db_column_text(m.serial_number)},
                           {"tipo_memoria", db_column_text(m.memory_type)},
                           {"velocidad_mts", db_unsigned(m.speed_mts)},
                       };
                     });
}

Status write_physical_drives(DbConnection& db, const SnapshotIds& ids,
                             const AuditReport& r) {
  return insert_each(
      db, kInsertDrive, ids, r.storage.physical_drives,
      [](const PhysicalDrive& d) -> DbParams {
        return {
            {"indice", db_unsigned(d.index)},
            {"modelo", db_column_text(d.model)},
            {"numero_serie", db_column_text(d.serial_number)},
            {"bus_type", db_column_text(d.bus_type)},
            {"capacidad_bytes", db_unsigned(d.size_bytes)},
            {"smart_health", db_column_text(d.smart_health)},
            {"desgaste_porcentaje", db_unsigned_or_null(d.wear_percentage)},
            {"temperatura_celsius", db_signed_or_null(d.temperature_celsius)},
        };
      });
}

Status write_logical_volumes(DbConnection& db, const SnapshotIds& ids,
                             const AuditReport& r) {
  return insert_each(
      db, kInsertVolume, ids, r.storage.logical_volumes,
      [](const LogicalVolume& v) -> DbParams {
        return {
            {"letra_unidad", db_column_text(v.letter)},
            {"etiqueta", db_column_text(v.label)},
            {"sistema_archivos", db_column_text(v.filesystem)},
            {"total_bytes", db_unsigned(v.total_bytes)},
            {"libre_bytes", db_unsigned(v.free_bytes)},
            {"porcentaje_libre", db_float(v.free_percentage)},
            {"bitlocker_cifrado", db_bool(v.bitlocker_encrypted)},
        };
      });
}

Status write_users(DbConnection& db, const SnapshotIds& ids,
                   const AuditReport& r) {
  return insert_each(
      db, kInsertUser, ids, r.users, [](const LocalUser& u) -> DbParams {
        return {
            {"username", db_column_text(u.username)},
            {"nombre_completo", db_column_text(u.full_name)},
            {"es_administrador", db_bool(u.is_admin)},
            {"cuenta_habilitada", db_bool(u.enabled)},
            {"ultimo_inicio_sesion", db_column_text_or_null(u.last_logon)},
            {"dias_sin_acceso", db_signed_or_null(u.days_inactive)},
            {"contrasena_expira", db_bool(u.password_expires)},
            {"perfil_ruta", db_column_text(u.profile_path)},
            {"perfil_tamano_bytes", db_unsigned(u.profile_size_bytes)},
        };
      });
}

Status write_startup_apps(DbConnection& db, const SnapshotIds& ids,
                          const AuditReport& r) {
  return insert_each(db, kInsertStartup, ids, r.startup_apps,
                     [](const StartupApp& a) -> DbParams {
                       return {
                           {"nombre", db_column_text(a.name)},
                           {"comando", db_column_text(a.command)},
                           {"ubicacion_registro", db_column_text(a.location)},
                       };
                     });
}

Status write_gpus(DbConnection& db, const SnapshotIds& ids,
                  const AuditReport& r) {
  return insert_each(
      db, kInsertGpu, ids, r.gpu, [](const GpuInfo& g) -> DbParams {
        return {
            {"nombre", db_column_text(g.name)},
            {"driver_version", db_column_text(g.driver_version)},
            {"driver_fecha", db_text_or_null(date_prefix(g.driver_date))},
            {"vram_bytes", db_unsigned(g.vram_bytes)},
        };
      });
}

Status write_network_adapters(DbConnection& db, const SnapshotIds& ids,
                              const AuditReport& r) {
  return insert_each(
      db, kInsertAdapter, ids, r.network,
      [](const NetworkAdapter& n) -> DbParams {
        return {
            {"descripcion", db_column_text(n.description)},
            {"mac_address", db_column_text(n.mac_address)},
            {"ip_addresses", db_column_text(join(n.ip_addresses, ", "))},
            {"velocidad_mbps", db_unsigned(n.speed_mbps)},
            {"dhcp_habilitado", db_bool(n.dhcp_enabled)},
        };
      });
}

Status write_installed_software(DbConnection& db, const SnapshotIds& ids,
                                const AuditReport& r) {
  return insert_each(
      db, kInsertSoftware, ids, r.installed_software,
      [](const InstalledSoftware& s) -> DbParams {
        return {
            {"nombre", db_column_text(s.name)},
            {"version", db_column_text_or_null(s.version)},
            {"fabricante", db_column_text_or_null(s.publisher)},
            {"fecha_instalacion", db_column_text_or_null(s.install_date)},
            {"tamano_bytes", db_unsigned(s.size_bytes)},
            {"ubicacion_instalacion",
             db_column_text_or_null(s.install_location)},
            {"es_sospechoso", db_bool(s.is_suspicious)},
            {"categoria_riesgo",
             db_column_text(s.risk_category, kRiskCategoryColumn)},
            {"motivo_sospecha", db_column_text_or_null(s.suspicion_reason)},
            {"origen_registro",
             db_column_text(s.registry_origin, kRegistryOriginColumn)},
        };
      });
}

}  // namespace quilmor
