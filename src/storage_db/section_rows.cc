// The sections stored as one row per snapshot.
#include <string_view>

#include "storage_db/column_limits.h"
#include "storage_db/column_values.h"
#include "storage_db/detail_rows.h"

namespace quilmor {
namespace {

// Each placeholder must match a key bound by its writer below. The two id placeholders are filled
// by with_ids, so every statement of this file uses those two names.
constexpr std::string_view kInsertOs =
    "INSERT INTO sistema_operativo\n"
    "                (auditoria_id, equipo_id, nombre, version_display, build, "
    "ubr, arquitectura, ultimo_parche_fecha, dias_sin_parches, "
    "windows11_compatible)\n"
    "               VALUES (:auditoria_id, :equipo_id, :nombre, "
    ":version_display, :build, :ubr, :arquitectura, "
    ":ultimo_parche_fecha, :dias_sin_parches, :windows11_compatible)";

// Every column except the two ids is filled from MotherboardInfo; the TPM ones come from its
// nested tpm record.
constexpr std::string_view kInsertBoard =
    "INSERT INTO placa_base_seguridad\n"
    "                (auditoria_id, equipo_id, fabricante, modelo, "
    "numero_serie, bios_version, bios_fecha, modo_arranque, "
    "secure_boot_habilitado, tpm_presente, tpm_version, tpm_habilitado)\n"
    "               VALUES (:auditoria_id, :equipo_id, :fabricante, :modelo, "
    ":numero_serie, :bios_version, :bios_fecha, "
    ":modo_arranque, :secure_boot_habilitado, :tpm_presente, :tpm_version, "
    ":tpm_habilitado)";

constexpr std::string_view kInsertCpu =
    "INSERT INTO procesadores\n"
    "                (auditoria_id, equipo_id, nombre, fabricante, socket, "
    "cores_fisicos, threads_logicos, frecuencia_base_mhz, win11_compatible)\n"
    "               VALUES (:auditoria_id, :equipo_id, :nombre, :fabricante, "
    ":socket, :cores_fisicos, "
    ":threads_logicos, :frecuencia_base_mhz, :win11_compatible)";

// One row per snapshot with the global figures only; no column here takes the module list.
constexpr std::string_view kInsertMemory =
    "INSERT INTO memorias_global\n"
    "                (auditoria_id, equipo_id, capacidad_total_bytes, "
    "memoria_libre_bytes, porcentaje_uso, slots_totales, slots_ocupados)\n"
    "               VALUES (:auditoria_id, :equipo_id, :capacidad_total_bytes, "
    ":memoria_libre_bytes, :porcentaje_uso, :slots_totales, :slots_ocupados)";

constexpr std::string_view kInsertHygiene =
    "INSERT INTO higiene_disco\n"
    "                (auditoria_id, equipo_id, windows_old_bytes, "
    "softwaredistribution_bytes, temp_sistema_bytes, memory_dump_bytes, "
    "papelera_reciclaje_bytes, hiberfil_bytes, total_recuperable_bytes, "
    "ultimo_limpiado_bytes, ultimo_limpiado_archivos, fecha_ultima_limpieza)\n"
    "               VALUES (:auditoria_id, :equipo_id, :windows_old_bytes, "
    ":softwaredistribution_bytes, :temp_sistema_bytes, :memory_dump_bytes, "
    ":papelera_reciclaje_bytes, :hiberfil_bytes, :total_recuperable_bytes, "
    ":ultimo_limpiado_bytes, :ultimo_limpiado_archivos, "
    ":fecha_ultima_limpieza)";

// The line breaks and spaces inside the column list are only whitespace to SQL and change nothing
// in the insert.
constexpr std::string_view kInsertCleanup =
    "INSERT INTO historial_limpieza_ejecutada\n"
    "                        (auditoria_id, equipo_id, bytes_liberados, "
    "archivos_eliminados, \n"
    "                         tmp_bytes_liberados, chk_bytes_liberados, "
    "log_bytes_liberados, \n"
    "                         swdist_bytes_liberados, dumps_bytes_liberados, "
    "papelera_bytes_liberados, \n"
    "                         duracion_ms, modo_ejecucion)\n"
    "                       VALUES (:auditoria_id, :equipo_id, "
    ":bytes_liberados, :archivos_eliminados, :tmp_bytes_liberados, "
    ":chk_bytes_liberados, :log_bytes_liberados, :swdist_bytes_liberados, "
    ":dumps_bytes_liberados, :papelera_bytes_liberados, :duracion_ms, "
    ":modo_ejecucion)";

constexpr std::string_view kInsertOffice =
    "INSERT INTO software_office_licencia\n"
    "                (auditoria_id, equipo_id, office_instalado, edicion, "
    "version_completa, \n"
    "                 arquitectura, canal_actualizacion, estado_licencia, "
    "tipo_licencia, detalles_licencia)\n"
    "               VALUES (:auditoria_id, :equipo_id, :office_instalado, "
    ":edicion, :version_completa, :arquitectura, :canal_actualizacion, "
    ":estado_licencia, :tipo_licencia, :detalles_licencia)";

}  // namespace

// Appends the snapshot and machine identifiers after the section's own parameters. Placeholders
// are named, so putting them last does not affect which column each value reaches. The snapshot id
// is bound unsigned and the machine id signed.
DbParams with_ids(const SnapshotIds& ids, DbParams rest) {
  rest.push_back({"auditoria_id", db_unsigned(ids.snapshot_id)});
  rest.push_back({"equipo_id", db_signed(ids.machine_id)});
  return rest;
}

// Writes one sistema_operativo row. The last patch date and the days since it go through the
// or-null helpers, while the other columns use the plain helpers.
Status write_os(DbConnection& db, const SnapshotIds& ids,
                const AuditReport& r) {
  const OsInfo& os = r.os;
  // The status of execute is returned as it is; nothing here undoes earlier rows, which is left to
  // the caller's transaction.
  return db.execute(
      kInsertOs,
      with_ids(ids, {
                        {"nombre", db_column_text(os.name)},
                        {"version_display", db_column_text(os.version_display)},
                        {"build", db_column_text(os.build)},
                        {"ubr", db_unsigned(os.ubr)},
                        {"arquitectura", db_column_text(os.architecture)},
                        {"ultimo_parche_fecha",
                         db_column_text_or_null(os.last_patch_date)},
                        {"dias_sin_parches",
                         db_signed_or_null(os.days_since_last_patch)},
                        {"windows11_compatible", db_bool(os.win11_compatible)},
                    }));
}

// Writes the placa_base_seguridad row; modelo takes the board's product field. The BIOS date is
// the only text here passed through date_prefix and bound with db_text_or_null rather than a
// column-text helper.
Status write_board(DbConnection& db, const SnapshotIds& ids,
                   const AuditReport& r) {
  const MotherboardInfo& b = r.motherboard;
  return db.execute(
      kInsertBoard,
      with_ids(ids,
               {
                   {"fabricante", db_column_text(b.manufacturer)},
                   {"modelo", db_column_text(b.product)},
                   {"numero_serie", db_column_text(b.serial_number)},
                   {"bios_version", db_column_text(b.bios_version)},
                   {"bios_fecha", db_text_or_null(date_prefix(b.bios_date))},
                   {"modo_arranque", db_column_text(b.boot_mode)},
                   {"secure_boot_habilitado", db_bool(b.secure_boot_enabled)},
                   {"tpm_presente", db_bool(b.tpm.present)},
                   {"tpm_version", db_column_text(b.tpm.spec_version)},
                   {"tpm_habilitado", db_bool(b.tpm.enabled)},
               }));
}

// One procesadores row per snapshot; the core and thread counts and the base clock are bound
// unsigned, as read.
Status write_cpu(DbConnection& db, const SnapshotIds& ids,
                 const AuditReport& r) {
  const CpuInfo& c = r.cpu;
  return db.execute(
      kInsertCpu,
      with_ids(ids, {
                        {"nombre", db_column_text(c.name)},
                        {"fabricante", db_column_text(c.manufacturer)},
                        {"socket", db_column_text(c.socket)},
                        {"cores_fisicos", db_unsigned(c.cores_physical)},
                        {"threads_logicos", db_unsigned(c.threads_logical)},
                        {"frecuencia_base_mhz", db_unsigned(c.base_clock_mhz)},
                        {"win11_compatible", db_bool(c.win11_compatible)},
                    }));
}

// Only the global memory figures are written; the modules listed in MemoryInfo are not written by
// this file. The use percentage is the only floating value bound.
Status write_memory(DbConnection& db, const SnapshotIds& ids,
                    const AuditReport& r) {
  const MemoryInfo& m = r.memory;
  return db.execute(
      kInsertMemory,
      with_ids(ids, {
                        {"capacidad_total_bytes",
                         db_unsigned(m.total_capacity_bytes)},
                        {"memoria_libre_bytes", db_unsigned(m.free_bytes)},
                        {"porcentaje_uso", db_float(m.usage_percentage)},
                        {"slots_totales", db_unsigned(m.slots_total)},
                        {"slots_ocupados", db_unsigned(m.slots_used)},
                    }));
}

// Stores the reclaimable total as the report carries it; it is not summed here from the other byte
// columns.
Status write_hygiene(DbConnection& db, const SnapshotIds& ids,
                     const AuditReport& r) {
  const HygieneInfo& h = r.hygiene;
  // The last-cleanup bytes, files and date come from HygieneInfo, not from clean_report, which
  // write_cleanup_history stores in its own table.
  return db.execute(
      kInsertHygiene,
      with_ids(
          ids,
          {
              {"windows_old_bytes", db_unsigned(h.windows_old_bytes)},
              {"softwaredistribution_bytes",
               db_unsigned(h.softwaredistribution_bytes)},
              {"temp_sistema_bytes", db_unsigned(h.temp_system_bytes)},
              {"memory_dump_bytes", db_unsigned(h.memory_dump_bytes)},
              {"papelera_reciclaje_bytes", db_unsigned(h.recycle_bin_bytes)},
              {"hiberfil_bytes", db_unsigned(h.hiberfil_bytes)},
              {"total_recuperable_bytes",
               db_unsigned(h.total_reclaimable_bytes)},
              {"ultimo_limpiado_bytes", db_unsigned(h.last_cleanup_bytes)},
              {"ultimo_limpiado_archivos", db_unsigned(h.last_cleanup_files)},
              {"fecha_ultima_limpieza",
               db_column_text_or_null(h.last_cleanup_date)},
          }));
}

// Only both counts at zero skip the row. A run that freed 0 bytes but deleted 3 files is written,
// and the per-category byte fields are not checked. A skip returns Ok, so the caller's sequence
// goes on.
Status write_cleanup_history(DbConnection& db, const SnapshotIds& ids,
                             const AuditReport& r) {
  // A cleanup that ran and found nothing leaves no history.
  if (!r.clean_report || (r.clean_report->bytes_freed == 0 &&
                          r.clean_report->files_deleted == 0)) {
    return Status::Ok();
  }
  const CleanReport& c = *r.clean_report;
  // run_mode is the only value here given an explicit limit, kRunModeColumn, alongside the text
  // itself.
  return db.execute(
      kInsertCleanup,
      with_ids(
          ids,
          {
              {"bytes_liberados", db_unsigned(c.bytes_freed)},
              {"archivos_eliminados", db_unsigned(c.files_deleted)},
              {"tmp_bytes_liberados", db_unsigned(c.tmp_bytes)},
              {"chk_bytes_liberados", db_unsigned(c.chk_bytes)},
              {"log_bytes_liberados", db_unsigned(c.log_bytes)},
              {"swdist_bytes_liberados", db_unsigned(c.swdist_bytes)},
              {"dumps_bytes_liberados", db_unsigned(c.dumps_bytes)},
              {"papelera_bytes_liberados", db_unsigned(c.recycle_bin_bytes)},
              {"duracion_ms", db_unsigned(c.duration_ms)},
              {"modo_ejecucion", db_column_text(c.run_mode, kRunModeColumn)},
          }));
}

// A row is written for every snapshot, also when Office is not installed, with office_instalado
// then false. Edition, version, architecture, channel and details use the or-null helpers; the
// licence state and type use the plain text helper.
Status write_office_license(DbConnection& db, const SnapshotIds& ids,
                            const AuditReport& r) {
  const OfficeLicense& o = r.office_license;
  return db.execute(
      kInsertOffice,
      with_ids(ids,
               {
                   {"office_instalado", db_bool(o.installed)},
                   {"edicion", db_column_text_or_null(o.edition)},
                   {"version_completa", db_column_text_or_null(o.version)},
                   {"arquitectura", db_column_text_or_null(o.architecture)},
                   {"canal_actualizacion", db_column_text_or_null(o.channel)},
                   {"estado_licencia", db_column_text(o.license_state)},
                   {"tipo_licencia", db_column_text(o.license_type)},
                   {"detalles_licencia", db_column_text_or_null(o.details)},
               }));
}

}  // namespace quilmor
