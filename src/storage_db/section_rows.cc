// The sections stored as one row per snapshot.
#include <string_view>

#include "storage_db/column_values.h"
#include "storage_db/detail_rows.h"

namespace quilmor {
namespace {

constexpr std::string_view kInsertOs =
    "INSERT INTO sistema_operativo\n"
    "                (auditoria_id, equipo_id, nombre, version_display, build, "
    "ubr, arquitectura, ultimo_parche_fecha, dias_sin_parches, "
    "windows11_compatible)\n"
    "               VALUES (:aud_id, :eq_id, :nom, :ver, :bld, :ubr, :arch, "
    ":patch, :dias, :win11)";

constexpr std::string_view kInsertBoard =
    "INSERT INTO placa_base_seguridad\n"
    "                (auditoria_id, equipo_id, fabricante, modelo, "
    "numero_serie, bios_version, bios_fecha, modo_arranque, "
    "secure_boot_habilitado, tpm_presente, tpm_version, tpm_habilitado)\n"
    "               VALUES (:aud_id, :eq_id, :fab, :mod, :ser, :bver, :bdate, "
    ":boot, :sec, :tpmp, :tpmv, :tpme)";

constexpr std::string_view kInsertCpu =
    "INSERT INTO procesadores\n"
    "                (auditoria_id, equipo_id, nombre, fabricante, socket, "
    "cores_fisicos, threads_logicos, frecuencia_base_mhz, win11_compatible)\n"
    "               VALUES (:aud_id, :eq_id, :nom, :fab, :sock, :cores, "
    ":threads, :clk, :win11)";

constexpr std::string_view kInsertMemory =
    "INSERT INTO memorias_global\n"
    "                (auditoria_id, equipo_id, capacidad_total_bytes, "
    "memoria_libre_bytes, porcentaje_uso, slots_totales, slots_ocupados)\n"
    "               VALUES (:aud_id, :eq_id, :tot, :free, :pct, :stot, :suse)";

constexpr std::string_view kInsertHygiene =
    "INSERT INTO higiene_disco\n"
    "                (auditoria_id, equipo_id, windows_old_bytes, "
    "softwaredistribution_bytes, temp_sistema_bytes, memory_dump_bytes, "
    "papelera_reciclaje_bytes, hiberfil_bytes, total_recuperable_bytes, "
    "ultimo_limpiado_bytes, ultimo_limpiado_archivos, fecha_ultima_limpieza)\n"
    "               VALUES (:aud_id, :eq_id, :wold, :sdist, :temp, :mdump, "
    ":recycle, :hiber, :totrec, :u_bytes, :u_arch, :u_fecha)";

constexpr std::string_view kInsertCleanup =
    "INSERT INTO historial_limpieza_ejecutada\n"
    "                        (auditoria_id, equipo_id, bytes_liberados, "
    "archivos_eliminados, \n"
    "                         tmp_bytes_liberados, chk_bytes_liberados, "
    "log_bytes_liberados, \n"
    "                         swdist_bytes_liberados, dumps_bytes_liberados, "
    "papelera_bytes_liberados, \n"
    "                         duracion_ms, modo_ejecucion)\n"
    "                       VALUES (:aud_id, :eq_id, :bytes, :arch, :tmp, "
    ":chk, :log, :swdist, :dumps, :pap, :dur, :modo)";

constexpr std::string_view kInsertOffice =
    "INSERT INTO software_office_licencia\n"
    "                (auditoria_id, equipo_id, office_instalado, edicion, "
    "version_completa, \n"
    "                 arquitectura, canal_actualizacion, estado_licencia, "
    "tipo_licencia, detalles_licencia)\n"
    "               VALUES (:aud_id, :eq_id, :inst, :ed, :ver, :arq, :chan, "
    ":est, :tipo, :det)";

}  // namespace

DbParams with_ids(const SnapshotIds& ids, DbParams rest) {
  rest.push_back({"aud_id", db_unsigned(ids.auditoria_id)});
  rest.push_back({"eq_id", db_signed(ids.equipo_id)});
  return rest;
}

Status write_os(DbConnection& db, const SnapshotIds& ids,
                const AuditReport& r) {
  const OsInfo& os = r.os;
  return db.execute(
      kInsertOs,
      with_ids(ids, {
                        {"nom", db_text(os.name)},
                        {"ver", db_text(os.version_display)},
                        {"bld", db_text(os.build)},
                        {"ubr", db_unsigned(os.ubr)},
                        {"arch", db_text(os.architecture)},
                        {"patch", db_text_or_null(os.last_patch_date)},
                        {"dias", db_signed_or_null(os.days_since_last_patch)},
                        {"win11", db_bool(os.win11_compatible)},
                    }));
}

Status write_board(DbConnection& db, const SnapshotIds& ids,
                   const AuditReport& r) {
  const MotherboardInfo& b = r.motherboard;
  return db.execute(
      kInsertBoard,
      with_ids(ids, {
                        {"fab", db_text(b.manufacturer)},
                        {"mod", db_text(b.product)},
                        {"ser", db_text(b.serial_number)},
                        {"bver", db_text(b.bios_version)},
                        {"bdate", db_text_or_null(date_prefix(b.bios_date))},
                        {"boot", db_text(b.boot_mode)},
                        {"sec", db_bool(b.secure_boot_enabled)},
                        {"tpmp", db_bool(b.tpm.present)},
                        {"tpmv", db_text(b.tpm.spec_version)},
                        {"tpme", db_bool(b.tpm.enabled)},
                    }));
}

Status write_cpu(DbConnection& db, const SnapshotIds& ids,
                 const AuditReport& r) {
  const CpuInfo& c = r.cpu;
  return db.execute(
      kInsertCpu, with_ids(ids, {
                                    {"nom", db_text(c.name)},
                                    {"fab", db_text(c.manufacturer)},
                                    {"sock", db_text(c.socket)},
                                    {"cores", db_unsigned(c.cores_physical)},
                                    {"threads", db_unsigned(c.threads_logical)},
                                    {"clk", db_unsigned(c.base_clock_mhz)},
                                    {"win11", db_bool(c.win11_compatible)},
                                }));
}

Status write_memory(DbConnection& db, const SnapshotIds& ids,
                    const AuditReport& r) {
  const MemoryInfo& m = r.memory;
  return db.execute(
      kInsertMemory,
      with_ids(ids, {
                        {"tot", db_unsigned(m.total_capacity_bytes)},
                        {"free", db_unsigned(m.free_bytes)},
                        {"pct", db_float(m.usage_percentage)},
                        {"stot", db_unsigned(m.slots_total)},
                        {"suse", db_unsigned(m.slots_used)},
                    }));
}

Status write_hygiene(DbConnection& db, const SnapshotIds& ids,
                     const AuditReport& r) {
  const HygieneInfo& h = r.hygiene;
  return db.execute(
      kInsertHygiene,
      with_ids(ids, {
                        {"wold", db_unsigned(h.windows_old_bytes)},
                        {"sdist", db_unsigned(h.softwaredistribution_bytes)},
                        {"temp", db_unsigned(h.temp_system_bytes)},
                        {"mdump", db_unsigned(h.memory_dump_bytes)},
                        {"recycle", db_unsigned(h.recycle_bin_bytes)},
                        {"hiber", db_unsigned(h.hiberfil_bytes)},
                        {"totrec", db_unsigned(h.total_reclaimable_bytes)},
                        {"u_bytes", db_unsigned(h.last_cleanup_bytes)},
                        {"u_arch", db_unsigned(h.last_cleanup_files)},
                        {"u_fecha", db_text_or_null(h.last_cleanup_date)},
                    }));
}

Status write_cleanup_history(DbConnection& db, const SnapshotIds& ids,
                             const AuditReport& r) {
  // A cleanup that ran and found nothing leaves no history.
  if (!r.clean_report || (r.clean_report->bytes_freed == 0 &&
                          r.clean_report->files_deleted == 0)) {
    return Status::Ok();
  }
  const CleanReport& c = *r.clean_report;
  return db.execute(
      kInsertCleanup,
      with_ids(ids, {
                        {"bytes", db_unsigned(c.bytes_freed)},
                        {"arch", db_unsigned(c.files_deleted)},
                        {"tmp", db_unsigned(c.tmp_bytes)},
                        {"chk", db_unsigned(c.chk_bytes)},
                        {"log", db_unsigned(c.log_bytes)},
                        {"swdist", db_unsigned(c.swdist_bytes)},
                        {"dumps", db_unsigned(c.dumps_bytes)},
                        {"pap", db_unsigned(c.recycle_bin_bytes)},
                        {"dur", db_unsigned(c.duration_ms)},
                        {"modo", db_text(c.run_mode)},
                    }));
}

Status write_office_license(DbConnection& db, const SnapshotIds& ids,
                            const AuditReport& r) {
  const OfficeLicense& o = r.office_license;
  return db.execute(kInsertOffice,
                    with_ids(ids, {
                                      {"inst", db_bool(o.installed)},
                                      {"ed", db_text_or_null(o.edition)},
                                      {"ver", db_text_or_null(o.version)},
                                      {"arq", db_text_or_null(o.architecture)},
                                      {"chan", db_text_or_null(o.channel)},
                                      {"est", db_text(o.license_state)},
                                      {"tipo", db_text(o.license_type)},
                                      {"det", db_text_or_null(o.details)},
                                  }));
}

}  // namespace quilmor
