-- Least-privilege roles for the agent and for reporting (MariaDB 10.11 or
-- later). Load after db/schema.sql and db/views.sql, into the same database,
-- as an account that may create roles and grant:
--   mariadb infraestructura < db/accounts.sql
-- Loading again is harmless. Then give each account its role and make it
-- the role it logs in with, for example:
--   CREATE USER 'quilmor'@'10.%' IDENTIFIED BY '...';
--   GRANT quilmor_agente TO 'quilmor'@'10.%';
--   SET DEFAULT ROLE quilmor_agente FOR 'quilmor'@'10.%';
--   CREATE USER 'informes'@'%' IDENTIFIED BY '...';
--   GRANT quilmor_informes TO 'informes'@'%';
--   SET DEFAULT ROLE quilmor_informes FOR 'informes'@'%';
--   CREATE USER 'operador'@'%' IDENTIFIED BY '...';
--   GRANT quilmor_operador TO 'operador'@'%';
--   SET DEFAULT ROLE quilmor_operador FOR 'operador'@'%';
-- Roles are server-wide; the grants below name the tables of the database
-- the script is loaded into.

CREATE ROLE IF NOT EXISTS quilmor_agente;
CREATE ROLE IF NOT EXISTS quilmor_informes;
CREATE ROLE IF NOT EXISTS quilmor_custodia;
CREATE ROLE IF NOT EXISTS quilmor_operador;
-- The retention job's role: its grants are in db/retention.sql, which
-- holds the procedures it may run (no right on any table).
CREATE ROLE IF NOT EXISTS quilmor_retencion;

-- The agent: exactly the statements it sends, column by column.
--
-- What it reads: the machine's id by its UUID; the previous snapshot's id
-- and time, its memory total and its modules' bank labels and serials (the
-- memory alerts); whether an alert of a type is still pending; and the
-- newest recovery key in custody of the machine, encrypted or sealed, with
-- its protector id, because a scan that cannot read the key carries the one
-- in custody forward (decrypting the AES form needs the custody key, which
-- only the agents hold; the sealed form opens only with the administrator's
-- private key, which no PC holds). It never reads raw_payload, never deletes, and updates only
-- the identity columns and the report time of equipos; it cannot change an
-- alert once written.
--
-- Sending a cached report first asks whether that very report is stored
-- already; it compares raw_payload_sha256, a digest the server computes,
-- so the role never needs the payloads.
GRANT SELECT (id, uuid),
      INSERT (uuid, hostname, dominio_workgroup, marca, modelo, numero_serie,
              estado),
      UPDATE (hostname, dominio_workgroup, marca, modelo, numero_serie,
              fecha_ultimo_reporte)
  ON equipos TO quilmor_agente;
GRANT SELECT (id, equipo_id, timestamp_utc, raw_payload_sha256),
      INSERT (equipo_id, timestamp_utc, uptime_segundos, ip_reporte,
              version_agente, raw_payload)
  ON auditorias_snapshot TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, nombre, version_display, build, ubr,
              arquitectura, ultimo_parche_fecha, dias_sin_parches,
              windows11_compatible)
  ON sistema_operativo TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, fabricante, modelo, numero_serie,
              bios_version, bios_fecha, modo_arranque, secure_boot_habilitado,
              tpm_presente, tpm_version, tpm_habilitado)
  ON placa_base_seguridad TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, nombre, fabricante, socket,
              cores_fisicos, threads_logicos, frecuencia_base_mhz,
              win11_compatible)
  ON procesadores TO quilmor_agente;
GRANT SELECT (auditoria_id, capacidad_total_bytes),
      INSERT (auditoria_id, equipo_id, capacidad_total_bytes,
              memoria_libre_bytes, porcentaje_uso, slots_totales,
              slots_ocupados)
  ON memorias_global TO quilmor_agente;
GRANT SELECT (auditoria_id, bank_label, numero_serie),
      INSERT (auditoria_id, equipo_id, bank_label, capacidad_bytes,
              fabricante, part_number, numero_serie, tipo_memoria,
              velocidad_mts)
  ON memorias_modulos TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, indice, modelo, numero_serie, bus_type,
              capacidad_bytes, smart_health, desgaste_porcentaje,
              temperatura_celsius)
  ON discos_fisicos TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, letra_unidad, etiqueta,
              sistema_archivos, total_bytes, libre_bytes, porcentaje_libre,
              bitlocker_cifrado)
  ON particiones_logicas TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, windows_old_bytes,
              softwaredistribution_bytes, temp_sistema_bytes,
              memory_dump_bytes, papelera_reciclaje_bytes, hiberfil_bytes,
              total_recuperable_bytes, ultimo_limpiado_bytes,
              ultimo_limpiado_archivos, fecha_ultima_limpieza)
  ON higiene_disco TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, bytes_liberados, archivos_eliminados,
              tmp_bytes_liberados, chk_bytes_liberados, log_bytes_liberados,
              swdist_bytes_liberados, dumps_bytes_liberados,
              papelera_bytes_liberados, duracion_ms, modo_ejecucion)
  ON historial_limpieza_ejecutada TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, username, nombre_completo,
              es_administrador, cuenta_habilitada, ultimo_inicio_sesion,
              dias_sin_acceso, contrasena_expira, perfil_ruta,
              perfil_tamano_bytes)
  ON usuarios_locales TO quilmor_agente;
-- Both custody forms: the AES column (DB_CUSTODY_KEY) and the sealed one
-- (DB_CUSTODY_PUBLIC_KEY); once every PC seals, db/accounts-sealed.sql
-- takes the AES column away from this role.
GRANT SELECT (id, equipo_id, bitlocker_protector_id,
              bitlocker_clave_recuperacion_cifrada,
              bitlocker_clave_recuperacion_sellada,
              bitlocker_has_recovery_key),
      INSERT (auditoria_id, equipo_id, antivirus_nombre, antivirus_activo,
              antivirus_firmas_actualizadas, firewall_activo, uac_habilitado,
              bloqueo_pantalla_timeout_minutos, bitlocker_cifrado_activo,
              bitlocker_porcentaje_cifrado, bitlocker_metodo_cifrado,
              bitlocker_protector_id, bitlocker_clave_recuperacion_cifrada,
              bitlocker_clave_recuperacion_sellada,
              bitlocker_has_recovery_key)
  ON seguridad_endpoint TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, nombre, comando, ubicacion_registro)
  ON programas_inicio TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, nombre, driver_version, driver_fecha,
              vram_bytes)
  ON tarjetas_video TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, descripcion, mac_address, ip_addresses,
              velocidad_mbps, dhcp_habilitado)
  ON adaptadores_red TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, nombre, version, fabricante,
              fecha_instalacion, tamano_bytes, ubicacion_instalacion,
              es_sospechoso, categoria_riesgo, motivo_sospecha,
              origen_registro)
  ON software_instalado TO quilmor_agente;
GRANT INSERT (auditoria_id, equipo_id, office_instalado, edicion,
              version_completa, arquitectura, canal_actualizacion,
              estado_licencia, tipo_licencia, detalles_licencia)
  ON software_office_licencia TO quilmor_agente;
GRANT SELECT (id, equipo_id, tipo_alerta, estado),
      INSERT (equipo_id, tipo_alerta, severidad, titulo, descripcion)
  ON alertas_infraestructura TO quilmor_agente;

-- Reporting: the views of db/views.sql and nothing else, read-only. The
-- tables (raw_payload, the encrypted keys) stay out of its reach.
GRANT SELECT ON v_ultima_auditoria TO quilmor_informes;
GRANT SELECT ON v_bitlocker_desactivado TO quilmor_informes;
GRANT SELECT ON v_incumple_windows11 TO quilmor_informes;
GRANT SELECT ON v_alertas_pendientes TO quilmor_informes;
GRANT SELECT ON v_software_riesgo TO quilmor_informes;
GRANT SELECT ON v_dias_sin_reporte TO quilmor_informes;
GRANT SELECT ON v_espacio_volumenes TO quilmor_informes;
-- The console's pages.
GRANT SELECT ON v_equipos_resumen TO quilmor_informes;
GRANT SELECT ON v_auditorias TO quilmor_informes;
GRANT SELECT ON v_seccion_sistema_operativo TO quilmor_informes;
GRANT SELECT ON v_seccion_placa_base_seguridad TO quilmor_informes;
GRANT SELECT ON v_seccion_procesadores TO quilmor_informes;
GRANT SELECT ON v_seccion_memorias_global TO quilmor_informes;
GRANT SELECT ON v_seccion_memorias_modulos TO quilmor_informes;
GRANT SELECT ON v_seccion_discos_fisicos TO quilmor_informes;
GRANT SELECT ON v_seccion_particiones_logicas TO quilmor_informes;
GRANT SELECT ON v_seccion_tarjetas_video TO quilmor_informes;
GRANT SELECT ON v_seccion_adaptadores_red TO quilmor_informes;
GRANT SELECT ON v_seccion_seguridad_endpoint TO quilmor_informes;
GRANT SELECT ON v_seccion_usuarios_locales TO quilmor_informes;
GRANT SELECT ON v_seccion_programas_inicio TO quilmor_informes;
GRANT SELECT ON v_seccion_software_instalado TO quilmor_informes;
GRANT SELECT ON v_seccion_software_office_licencia TO quilmor_informes;
GRANT SELECT ON v_seccion_higiene_disco TO quilmor_informes;
GRANT SELECT ON v_seccion_historial_limpieza_ejecutada TO quilmor_informes;
GRANT SELECT ON v_alertas TO quilmor_informes;
GRANT SELECT ON v_software_actual TO quilmor_informes;
GRANT SELECT ON v_software_nombres TO quilmor_informes;
GRANT SELECT ON v_valores_filtro TO quilmor_informes;
GRANT SELECT ON v_alertas_condicion TO quilmor_informes;
-- Every console user records its own logins and CSV exports.
GRANT EXECUTE ON PROCEDURE p_auditoria_registrar TO quilmor_informes;

-- Handling alerts in the console: everything the reporting role reads,
-- the procedure that changes alerts (each change with its audit row) and
-- the audit trail. No UPDATE or DELETE on the alert table, no write on the
-- audit table: the procedure is the only way.
GRANT quilmor_informes TO quilmor_operador;
GRANT EXECUTE ON PROCEDURE p_alertas_cambiar TO quilmor_operador;
GRANT SELECT ON v_auditoria_consola TO quilmor_operador;

-- Opening sealed recovery keys (scripts/custody-open, run where the private
-- key lives): each machine's name, and its sealed keys only through
-- p_claves_selladas_abrir, which records each key it hands back. A direct
-- read of the sealed column would leave no row, so the role has none: an
-- earlier load of this script granted it, and is taken back here (granted
-- first, so that loading this twice is harmless: the server refuses to
-- revoke a grant that is not there).
GRANT SELECT (id, uuid, hostname) ON equipos TO quilmor_custodia;
GRANT SELECT (id, equipo_id, bitlocker_protector_id,
              bitlocker_clave_recuperacion_sellada,
              bitlocker_has_recovery_key)
  ON seguridad_endpoint TO quilmor_custodia;
REVOKE SELECT (id, equipo_id, bitlocker_protector_id,
               bitlocker_clave_recuperacion_sellada,
               bitlocker_has_recovery_key)
  ON seguridad_endpoint FROM quilmor_custodia;
GRANT EXECUTE ON PROCEDURE p_claves_selladas_abrir TO quilmor_custodia;
-- Revealing recovery keys in the console: which form each machine's newest
-- key is in (no key), and the procedures that hand a key back only with its
-- audit row. The AES column itself stays out of reach: the procedure
-- decrypts it with the custody key the custodian types.
GRANT SELECT ON v_custodia_claves TO quilmor_custodia;
GRANT EXECUTE ON PROCEDURE p_clave_revelar TO quilmor_custodia;
GRANT EXECUTE ON PROCEDURE p_clave_revelacion_fallida TO quilmor_custodia;
-- The console's audit trail, and recording its own logins.
GRANT SELECT ON v_auditoria_consola TO quilmor_custodia;
GRANT EXECUTE ON PROCEDURE p_auditoria_registrar TO quilmor_custodia;

-- The console's notifier (its own account, in the console's settings file
-- of the notifier): the alerts and machine names of v_avisos_alertas, and
-- what it sent. It inserts the first-start mark once per channel and locks
-- that row while a batch is sent (FOR UPDATE); it updates only its
-- channels' state (alertas_avisos_estado) and deletes nothing.
--   CREATE USER 'avisos'@'localhost' IDENTIFIED BY '...';
--   GRANT quilmor_avisos TO 'avisos'@'localhost';
--   SET DEFAULT ROLE quilmor_avisos FOR 'avisos'@'localhost';
CREATE ROLE IF NOT EXISTS quilmor_avisos;
GRANT SELECT ON v_avisos_alertas TO quilmor_avisos;
GRANT SELECT, INSERT ON alertas_avisos_inicio TO quilmor_avisos;
GRANT SELECT, INSERT ON alertas_avisos TO quilmor_avisos;
GRANT SELECT, INSERT, UPDATE ON alertas_avisos_estado TO quilmor_avisos;
-- Reporting reads every view; this one shows nothing v_alertas does not.
GRANT SELECT ON v_avisos_alertas TO quilmor_informes;
-- The notifier's state on the alerts page.
GRANT SELECT ON v_avisos_estado TO quilmor_informes;
GRANT SELECT ON v_avisos_fallidos TO quilmor_informes;
