-- Reporting views over the agent's tables (MariaDB 10.11 or later).
--
-- Load after db/schema.sql, into the same database, as an account that may
-- create views:
--   mariadb infraestructura < db/views.sql
-- Loading again replaces the views. They run with the rights of the account
-- that created them (SQL SECURITY DEFINER), so the reporting role of
-- db/accounts.sql needs SELECT on the views only, never on the tables.
--
-- "Latest" is the snapshot with the newest timestamp_utc of a machine (the
-- highest id among equal times). No view shows raw_payload or the recovery
-- key in custody.

-- The newest snapshot of every machine that has one, with the machine row.
CREATE OR REPLACE VIEW v_ultima_auditoria AS
SELECT e.id AS equipo_id,
       e.uuid,
       e.hostname,
       e.dominio_workgroup,
       e.marca,
       e.modelo,
       e.numero_serie,
       e.estado,
       s.id AS auditoria_id,
       s.timestamp_utc,
       s.ip_reporte,
       s.version_agente,
       s.uptime_segundos
  FROM equipos e
  JOIN auditorias_snapshot s ON s.equipo_id = e.id
 WHERE s.id = (SELECT s2.id
                 FROM auditorias_snapshot s2
                WHERE s2.equipo_id = e.id
                ORDER BY s2.timestamp_utc DESC, s2.id DESC
                LIMIT 1);

-- Machines whose latest snapshot says BitLocker is not protecting the
-- system volume.
CREATE OR REPLACE VIEW v_bitlocker_desactivado AS
SELECT u.equipo_id,
       u.hostname,
       u.dominio_workgroup,
       u.auditoria_id,
       u.timestamp_utc,
       se.bitlocker_porcentaje_cifrado,
       se.bitlocker_metodo_cifrado
  FROM v_ultima_auditoria u
  JOIN seguridad_endpoint se ON se.auditoria_id = u.auditoria_id
 WHERE se.bitlocker_cifrado_activo = 0;

-- Machines whose latest snapshot fails the Windows 11 processor rule or the
-- operating-system rule (a build below 22000), with both answers.
CREATE OR REPLACE VIEW v_incumple_windows11 AS
SELECT u.equipo_id,
       u.hostname,
       u.auditoria_id,
       u.timestamp_utc,
       p.nombre AS procesador,
       p.win11_compatible AS procesador_compatible,
       so.nombre AS sistema_operativo,
       so.build,
       so.windows11_compatible AS sistema_compatible
  FROM v_ultima_auditoria u
  JOIN procesadores p ON p.auditoria_id = u.auditoria_id
  JOIN sistema_operativo so ON so.auditoria_id = u.auditoria_id
 WHERE p.win11_compatible = 0 OR so.windows11_compatible = 0;

-- Alerts still PENDIENTE, counted by machine and severity, with the oldest
-- and the newest of each group.
CREATE OR REPLACE VIEW v_alertas_pendientes AS
SELECT a.equipo_id,
       e.hostname,
       a.severidad,
       COUNT(*) AS alertas,
       MIN(a.fecha_creacion) AS primera,
       MAX(a.fecha_creacion) AS ultima
  FROM alertas_infraestructura a
  JOIN equipos e ON e.id = a.equipo_id
 WHERE a.estado = 'PENDIENTE'
 GROUP BY a.equipo_id, e.hostname, a.severidad;

-- Programs of the latest snapshots that the agent classified as a risk.
CREATE OR REPLACE VIEW v_software_riesgo AS
SELECT u.equipo_id,
       u.hostname,
       u.auditoria_id,
       si.nombre,
       si.version,
       si.fabricante,
       si.categoria_riesgo,
       si.motivo_sospecha,
       si.ubicacion_instalacion,
       si.origen_registro
  FROM v_ultima_auditoria u
  JOIN software_instalado si ON si.auditoria_id = u.auditoria_id
 WHERE si.es_sospechoso = 1;

-- Every machine with the days since its latest snapshot, in whole days of
-- UTC (the snapshot time is the agent's UTC clock). A machine whose row
-- exists but that never stored a snapshot has NULL times. Ask for the
-- silent ones with: WHERE dias_sin_reporte >= 7 OR dias_sin_reporte IS NULL
CREATE OR REPLACE VIEW v_dias_sin_reporte AS
SELECT e.id AS equipo_id,
       e.hostname,
       e.estado,
       u.timestamp_utc AS ultimo_reporte_utc,
       TIMESTAMPDIFF(DAY, u.timestamp_utc, UTC_TIMESTAMP()) AS dias_sin_reporte
  FROM equipos e
  LEFT JOIN v_ultima_auditoria u ON u.equipo_id = e.id;

-- Free space of every volume of the latest snapshots; gigabytes of
-- 1073741824 bytes, as the console shows them.
CREATE OR REPLACE VIEW v_espacio_volumenes AS
SELECT u.equipo_id,
       u.hostname,
       u.auditoria_id,
       pl.letra_unidad,
       pl.etiqueta,
       pl.sistema_archivos,
       pl.total_bytes,
       pl.libre_bytes,
       ROUND(pl.libre_bytes / 1073741824, 2) AS libre_gb,
       pl.porcentaje_libre,
       pl.bitlocker_cifrado
  FROM v_ultima_auditoria u
  JOIN particiones_logicas pl ON pl.auditoria_id = u.auditoria_id;
