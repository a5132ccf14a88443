/*
 * Two fixed tables drive the Equipo page: shown_sections lists the tables that show one snapshot,
 * and compared_sections lists what the comparison of two snapshots reads. Each table is a
 * function-local static vector built on first call and returned by reference, so every caller
 * walks the same entries. Each statement binds the snapshot id as :a. machine_page pairs a shown
 * section's columns with its SELECT by position, so the headings must follow the SELECT order. A
 * compared section either returns (key, value) rows or, when it has fields, one row whose columns
 * each become a named item.
 */
#include "console/machine_sections.h"

namespace quilmor::console {
namespace {

// Short aliases for the tables below. A column that names no kind keeps ShownColumn's default,
// kText.
constexpr ColumnKind kYesNo = ColumnKind::kYesNo;
constexpr ColumnKind kBytes = ColumnKind::kBytes;

}  // namespace

const std::vector<ShownSection>& shown_sections() {
  // The order of the entries is the order of the sections on the page. Pairing is by position: in
  // "Memoria", capacidad_total_bytes and memoria_libre_bytes read as gigabytes and porcentaje_uso
  // as plain text, so reordering the SELECT without reordering the headings would put each value
  // under another column's label. In "Higiene del disco", `{"Archivos", {}}` value-initializes the
  // kind to its first enumerator, kText. Sections with a natural key order their rows by it (bank,
  // disk index, drive letter, username, name); the others return rows in whatever order the
  // database gives.
  static const std::vector<ShownSection> sections = {
      {"Sistema operativo",
       "SELECT nombre, version_display, build, ubr, arquitectura,"
       " ultimo_parche_fecha, dias_sin_parches, windows11_compatible"
       " FROM v_seccion_sistema_operativo WHERE auditoria_id = :a",
       {{"Nombre"},
        {"Versión"},
        {"Build"},
        {"UBR"},
        {"Arquitectura"},
        {"Último parche"},
        {"Días sin parches"},
        {"Build de Windows 11", kYesNo}}},
      {"Placa base, firmware y TPM",
       "SELECT fabricante, modelo, numero_serie, bios_version, bios_fecha,"
       " modo_arranque, secure_boot_habilitado, tpm_presente, tpm_version,"
       " tpm_habilitado"
       " FROM v_seccion_placa_base_seguridad WHERE auditoria_id = :a",
       {{"Fabricante"},
        {"Modelo"},
        {"Serie"},
        {"BIOS"},
        {"Fecha de la BIOS"},
        {"Arranque"},
        {"Secure Boot", kYesNo},
        {"TPM presente", kYesNo},
        {"Versión del TPM"},
        {"TPM habilitado", kYesNo}}},
      {"Procesador",
       "SELECT nombre, fabricante, socket, cores_fisicos, threads_logicos,"
       " frecuencia_base_mhz, win11_compatible"
       " FROM v_seccion_procesadores WHERE auditoria_id = :a",
       {{"Nombre"},
        {"Fabricante"},
        {"Socket"},
        {"Núcleos"},
        {"Hilos"},
        {"MHz"},
        {"Apto para Windows 11", kYesNo}}},
      {"Memoria",
       "SELECT capacidad_total_bytes, memoria_libre_bytes, porcentaje_uso,"
       " slots_totales, slots_ocupados"
       " FROM v_seccion_memorias_global WHERE auditoria_id = :a",
       {{"Total", kBytes},
        {"Libre", kBytes},
        {"% en uso"},
        {"Ranuras"},
        {"Ocupadas"}}},
      {"Módulos de memoria",
       "SELECT bank_label, capacidad_bytes, fabricante, part_number,"
       " numero_serie, tipo_memoria, velocidad_mts"
       " FROM v_seccion_memorias_modulos WHERE auditoria_id = :a"
       " ORDER BY bank_label",
       {{"Banco"},
        {"Capacidad", kBytes},
        {"Fabricante"},
        {"Referencia"},
        {"Serie"},
        {"Tipo"},
        {"MT/s"}}},
      {"Discos físicos",
       "SELECT indice, modelo, numero_serie, bus_type, capacidad_bytes,"
       " smart_health, desgaste_porcentaje, temperatura_celsius"
       " FROM v_seccion_discos_fisicos WHERE auditoria_id = :a ORDER BY indice",
       {{"Índice"},
        {"Modelo"},
        {"Serie"},
        {"Bus"},
        {"Capacidad", kBytes},
        {"Salud"},
        {"Desgaste %"},
        {"°C"}}},
      {"Volúmenes",
       "SELECT letra_unidad, etiqueta, sistema_archivos, total_bytes,"
       " libre_bytes, porcentaje_libre, bitlocker_cifrado"
       " FROM v_seccion_particiones_logicas WHERE auditoria_id = :a"
       " ORDER BY letra_unidad",
       {{"Unidad"},
        {"Etiqueta"},
        {"Sistema de archivos"},
        {"Total", kBytes},
        {"Libre", kBytes},
        {"% libre"},
        {"BitLocker", kYesNo}}},
      {"Tarjetas de vídeo",
       "SELECT nombre, driver_version, driver_fecha, vram_bytes"
       " FROM v_seccion_tarjetas_video WHERE auditoria_id = :a",
       {{"Nombre"}, {"Controlador"}, {"Fecha"}, {"Memoria", kBytes}}},
      {"Red",
       "SELECT descripcion, mac_address, ip_addresses, velocidad_mbps,"
       " dhcp_habilitado"
       " FROM v_seccion_adaptadores_red WHERE auditoria_id = :a",
       {{"Adaptador"}, {"MAC"}, {"IP"}, {"Mbps"}, {"DHCP", kYesNo}}},
      {"Seguridad",
       "SELECT antivirus_nombre, antivirus_activo,"
       " antivirus_firmas_actualizadas, firewall_activo, uac_habilitado,"
       " bloqueo_pantalla_timeout_minutos, bitlocker_cifrado_activo,"
       " bitlocker_porcentaje_cifrado, bitlocker_metodo_cifrado,"
       " bitlocker_has_recovery_key"
       " FROM v_seccion_seguridad_endpoint WHERE auditoria_id = :a",
       {{"Antivirus"},
        {"Activo", kYesNo},
        {"Firmas al día", kYesNo},
        {"Firewall", kYesNo},
        {"UAC", kYesNo},
        {"Bloqueo de pantalla (min)"},
        {"BitLocker", kYesNo},
        {"% cifrado"},
        {"Método"},
        {"Clave de recuperación en custodia", kYesNo}}},
      {"Usuarios locales",
       "SELECT username, nombre_completo, es_administrador, cuenta_habilitada,"
       " ultimo_inicio_sesion, dias_sin_acceso, contrasena_expira,"
       " perfil_ruta, perfil_tamano_bytes"
       " FROM v_seccion_usuarios_locales WHERE auditoria_id = :a"
       " ORDER BY username",
       {{"Usuario"},
        {"Nombre completo"},
        {"Administrador", kYesNo},
        {"Habilitada", kYesNo},
        {"Último inicio"},
        {"Días sin acceso"},
        {"La contraseña caduca", kYesNo},
        {"Perfil"},
        {"Tamaño del perfil", kBytes}}},
      {"Programas de inicio",
       "SELECT nombre, comando, ubicacion_registro"
       " FROM v_seccion_programas_inicio WHERE auditoria_id = :a"
       " ORDER BY nombre",
       {{"Nombre"}, {"Comando"}, {"Ubicación"}}},
      {"Software instalado",
       "SELECT nombre, version, fabricante, fecha_instalacion, tamano_bytes,"
       " categoria_riesgo, motivo_sospecha"
       " FROM v_seccion_software_instalado WHERE auditoria_id = :a"
       " ORDER BY nombre, version",
       {{"Nombre"},
        {"Versión"},
        {"Fabricante"},
        {"Instalado"},
        {"Tamaño", kBytes},
        {"Riesgo"},
        {"Motivo"}}},
      {"Office",
       "SELECT office_instalado, edicion, version_completa, arquitectura,"
       " canal_actualizacion, estado_licencia, tipo_licencia,"
       " detalles_licencia"
       " FROM v_seccion_software_office_licencia WHERE auditoria_id = :a",
       {{"Instalado", kYesNo},
        {"Edición"},
        {"Versión"},
        {"Arquitectura"},
        {"Canal"},
        {"Licencia"},
        {"Tipo de licencia"},
        {"Detalles"}}},
      {"Higiene del disco",
       "SELECT windows_old_bytes, softwaredistribution_bytes,"
       " temp_sistema_bytes, memory_dump_bytes, papelera_reciclaje_bytes,"
       " hiberfil_bytes, total_recuperable_bytes, ultimo_limpiado_bytes,"
       " ultimo_limpiado_archivos, fecha_ultima_limpieza"
       " FROM v_seccion_higiene_disco WHERE auditoria_id = :a",
       {{"Windows.old", kBytes},
        {"SoftwareDistribution", kBytes},
        {"Temporales", kBytes},
        {"Volcados", kBytes},
        {"Papelera", kBytes},
        {"hiberfil.sys", kBytes},
        {"Recuperable", kBytes},
        {"Última limpieza", kBytes},
        {"Archivos", {}},
        {"Fecha"}}},
  };
  // A reference to the static, which stays valid for the rest of the program.
  return sections;
}

const std::vector<ComparedSection>& compared_sections() {
  // In the sections without fields, the first column is the key that identifies an item in both
  // snapshots, and the second is a one-line summary whose change counts as "Cambiado". For
  // example, a volume is keyed by its letter and summarized as "NTFS, 476.94 GB, BitLocker":
  // 512110190592 bytes divided by 2^30 is 476.94, and the 'en_US' locale uses a dot for decimals.
  // CONCAT_WS skips NULL parts of a key, while a NULL part inside CONCAT makes the whole summary
  // NULL. Software keeps an empty string where the version is NULL. "Postura de seguridad" LEFT
  // JOINs the board and OS views, so a missing board or OS row still yields the endpoint row, with
  // those columns NULL.
  static const std::vector<ComparedSection> sections = {
      {"Software",
       "SELECT nombre, COALESCE(version, '')"
       " FROM v_seccion_software_instalado WHERE auditoria_id = :a"},
      {"Módulos de memoria",
       "SELECT CONCAT_WS(' · ', bank_label, numero_serie),"
       " CONCAT(FORMAT(capacidad_bytes / 1073741824, 2, 'en_US'), ' GB ',"
       " tipo_memoria)"
       " FROM v_seccion_memorias_modulos WHERE auditoria_id = :a"},
      {"Discos físicos",
       "SELECT CONCAT_WS(' · ', modelo, numero_serie),"
       " CONCAT(FORMAT(capacidad_bytes / 1073741824, 2, 'en_US'), ' GB, ',"
       " smart_health)"
       " FROM v_seccion_discos_fisicos WHERE auditoria_id = :a"},
      {"Volúmenes",
       "SELECT letra_unidad,"
       " CONCAT(sistema_archivos, ', ',"
       " FORMAT(total_bytes / 1073741824, 2, 'en_US'), ' GB',"
       " IF(bitlocker_cifrado = 1, ', BitLocker', ''))"
       " FROM v_seccion_particiones_logicas WHERE auditoria_id = :a"},
      {"Usuarios locales",
       "SELECT username,"
       " CONCAT(IF(es_administrador = 1, 'administrador', 'usuario'),"
       " IF(cuenta_habilitada = 1, '', ', deshabilitada'))"
       " FROM v_seccion_usuarios_locales WHERE auditoria_id = :a"},
      {"Programas de inicio",
       "SELECT CONCAT_WS(' · ', nombre, ubicacion_registro), comando"
       " FROM v_seccion_programas_inicio WHERE auditoria_id = :a"},
      {"Postura de seguridad",
       "SELECT x.antivirus_nombre, x.antivirus_activo,"
       " x.antivirus_firmas_actualizadas, x.firewall_activo, x.uac_habilitado,"
       " x.bloqueo_pantalla_timeout_minutos, x.bitlocker_cifrado_activo,"
       " p.secure_boot_habilitado, p.tpm_habilitado,"
       " CONCAT(o.nombre, ' (', o.build, ')')"
       " FROM v_seccion_seguridad_endpoint x"
       " LEFT JOIN v_seccion_placa_base_seguridad p"
       " ON p.auditoria_id = x.auditoria_id"
       " LEFT JOIN v_seccion_sistema_operativo o"
       " ON o.auditoria_id = x.auditoria_id"
       " WHERE x.auditoria_id = :a",
       {{"Antivirus"},
        {"Antivirus activo", kYesNo},
        {"Firmas al día", kYesNo},
        {"Firewall", kYesNo},
        {"UAC", kYesNo},
        {"Bloqueo de pantalla (min)"},
        {"BitLocker", kYesNo},
        {"Secure Boot", kYesNo},
        {"TPM habilitado", kYesNo},
        {"Sistema operativo"}}},
  };
  // Returns the one static list.
  return sections;
}

}  // namespace quilmor::console
