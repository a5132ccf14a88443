-- Reporting views over the agent's tables (MariaDB 10.11 or later).
--
-- Load after db/schema.sql, into the same database, as an account that may
-- create tables, triggers and views:
--   mariadb infraestructura < db/views.sql
-- Loading again replaces the views. They run with the rights of the account
-- that created them (SQL SECURITY DEFINER), so the reporting role of
-- db/accounts.sql needs SELECT on the views only, never on the tables.
--
-- "Latest" is the snapshot with the newest timestamp_utc of a machine (the
-- highest id among equal times). No view shows raw_payload, its digest or
-- the recovery key in custody.

-- The latest snapshot of every machine and the figures of it that the
-- console lists, kept by the server itself so that a page over the whole
-- fleet reads one small row per machine, not the history:
--   - a new snapshot moves its machine's row forward when it is newer than
--     the one the row names, and never back (a cached report sent days
--     late is older), emptying the figures;
--   - each section row of the snapshot the row names then adds its part
--     (the operating system, BitLocker, the firmware and TPM, the lowest
--     free share of a volume, enabled administrators, risky programs), and
--     its programs go to software_actual; rows of any other snapshot
--     change nothing.
-- The agent's statements do not change: the triggers run with the rights
-- of the account that loaded this script, which must therefore stay. The
-- statements after the triggers rebuild both tables from what is stored, so
-- loading this script again sets them right on any database.
CREATE TABLE IF NOT EXISTS ultima_auditoria (
  equipo_id INT NOT NULL,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  timestamp_utc DATETIME NOT NULL,
  ip_reporte MEDIUMTEXT NULL,
  version_agente VARCHAR(64) NOT NULL,
  so_nombre MEDIUMTEXT NULL,
  so_build MEDIUMTEXT NULL,
  dias_sin_parches BIGINT NULL,
  bitlocker_activo TINYINT NULL,
  volumen_min_porcentaje_libre FLOAT NULL,
  administradores INT NOT NULL DEFAULT 0,
  software_riesgo INT NOT NULL DEFAULT 0,
  procesador_win11 TINYINT NULL,
  modo_arranque MEDIUMTEXT NULL,
  secure_boot_habilitado TINYINT NULL,
  tpm_presente TINYINT NULL,
  tpm_version MEDIUMTEXT NULL,
  tpm_habilitado TINYINT NULL,
  -- What the machine search looks in, one text per machine: its name,
  -- serial and UUID, the snapshot's address, its adapters' addresses and
  -- its local user names, one per line. LONGTEXT: it joins many texts of
  -- up to 16 MiB each.
  busqueda LONGTEXT NULL,
  PRIMARY KEY (equipo_id),
  KEY ix_ultima_auditoria (auditoria_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
ALTER TABLE ultima_auditoria ADD COLUMN IF NOT EXISTS busqueda LONGTEXT NULL;

CREATE TABLE IF NOT EXISTS software_actual (
  id BIGINT UNSIGNED NOT NULL,  -- the row of software_instalado
  equipo_id INT NOT NULL,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  nombre MEDIUMTEXT NOT NULL,
  version MEDIUMTEXT NULL,
  fabricante MEDIUMTEXT NULL,
  categoria_riesgo VARCHAR(64) NOT NULL,
  es_sospechoso TINYINT NOT NULL,
  PRIMARY KEY (id),
  KEY ix_software_actual_equipo (equipo_id, auditoria_id),
  KEY ix_software_actual_nombre (nombre(100)),
  KEY ix_software_actual_riesgo (es_sospechoso, categoria_riesgo)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The values the machine list offers as filters (domains, operating
-- systems), once each: a few rows to list instead of a sort of the fleet.
-- A value no machine has any more stays and filters to an empty list.
CREATE TABLE IF NOT EXISTS valores_filtro (
  campo VARCHAR(16) NOT NULL,
  valor_sha1 BINARY(20) NOT NULL,
  valor MEDIUMTEXT NOT NULL,
  PRIMARY KEY (campo, valor_sha1)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Every program name ever among the latest snapshots, once: the software
-- search looks for its text here (a few thousand names, not every
-- installation) and then reads the installations of the names found
-- through software_actual's name index.
CREATE TABLE IF NOT EXISTS software_nombres (
  nombre_sha1 BINARY(20) NOT NULL,
  nombre MEDIUMTEXT NOT NULL,
  PRIMARY KEY (nombre_sha1)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The summary's texts as wide as the columns they copy (the triggers below
-- copy them as they are, and a longer text than its column would refuse
-- the whole report). On tables made by an earlier script each change is a
-- copy of the table, done once (software_actual: seconds for a large fleet,
-- the agents' stores wait meanwhile); when loaded again they change nothing.
ALTER TABLE ultima_auditoria
  MODIFY ip_reporte MEDIUMTEXT NULL,
  MODIFY so_nombre MEDIUMTEXT NULL,
  MODIFY so_build MEDIUMTEXT NULL,
  MODIFY modo_arranque MEDIUMTEXT NULL,
  MODIFY tpm_version MEDIUMTEXT NULL,
  MODIFY busqueda LONGTEXT NULL;
ALTER TABLE software_actual
  MODIFY nombre MEDIUMTEXT NOT NULL,
  MODIFY version MEDIUMTEXT NULL,
  MODIFY fabricante MEDIUMTEXT NULL;
ALTER TABLE valores_filtro MODIFY valor MEDIUMTEXT NOT NULL;
ALTER TABLE software_nombres MODIFY nombre MEDIUMTEXT NOT NULL;

-- The first assignment moves the snapshot id forward or keeps it; every
-- later one then sees whether it moved (an id is never stored twice).
CREATE OR REPLACE TRIGGER tr_snapshot_ultima_auditoria
AFTER INSERT ON auditorias_snapshot FOR EACH ROW
  INSERT INTO ultima_auditoria (equipo_id, auditoria_id, timestamp_utc,
                                ip_reporte, version_agente, busqueda)
  VALUES (NEW.equipo_id, NEW.id, NEW.timestamp_utc, NEW.ip_reporte,
          NEW.version_agente,
          (SELECT CONCAT_WS('\n', e.hostname, e.numero_serie, e.uuid,
                            NEW.ip_reporte)
             FROM equipos e WHERE e.id = NEW.equipo_id))
  ON DUPLICATE KEY UPDATE
    auditoria_id = IF((timestamp_utc, auditoria_id) < (NEW.timestamp_utc, NEW.id),
                      NEW.id, auditoria_id),
    timestamp_utc = IF(auditoria_id = NEW.id, NEW.timestamp_utc, timestamp_utc),
    ip_reporte = IF(auditoria_id = NEW.id, NEW.ip_reporte, ip_reporte),
    version_agente = IF(auditoria_id = NEW.id, NEW.version_agente, version_agente),
    so_nombre = IF(auditoria_id = NEW.id, NULL, so_nombre),
    so_build = IF(auditoria_id = NEW.id, NULL, so_build),
    dias_sin_parches = IF(auditoria_id = NEW.id, NULL, dias_sin_parches),
    bitlocker_activo = IF(auditoria_id = NEW.id, NULL, bitlocker_activo),
    volumen_min_porcentaje_libre =
      IF(auditoria_id = NEW.id, NULL, volumen_min_porcentaje_libre),
    administradores = IF(auditoria_id = NEW.id, 0, administradores),
    software_riesgo = IF(auditoria_id = NEW.id, 0, software_riesgo),
    procesador_win11 = IF(auditoria_id = NEW.id, NULL, procesador_win11),
    modo_arranque = IF(auditoria_id = NEW.id, NULL, modo_arranque),
    secure_boot_habilitado =
      IF(auditoria_id = NEW.id, NULL, secure_boot_habilitado),
    tpm_presente = IF(auditoria_id = NEW.id, NULL, tpm_presente),
    tpm_version = IF(auditoria_id = NEW.id, NULL, tpm_version),
    tpm_habilitado = IF(auditoria_id = NEW.id, NULL, tpm_habilitado),
    busqueda = IF(auditoria_id = NEW.id, VALUES(busqueda), busqueda);

CREATE OR REPLACE TRIGGER tr_snapshot_software_actual
AFTER INSERT ON auditorias_snapshot FOR EACH ROW
FOLLOWS tr_snapshot_ultima_auditoria
  DELETE FROM software_actual
   WHERE equipo_id = NEW.equipo_id
     AND auditoria_id <> (SELECT u.auditoria_id FROM ultima_auditoria u
                           WHERE u.equipo_id = NEW.equipo_id);

CREATE OR REPLACE TRIGGER tr_so_ultima_auditoria
AFTER INSERT ON sistema_operativo FOR EACH ROW
  UPDATE ultima_auditoria
     SET so_nombre = NEW.nombre, so_build = NEW.build,
         dias_sin_parches = NEW.dias_sin_parches
   WHERE equipo_id = NEW.equipo_id AND auditoria_id = NEW.auditoria_id;

CREATE OR REPLACE TRIGGER tr_seguridad_ultima_auditoria
AFTER INSERT ON seguridad_endpoint FOR EACH ROW
  UPDATE ultima_auditoria
     SET bitlocker_activo = NEW.bitlocker_cifrado_activo
   WHERE equipo_id = NEW.equipo_id AND auditoria_id = NEW.auditoria_id;

CREATE OR REPLACE TRIGGER tr_placa_ultima_auditoria
AFTER INSERT ON placa_base_seguridad FOR EACH ROW
  UPDATE ultima_auditoria
     SET modo_arranque = NEW.modo_arranque,
         secure_boot_habilitado = NEW.secure_boot_habilitado,
         tpm_presente = NEW.tpm_presente, tpm_version = NEW.tpm_version,
         tpm_habilitado = NEW.tpm_habilitado
   WHERE equipo_id = NEW.equipo_id AND auditoria_id = NEW.auditoria_id;

CREATE OR REPLACE TRIGGER tr_cpu_ultima_auditoria
AFTER INSERT ON procesadores FOR EACH ROW
  UPDATE ultima_auditoria
     SET procesador_win11 = LEAST(IFNULL(procesador_win11, 1),
                                  NEW.win11_compatible)
   WHERE equipo_id = NEW.equipo_id AND auditoria_id = NEW.auditoria_id;

CREATE OR REPLACE TRIGGER tr_particion_ultima_auditoria
AFTER INSERT ON particiones_logicas FOR EACH ROW
  UPDATE ultima_auditoria
     SET volumen_min_porcentaje_libre =
           LEAST(IFNULL(volumen_min_porcentaje_libre, NEW.porcentaje_libre),
                 NEW.porcentaje_libre)
   WHERE NEW.total_bytes > 0
     AND equipo_id = NEW.equipo_id AND auditoria_id = NEW.auditoria_id;

CREATE OR REPLACE TRIGGER tr_usuario_ultima_auditoria
AFTER INSERT ON usuarios_locales FOR EACH ROW
  UPDATE ultima_auditoria
     SET administradores = administradores +
           IF(NEW.es_administrador = 1 AND NEW.cuenta_habilitada = 1, 1, 0),
         busqueda = CONCAT_WS('\n', busqueda, NEW.username)
   WHERE equipo_id = NEW.equipo_id AND auditoria_id = NEW.auditoria_id;

CREATE OR REPLACE TRIGGER tr_red_ultima_auditoria
AFTER INSERT ON adaptadores_red FOR EACH ROW
  UPDATE ultima_auditoria
     SET busqueda = CONCAT_WS('\n', busqueda, NEW.ip_addresses)
   WHERE equipo_id = NEW.equipo_id AND auditoria_id = NEW.auditoria_id;

CREATE OR REPLACE TRIGGER tr_software_ultima_auditoria
AFTER INSERT ON software_instalado FOR EACH ROW
  UPDATE ultima_auditoria
     SET software_riesgo = software_riesgo + 1
   WHERE NEW.es_sospechoso = 1
     AND equipo_id = NEW.equipo_id AND auditoria_id = NEW.auditoria_id;

CREATE OR REPLACE TRIGGER tr_software_actual
AFTER INSERT ON software_instalado FOR EACH ROW
FOLLOWS tr_software_ultima_auditoria
  INSERT INTO software_actual (id, equipo_id, auditoria_id, nombre, version,
                               fabricante, categoria_riesgo, es_sospechoso)
  SELECT NEW.id, NEW.equipo_id, NEW.auditoria_id, NEW.nombre, NEW.version,
         NEW.fabricante, NEW.categoria_riesgo, NEW.es_sospechoso
    FROM ultima_auditoria u
   WHERE u.equipo_id = NEW.equipo_id AND u.auditoria_id = NEW.auditoria_id;

-- The rebuild: the latest snapshot of each machine, then its figures.
INSERT INTO ultima_auditoria (equipo_id, auditoria_id, timestamp_utc,
                              ip_reporte, version_agente)
SELECT equipo_id, id, timestamp_utc, ip_reporte, version_agente
  FROM (SELECT equipo_id, id, timestamp_utc, ip_reporte, version_agente,
               ROW_NUMBER() OVER (PARTITION BY equipo_id
                                  ORDER BY timestamp_utc DESC, id DESC) AS n
          FROM auditorias_snapshot) AS ordenadas
 WHERE n = 1
ON DUPLICATE KEY UPDATE
  auditoria_id = VALUES(auditoria_id),
  timestamp_utc = VALUES(timestamp_utc),
  ip_reporte = VALUES(ip_reporte),
  version_agente = VALUES(version_agente);

UPDATE ultima_auditoria u
   SET so_nombre = (SELECT x.nombre FROM sistema_operativo x
                     WHERE x.auditoria_id = u.auditoria_id
                     ORDER BY x.id DESC LIMIT 1),
       so_build = (SELECT x.build FROM sistema_operativo x
                    WHERE x.auditoria_id = u.auditoria_id
                    ORDER BY x.id DESC LIMIT 1),
       dias_sin_parches = (SELECT x.dias_sin_parches FROM sistema_operativo x
                            WHERE x.auditoria_id = u.auditoria_id
                            ORDER BY x.id DESC LIMIT 1),
       bitlocker_activo = (SELECT x.bitlocker_cifrado_activo
                             FROM seguridad_endpoint x
                            WHERE x.auditoria_id = u.auditoria_id
                            ORDER BY x.id DESC LIMIT 1),
       volumen_min_porcentaje_libre =
         (SELECT MIN(x.porcentaje_libre) FROM particiones_logicas x
           WHERE x.auditoria_id = u.auditoria_id AND x.total_bytes > 0),
       administradores = (SELECT COUNT(*) FROM usuarios_locales x
                           WHERE x.auditoria_id = u.auditoria_id
                             AND x.es_administrador = 1
                             AND x.cuenta_habilitada = 1),
       software_riesgo = (SELECT COUNT(*) FROM software_instalado x
                           WHERE x.auditoria_id = u.auditoria_id
                             AND x.es_sospechoso = 1),
       procesador_win11 = (SELECT MIN(x.win11_compatible) FROM procesadores x
                            WHERE x.auditoria_id = u.auditoria_id),
       modo_arranque = (SELECT x.modo_arranque FROM placa_base_seguridad x
                         WHERE x.auditoria_id = u.auditoria_id
                         ORDER BY x.id DESC LIMIT 1),
       secure_boot_habilitado = (SELECT x.secure_boot_habilitado
                                   FROM placa_base_seguridad x
                                  WHERE x.auditoria_id = u.auditoria_id
                                  ORDER BY x.id DESC LIMIT 1),
       tpm_presente = (SELECT x.tpm_presente FROM placa_base_seguridad x
                        WHERE x.auditoria_id = u.auditoria_id
                        ORDER BY x.id DESC LIMIT 1),
       tpm_version = (SELECT x.tpm_version FROM placa_base_seguridad x
                       WHERE x.auditoria_id = u.auditoria_id
                       ORDER BY x.id DESC LIMIT 1),
       tpm_habilitado = (SELECT x.tpm_habilitado FROM placa_base_seguridad x
                          WHERE x.auditoria_id = u.auditoria_id
                          ORDER BY x.id DESC LIMIT 1),
       busqueda = CONCAT_WS('\n',
         (SELECT CONCAT_WS('\n', e.hostname, e.numero_serie, e.uuid)
            FROM equipos e WHERE e.id = u.equipo_id),
         u.ip_reporte,
         (SELECT GROUP_CONCAT(x.ip_addresses ORDER BY x.id SEPARATOR '\n')
            FROM adaptadores_red x WHERE x.auditoria_id = u.auditoria_id),
         (SELECT GROUP_CONCAT(x.username ORDER BY x.id SEPARATOR '\n')
            FROM usuarios_locales x WHERE x.auditoria_id = u.auditoria_id));

DELETE s FROM software_actual s
  LEFT JOIN ultima_auditoria u ON u.auditoria_id = s.auditoria_id
 WHERE u.auditoria_id IS NULL;
INSERT IGNORE INTO software_actual (id, equipo_id, auditoria_id, nombre,
                                    version, fabricante, categoria_riesgo,
                                    es_sospechoso)
SELECT si.id, si.equipo_id, si.auditoria_id, si.nombre, si.version,
       si.fabricante, si.categoria_riesgo, si.es_sospechoso
  FROM ultima_auditoria u
  JOIN software_instalado si ON si.auditoria_id = u.auditoria_id;

INSERT IGNORE INTO software_nombres (nombre_sha1, nombre)
SELECT UNHEX(SHA1(nombre)), nombre FROM software_actual;

INSERT IGNORE INTO valores_filtro (campo, valor_sha1, valor)
SELECT 'dominio', UNHEX(SHA1(dominio_workgroup)), dominio_workgroup
  FROM equipos GROUP BY dominio_workgroup;
INSERT IGNORE INTO valores_filtro (campo, valor_sha1, valor)
SELECT 'so', UNHEX(SHA1(so_nombre)), so_nombre
  FROM ultima_auditoria WHERE so_nombre IS NOT NULL GROUP BY so_nombre;

-- A machine's domain as it is when a snapshot of it arrives (the agent
-- writes the machine's row first). Not a trigger of equipos: the fleet
-- generator's bulk load into an empty equipos loses its rows when that
-- table has one.
CREATE OR REPLACE TRIGGER tr_snapshot_valores_filtro
AFTER INSERT ON auditorias_snapshot FOR EACH ROW
FOLLOWS tr_snapshot_software_actual
  INSERT IGNORE INTO valores_filtro (campo, valor_sha1, valor)
  SELECT 'dominio', UNHEX(SHA1(e.dominio_workgroup)), e.dominio_workgroup
    FROM equipos e WHERE e.id = NEW.equipo_id;

-- A retired machine (equipos.retirado_en, db/retention.sql) that reports
-- again is in service: its new snapshot clears the mark. Here and not on
-- equipos, which has no trigger (see above).
CREATE OR REPLACE TRIGGER tr_snapshot_retirado
AFTER INSERT ON auditorias_snapshot FOR EACH ROW
FOLLOWS tr_snapshot_valores_filtro
  UPDATE equipos SET retirado_en = NULL
   WHERE id = NEW.equipo_id AND retirado_en IS NOT NULL;

CREATE OR REPLACE TRIGGER tr_so_valores_filtro
AFTER INSERT ON sistema_operativo FOR EACH ROW
FOLLOWS tr_so_ultima_auditoria
  INSERT IGNORE INTO valores_filtro (campo, valor_sha1, valor)
  VALUES ('so', UNHEX(SHA1(NEW.nombre)), NEW.nombre);

-- Created after the rebuild, which fills the names itself.
CREATE OR REPLACE TRIGGER tr_software_nombres
AFTER INSERT ON software_actual FOR EACH ROW
  INSERT IGNORE INTO software_nombres (nombre_sha1, nombre)
  VALUES (UNHEX(SHA1(NEW.nombre)), NEW.nombre);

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
  JOIN ultima_auditoria u ON u.equipo_id = e.id
  JOIN auditorias_snapshot s ON s.id = u.auditoria_id;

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

-- The console's views. Each one is a plain SELECT (MERGE), so a condition
-- on auditoria_id or equipo_id reaches the table's own index.

-- One row per machine, its latest snapshot's figures beside it (from the
-- summary above); a machine without a snapshot has NULL in every column
-- that comes from one.
-- win11_estado and its blocker follow the first rule that fails, in order:
-- the processor, the TPM's presence and version (not capable), then the
-- boot mode, the TPM being on and Secure Boot (fixable in the firmware).
CREATE OR REPLACE VIEW v_equipos_resumen AS
SELECT e.id AS equipo_id,
       e.uuid,
       e.hostname,
       e.dominio_workgroup,
       e.marca,
       e.modelo,
       e.numero_serie,
       e.estado,
       e.retirado_en,
       u.auditoria_id,
       u.timestamp_utc,
       u.ip_reporte,
       u.version_agente,
       TIMESTAMPDIFF(DAY, u.timestamp_utc, UTC_TIMESTAMP()) AS dias_sin_reporte,
       u.so_nombre,
       u.so_build,
       u.dias_sin_parches,
       u.bitlocker_activo,
       u.volumen_min_porcentaje_libre,
       u.administradores,
       u.software_riesgo,
       u.busqueda,
       (SELECT COUNT(*)
          FROM alertas_infraestructura a
         WHERE a.equipo_id = e.id AND a.estado = 'PENDIENTE')
         AS alertas_pendientes,
       CASE
         WHEN u.tpm_presente IS NULL THEN NULL
         WHEN u.procesador_win11 = 0 OR u.tpm_presente = 0
           OR u.tpm_version NOT LIKE '2%' THEN 'NO_COMPATIBLE'
         WHEN u.modo_arranque <> 'UEFI' OR u.tpm_habilitado = 0
           OR u.secure_boot_habilitado = 0 THEN 'CORREGIBLE'
         ELSE 'LISTO'
       END AS win11_estado,
       CASE
         WHEN u.tpm_presente IS NULL THEN NULL
         WHEN u.procesador_win11 = 0 THEN 'Procesador no compatible'
         WHEN u.tpm_presente = 0 THEN 'Sin TPM'
         WHEN u.tpm_version NOT LIKE '2%' THEN 'TPM anterior a 2.0'
         WHEN u.modo_arranque <> 'UEFI' THEN 'Arranque heredado (BIOS)'
         WHEN u.tpm_habilitado = 0 THEN 'TPM desactivado'
         WHEN u.secure_boot_habilitado = 0 THEN 'Secure Boot desactivado'
       END AS win11_bloqueo
  FROM equipos e
  LEFT JOIN ultima_auditoria u ON u.equipo_id = e.id;

-- Every snapshot, without its payload.
CREATE OR REPLACE VIEW v_auditorias AS
SELECT id AS auditoria_id,
       equipo_id,
       timestamp_utc,
       uptime_segundos,
       ip_reporte,
       version_agente
  FROM auditorias_snapshot;

-- Every section of every snapshot, column for column as its table; the
-- security section without the recovery key in custody.
CREATE OR REPLACE VIEW v_seccion_sistema_operativo AS
SELECT id, auditoria_id, equipo_id, nombre, version_display, build, ubr,
       arquitectura, ultimo_parche_fecha, dias_sin_parches,
       windows11_compatible
  FROM sistema_operativo;

CREATE OR REPLACE VIEW v_seccion_placa_base_seguridad AS
SELECT id, auditoria_id, equipo_id, fabricante, modelo, numero_serie,
       bios_version, bios_fecha, modo_arranque, secure_boot_habilitado,
       tpm_presente, tpm_version, tpm_habilitado
  FROM placa_base_seguridad;

CREATE OR REPLACE VIEW v_seccion_procesadores AS
SELECT id, auditoria_id, equipo_id, nombre, fabricante, socket, cores_fisicos,
       threads_logicos, frecuencia_base_mhz, win11_compatible
  FROM procesadores;

CREATE OR REPLACE VIEW v_seccion_memorias_global AS
SELECT id, auditoria_id, equipo_id, capacidad_total_bytes, memoria_libre_bytes,
       porcentaje_uso, slots_totales, slots_ocupados
  FROM memorias_global;

CREATE OR REPLACE VIEW v_seccion_memorias_modulos AS
SELECT id, auditoria_id, equipo_id, bank_label, capacidad_bytes, fabricante,
       part_number, numero_serie, tipo_memoria, velocidad_mts
  FROM memorias_modulos;

CREATE OR REPLACE VIEW v_seccion_discos_fisicos AS
SELECT id, auditoria_id, equipo_id, indice, modelo, numero_serie, bus_type,
       capacidad_bytes, smart_health, desgaste_porcentaje, temperatura_celsius
  FROM discos_fisicos;

CREATE OR REPLACE VIEW v_seccion_particiones_logicas AS
SELECT id, auditoria_id, equipo_id, letra_unidad, etiqueta, sistema_archivos,
       total_bytes, libre_bytes, porcentaje_libre, bitlocker_cifrado
  FROM particiones_logicas;

CREATE OR REPLACE VIEW v_seccion_tarjetas_video AS
SELECT id, auditoria_id, equipo_id, nombre, driver_version, driver_fecha,
       vram_bytes
  FROM tarjetas_video;

CREATE OR REPLACE VIEW v_seccion_adaptadores_red AS
SELECT id, auditoria_id, equipo_id, descripcion, mac_address, ip_addresses,
       velocidad_mbps, dhcp_habilitado
  FROM adaptadores_red;

CREATE OR REPLACE VIEW v_seccion_seguridad_endpoint AS
SELECT id, auditoria_id, equipo_id, antivirus_nombre, antivirus_activo,
       antivirus_firmas_actualizadas, firewall_activo, uac_habilitado,
       bloqueo_pantalla_timeout_minutos, bitlocker_cifrado_activo,
       bitlocker_porcentaje_cifrado, bitlocker_metodo_cifrado,
       bitlocker_protector_id, bitlocker_has_recovery_key
  FROM seguridad_endpoint;

CREATE OR REPLACE VIEW v_seccion_usuarios_locales AS
SELECT id, auditoria_id, equipo_id, username, nombre_completo,
       es_administrador, cuenta_habilitada, ultimo_inicio_sesion,
       dias_sin_acceso, contrasena_expira, perfil_ruta, perfil_tamano_bytes
  FROM usuarios_locales;

CREATE OR REPLACE VIEW v_seccion_programas_inicio AS
SELECT id, auditoria_id, equipo_id, nombre, comando, ubicacion_registro
  FROM programas_inicio;

CREATE OR REPLACE VIEW v_seccion_software_instalado AS
SELECT id, auditoria_id, equipo_id, nombre, version, fabricante,
       fecha_instalacion, tamano_bytes, ubicacion_instalacion, es_sospechoso,
       categoria_riesgo, motivo_sospecha, origen_registro
  FROM software_instalado;

CREATE OR REPLACE VIEW v_seccion_software_office_licencia AS
SELECT id, auditoria_id, equipo_id, office_instalado, edicion,
       version_completa, arquitectura, canal_actualizacion, estado_licencia,
       tipo_licencia, detalles_licencia
  FROM software_office_licencia;

CREATE OR REPLACE VIEW v_seccion_higiene_disco AS
SELECT id, auditoria_id, equipo_id, windows_old_bytes,
       softwaredistribution_bytes, temp_sistema_bytes, memory_dump_bytes,
       papelera_reciclaje_bytes, hiberfil_bytes, total_recuperable_bytes,
       ultimo_limpiado_bytes, ultimo_limpiado_archivos, fecha_ultima_limpieza
  FROM higiene_disco;

CREATE OR REPLACE VIEW v_seccion_historial_limpieza_ejecutada AS
SELECT id, auditoria_id, equipo_id, bytes_liberados, archivos_eliminados,
       tmp_bytes_liberados, chk_bytes_liberados, log_bytes_liberados,
       swdist_bytes_liberados, dumps_bytes_liberados, papelera_bytes_liberados,
       duracion_ms, modo_ejecucion
  FROM historial_limpieza_ejecutada;

-- Every alert, with the name of its machine.
CREATE OR REPLACE VIEW v_alertas AS
SELECT a.id,
       a.equipo_id,
       e.hostname,
       a.tipo_alerta,
       a.severidad,
       a.titulo,
       a.descripcion,
       a.estado,
       a.fecha_creacion,
       a.fecha_atencion,
       a.atendida_por,
       a.asignada_a,
       a.fecha_reconocida,
       a.fecha_cambio,
       a.cambiada_por,
       a.comentario,
       a.repeticiones
  FROM alertas_infraestructura a
  JOIN equipos e ON e.id = a.equipo_id;

-- Whether the condition of each pending alert still holds in its machine's
-- latest snapshot: 1 it holds (BitLocker still off, the activator still
-- installed, ...), 0 it no longer does, NULL when it cannot be told (the
-- alert is closed, the machine has no snapshot, the snapshot lacks the
-- list the rule reads, or the rule compares two snapshots: memory that
-- shrank or a module that vanished). The tests are the agent's rules.
CREATE OR REPLACE VIEW v_alertas_condicion AS
SELECT a.id AS alerta_id,
       a.equipo_id,
       u.auditoria_id,
       CASE
         WHEN a.estado <> 'PENDIENTE' OR u.auditoria_id IS NULL THEN NULL
         WHEN a.tipo_alerta = 'BITLOCKER_DESACTIVADO' THEN
           (SELECT MAX(s.bitlocker_cifrado_activo = 0) FROM seguridad_endpoint s
             WHERE s.auditoria_id = u.auditoria_id)
         WHEN a.tipo_alerta = 'ANTIVIRUS_DESACTIVADO' THEN
           (SELECT MAX(s.antivirus_activo = 0) FROM seguridad_endpoint s
             WHERE s.auditoria_id = u.auditoria_id)
         WHEN a.tipo_alerta = 'FIREWALL_DESACTIVADO' THEN
           (SELECT MAX(s.firewall_activo = 0) FROM seguridad_endpoint s
             WHERE s.auditoria_id = u.auditoria_id)
         WHEN a.tipo_alerta = 'ESPACIO_LIBERABLE_CRITICO' THEN
           (SELECT MAX(h.total_recuperable_bytes > 15 * 1073741824)
              FROM higiene_disco h WHERE h.auditoria_id = u.auditoria_id)
         WHEN a.tipo_alerta IN ('MINERIA_P2P', 'ACTIVADOR_PIRATA') THEN
           (SELECT IF(COUNT(*) = 0, NULL,
                      MAX(w.es_sospechoso = 1
                          AND w.categoria_riesgo = a.tipo_alerta))
              FROM software_instalado w WHERE w.auditoria_id = u.auditoria_id)
         WHEN a.tipo_alerta = 'ADMINISTRADOR_LOCAL_DETECTADO' THEN
           (SELECT IF(COUNT(*) = 0, NULL,
                      MAX(l.es_administrador = 1
                          AND l.username NOT IN ('administrator',
                                                 'administrador')))
              FROM usuarios_locales l WHERE l.auditoria_id = u.auditoria_id)
         WHEN a.tipo_alerta = 'USUARIO_INACTIVO_DETECTADO' THEN
           (SELECT IF(COUNT(*) = 0, NULL,
                      MAX(l.cuenta_habilitada = 1 AND l.dias_sin_acceso > 90))
              FROM usuarios_locales l WHERE l.auditoria_id = u.auditoria_id)
         ELSE NULL
       END AS vigente
  FROM alertas_infraestructura a
  LEFT JOIN ultima_auditoria u ON u.equipo_id = a.equipo_id;

-- The console's audit trail, with the names of the machine and the type of
-- the alert a row is about.
CREATE OR REPLACE VIEW v_auditoria_consola AS
SELECT c.id,
       c.fecha_utc,
       c.cuenta,
       c.direccion,
       c.tipo,
       c.equipo_id,
       e.hostname,
       c.alerta_id,
       a.tipo_alerta,
       c.detalle
  FROM auditoria_consola c
  LEFT JOIN equipos e ON e.id = c.equipo_id
  LEFT JOIN alertas_infraestructura a ON a.id = c.alerta_id;

-- The newest recovery key in custody of each machine, without the key: its
-- protector id and its form ('CIFRADA', opened by the server with the
-- custody key; 'SELLADA', opened only by the administrator's private key).
-- The console's reveal form reads it to ask for what opens that form.
CREATE OR REPLACE VIEW v_custodia_claves AS
SELECT s.equipo_id,
       s.id AS seguridad_id,
       s.auditoria_id,
       s.bitlocker_protector_id AS protector_id,
       IF(s.bitlocker_clave_recuperacion_sellada IS NOT NULL, 'SELLADA',
          'CIFRADA') AS forma
  FROM seguridad_endpoint s
 WHERE s.id = (SELECT MAX(x.id) FROM seguridad_endpoint x
                WHERE x.equipo_id = s.equipo_id
                  AND x.bitlocker_has_recovery_key = TRUE
                  AND (x.bitlocker_clave_recuperacion_cifrada IS NOT NULL OR
                       x.bitlocker_clave_recuperacion_sellada IS NOT NULL));

-- Handling alerts and recording the console's actions. The procedures run
-- with the rights of the account that loaded this script (SQL SECURITY
-- DEFINER), so a role needs EXECUTE on them and no right on the tables:
-- the alert table changes only here, each change with its audit row in the
-- same transaction. The account recorded is the caller's (SESSION_USER(),
-- the user name without its host), never the definer's. Their texts
-- (parameters, variables, results) name the tables' collation,
-- utf8mb4_unicode_ci, and with it the character set: left unnamed they
-- would take the database's default, which may be another (db/README.md,
-- "Collation").
DELIMITER $$

-- Audit rows are never changed or removed, not even by the definer.
CREATE OR REPLACE TRIGGER tr_auditoria_consola_sin_cambios
BEFORE UPDATE ON auditoria_consola FOR EACH ROW
  SIGNAL SQLSTATE '45000'
    SET MESSAGE_TEXT = 'Los registros de auditoría no se modifican.'$$

CREATE OR REPLACE TRIGGER tr_auditoria_consola_sin_borrados
BEFORE DELETE ON auditoria_consola FOR EACH ROW
  SIGNAL SQLSTATE '45000'
    SET MESSAGE_TEXT = 'Los registros de auditoría no se borran.'$$

-- The caller's account: the user of SESSION_USER() ("user@host").
CREATE OR REPLACE FUNCTION f_cuenta_sesion()
  RETURNS VARCHAR(80) COLLATE utf8mb4_unicode_ci
  NOT DETERMINISTIC NO SQL
  RETURN LEFT(SESSION_USER(),
              CHAR_LENGTH(SESSION_USER()) -
              CHAR_LENGTH(SUBSTRING_INDEX(SESSION_USER(), '@', -1)) - 1)$$

-- Changes the alerts of `alertas` (a JSON array of ids) that are still
-- PENDIENTE: 'ASIGNAR' acknowledges them for the caller (they stay
-- PENDIENTE), 'RESOLVER' makes them RESUELTA and 'DESCARTAR' DESCARTADA;
-- the last two need a comment. One audit row per changed alert, all in
-- one transaction: when any statement fails, nothing changes. `cambiadas`
-- is the number of alerts changed; closed or unknown ids change nothing.
CREATE OR REPLACE PROCEDURE p_alertas_cambiar(
    IN alertas LONGTEXT COLLATE utf8mb4_unicode_ci,
    IN accion VARCHAR(16) COLLATE utf8mb4_unicode_ci,
    IN comentario_cambio TEXT COLLATE utf8mb4_unicode_ci,
    IN direccion_cliente VARCHAR(64) COLLATE utf8mb4_unicode_ci,
    OUT cambiadas INT)
  SQL SECURITY DEFINER MODIFIES SQL DATA
BEGIN
  DECLARE cuenta_sesion VARCHAR(80) COLLATE utf8mb4_unicode_ci DEFAULT
    f_cuenta_sesion();
  DECLARE i INT DEFAULT 0;
  DECLARE n INT DEFAULT 0;
  DECLARE alerta BIGINT UNSIGNED;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    RESIGNAL;
  END;
  SET cambiadas = 0;
  IF accion IS NULL OR accion NOT IN ('ASIGNAR', 'RESOLVER', 'DESCARTAR') THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Acción desconocida.';
  END IF;
  IF accion <> 'ASIGNAR' AND TRIM(COALESCE(comentario_cambio, '')) = '' THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Falta el comentario.';
  END IF;
  IF alertas IS NULL OR NOT JSON_VALID(alertas)
     OR JSON_TYPE(alertas) <> 'ARRAY' THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Lista de alertas no válida.';
  END IF;
  SET n = JSON_LENGTH(alertas);
  START TRANSACTION;
  WHILE i < n DO
    SET alerta = CAST(JSON_VALUE(alertas, CONCAT('$[', i, ']')) AS UNSIGNED);
    UPDATE alertas_infraestructura
       SET asignada_a = IF(accion = 'ASIGNAR', cuenta_sesion, asignada_a),
           fecha_reconocida =
             IF(accion = 'ASIGNAR', UTC_TIMESTAMP(), fecha_reconocida),
           estado = CASE accion WHEN 'RESOLVER' THEN 'RESUELTA'
                                WHEN 'DESCARTAR' THEN 'DESCARTADA'
                                ELSE estado END,
           fecha_atencion =
             IF(accion = 'ASIGNAR', fecha_atencion, UTC_TIMESTAMP()),
           atendida_por = IF(accion = 'ASIGNAR', atendida_por, cuenta_sesion),
           fecha_cambio = UTC_TIMESTAMP(),
           cambiada_por = cuenta_sesion,
           comentario = NULLIF(TRIM(comentario_cambio), '')
     WHERE id = alerta AND estado = 'PENDIENTE';
    IF ROW_COUNT() > 0 THEN
      INSERT INTO auditoria_consola (fecha_utc, cuenta, direccion, tipo,
                                     equipo_id, alerta_id, detalle)
      SELECT UTC_TIMESTAMP(), cuenta_sesion, COALESCE(direccion_cliente, ''),
             CASE accion WHEN 'ASIGNAR' THEN 'ALERTA_RECONOCIDA'
                         WHEN 'RESOLVER' THEN 'ALERTA_RESUELTA'
                         ELSE 'ALERTA_DESCARTADA' END,
             a.equipo_id, a.id, COALESCE(TRIM(comentario_cambio), '')
        FROM alertas_infraestructura a WHERE a.id = alerta;
      SET cambiadas = cambiadas + 1;
    END IF;
    SET i = i + 1;
  END WHILE;
  COMMIT;
END$$

-- Records a login, a failed login or a CSV export of the caller; the other
-- kinds are written only by the procedures of their actions.
CREATE OR REPLACE PROCEDURE p_auditoria_registrar(
    IN tipo_registro VARCHAR(32) COLLATE utf8mb4_unicode_ci,
    IN direccion_cliente VARCHAR(64) COLLATE utf8mb4_unicode_ci,
    IN detalle_registro TEXT COLLATE utf8mb4_unicode_ci)
  SQL SECURITY DEFINER MODIFIES SQL DATA
BEGIN
  IF tipo_registro IS NULL OR tipo_registro NOT IN (
       'INICIO_SESION', 'INICIO_SESION_FALLIDO', 'EXPORTACION_CSV') THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Tipo de registro no admitido.';
  END IF;
  INSERT INTO auditoria_consola (fecha_utc, cuenta, direccion, tipo, detalle)
  VALUES (UTC_TIMESTAMP(), f_cuenta_sesion(), COALESCE(direccion_cliente, ''),
          tipo_registro, COALESCE(detalle_registro, ''));
END$$

-- Reveals the newest recovery key in custody of machine `equipo` to the
-- caller, with its CLAVE_REVELADA row (who, when, the machine, the
-- protector id, the reason; never the key) in the same transaction: the
-- key is handed back only once its row is written. A key stored encrypted
-- by the server comes back decrypted with `clave_custodia` in `clave`; a
-- sealed one comes back as its sealed text in `sellada`, which only the
-- administrator's private key opens. A reason missing, no key in custody,
-- the custody key missing or not the one that encrypted the key (the text
-- it opens is not a recovery password) write a CLAVE_REVELACION_FALLIDA
-- row instead and hand back no key: `fallo` says why, and is NULL on a
-- reveal. The row names the snapshot of the key it found (auditoria_id),
-- which the retention job of db/retention.sql then keeps.
CREATE OR REPLACE PROCEDURE p_clave_revelar(
    IN equipo INT,
    IN motivo TEXT COLLATE utf8mb4_unicode_ci,
    IN clave_custodia TEXT COLLATE utf8mb4_unicode_ci,
    IN direccion_cliente VARCHAR(64) COLLATE utf8mb4_unicode_ci,
    OUT protector TEXT COLLATE utf8mb4_unicode_ci,
    OUT clave TEXT COLLATE utf8mb4_unicode_ci,
    OUT sellada TEXT COLLATE utf8mb4_unicode_ci,
    OUT fallo VARCHAR(128) COLLATE utf8mb4_unicode_ci)
  SQL SECURITY DEFINER MODIFIES SQL DATA
BEGIN
  DECLARE cuenta_sesion VARCHAR(80) COLLATE utf8mb4_unicode_ci DEFAULT
    f_cuenta_sesion();
  -- Without white space of any kind around it (a tab is no reason).
  DECLARE motivo_limpio TEXT COLLATE utf8mb4_unicode_ci DEFAULT
    REGEXP_REPLACE(COALESCE(motivo, ''), '^[[:space:]]+|[[:space:]]+$', '');
  DECLARE encontrada INT DEFAULT 0;
  DECLARE cifrada_guardada TEXT COLLATE utf8mb4_unicode_ci;
  DECLARE sellada_guardada TEXT COLLATE utf8mb4_unicode_ci;
  DECLARE auditoria_clave BIGINT UNSIGNED;
  DECLARE abierta TEXT COLLATE utf8mb4_unicode_ci;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    RESIGNAL;
  END;
  SET protector = NULL, clave = NULL, sellada = NULL, fallo = NULL;
  SELECT COUNT(*), MAX(s.bitlocker_protector_id),
         MAX(s.bitlocker_clave_recuperacion_cifrada),
         MAX(s.bitlocker_clave_recuperacion_sellada), MAX(s.auditoria_id)
    INTO encontrada, protector, cifrada_guardada, sellada_guardada,
         auditoria_clave
    FROM seguridad_endpoint s
   WHERE s.id = (SELECT MAX(x.id) FROM seguridad_endpoint x
                  WHERE x.equipo_id = equipo
                    AND x.bitlocker_has_recovery_key = TRUE
                    AND (x.bitlocker_clave_recuperacion_cifrada IS NOT NULL OR
                         x.bitlocker_clave_recuperacion_sellada IS NOT NULL));
  IF motivo_limpio = '' THEN
    SET fallo = 'Falta el motivo.';
  ELSEIF encontrada = 0 THEN
    SET fallo = 'El equipo no tiene clave de recuperación en custodia.';
  ELSEIF sellada_guardada IS NULL THEN
    IF COALESCE(clave_custodia, '') = '' THEN
      SET fallo = 'Falta la clave de custodia.';
    ELSE
      SET abierta = CAST(AES_DECRYPT(UNHEX(cifrada_guardada), clave_custodia)
                         AS CHAR CHARACTER SET utf8mb4);
      IF abierta IS NULL
         OR abierta NOT REGEXP '^[0-9]{6}(-[0-9]{6}){7}$' THEN
        SET fallo = 'La clave de custodia no abre la clave guardada.';
        SET abierta = NULL;
      END IF;
    END IF;
  END IF;
  START TRANSACTION;
  INSERT INTO auditoria_consola (fecha_utc, cuenta, direccion, tipo,
                                 equipo_id, auditoria_id, detalle)
  VALUES (UTC_TIMESTAMP(), cuenta_sesion, COALESCE(direccion_cliente, ''),
          IF(fallo IS NULL, 'CLAVE_REVELADA', 'CLAVE_REVELACION_FALLIDA'),
          equipo, auditoria_clave,
          CONCAT_WS(' ', fallo,
                    IF(fallo IS NULL,
                       CONCAT('Protector ', COALESCE(protector, '-'),
                              IF(sellada_guardada IS NULL, ' (cifrada).',
                                 ' (sellada).')),
                       NULL),
                    CONCAT('Motivo: ', motivo_limpio)));
  COMMIT;
  IF fallo IS NULL THEN
    SET clave = abierta, sellada = sellada_guardada;
  ELSE
    SET protector = NULL;
  END IF;
END$$

-- Records a reveal that failed before reaching the key (the caller's
-- password asked again was wrong): a CLAVE_REVELACION_FALLIDA row, nothing
-- else.
CREATE OR REPLACE PROCEDURE p_clave_revelacion_fallida(
    IN equipo INT,
    IN motivo TEXT COLLATE utf8mb4_unicode_ci,
    IN direccion_cliente VARCHAR(64) COLLATE utf8mb4_unicode_ci,
    IN causa VARCHAR(128) COLLATE utf8mb4_unicode_ci)
  SQL SECURITY DEFINER MODIFIES SQL DATA
BEGIN
  INSERT INTO auditoria_consola (fecha_utc, cuenta, direccion, tipo,
                                 equipo_id, detalle)
  VALUES (UTC_TIMESTAMP(), f_cuenta_sesion(), COALESCE(direccion_cliente, ''),
          'CLAVE_REVELACION_FALLIDA', equipo,
          CONCAT_WS(' ', NULLIF(TRIM(COALESCE(causa, '')), ''),
                    CONCAT('Motivo: ',
                           REGEXP_REPLACE(COALESCE(motivo, ''),
                                          '^[[:space:]]+|[[:space:]]+$',
                                          ''))));
END$$

-- Hands the sealed recovery keys to scripts/custody-open, which opens them
-- with the administrator's private key: the newest sealed key of each
-- machine, or of the one whose host name or UUID is `maquina` (any letter
-- case; NULL or empty: every machine). The custody role reads the sealed
-- column only here, so every key handed back has its CLAVE_REVELADA row
-- (the same columns and texts as p_clave_revelar's), written in the same
-- transaction before the key is read out. The keys are taken once into a
-- temporary table, so a key stored meanwhile is neither handed back
-- unrecorded nor recorded unread. The address is the host the server sees
-- the caller connect from, not the caller's word. Without a reason it
-- writes one CLAVE_REVELACION_FALLIDA row and hands back no key.
CREATE OR REPLACE PROCEDURE p_claves_selladas_abrir(
    IN maquina TEXT COLLATE utf8mb4_unicode_ci,
    IN motivo TEXT COLLATE utf8mb4_unicode_ci)
  SQL SECURITY DEFINER MODIFIES SQL DATA
BEGIN
  DECLARE cuenta_sesion VARCHAR(80) COLLATE utf8mb4_unicode_ci DEFAULT
    f_cuenta_sesion();
  DECLARE direccion_sesion VARCHAR(64) COLLATE utf8mb4_unicode_ci DEFAULT
    LEFT(SUBSTRING_INDEX(USER(), '@', -1), 64);
  DECLARE motivo_limpio TEXT COLLATE utf8mb4_unicode_ci DEFAULT
    REGEXP_REPLACE(COALESCE(motivo, ''), '^[[:space:]]+|[[:space:]]+$', '');
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    DROP TEMPORARY TABLE IF EXISTS cus_selladas;
    RESIGNAL;
  END;
  DROP TEMPORARY TABLE IF EXISTS cus_selladas;
  CREATE TEMPORARY TABLE cus_selladas (
    equipo_id INT NOT NULL PRIMARY KEY,
    auditoria_id BIGINT UNSIGNED NULL,
    hostname MEDIUMTEXT COLLATE utf8mb4_unicode_ci NOT NULL,
    uuid VARCHAR(768) COLLATE utf8mb4_bin NOT NULL,
    protector_id MEDIUMTEXT COLLATE utf8mb4_unicode_ci NULL,
    sellada TEXT CHARACTER SET ascii COLLATE ascii_bin NOT NULL);
  START TRANSACTION;
  IF motivo_limpio = '' THEN
    INSERT INTO auditoria_consola (fecha_utc, cuenta, direccion, tipo,
                                   detalle)
    VALUES (UTC_TIMESTAMP(), cuenta_sesion, direccion_sesion,
            'CLAVE_REVELACION_FALLIDA', 'Falta el motivo. Motivo: ');
  ELSE
    INSERT INTO cus_selladas
    SELECT e.id, s.auditoria_id, e.hostname, e.uuid,
           s.bitlocker_protector_id, s.bitlocker_clave_recuperacion_sellada
      FROM seguridad_endpoint s JOIN equipos e ON e.id = s.equipo_id
     WHERE s.id IN (SELECT MAX(x.id) FROM seguridad_endpoint x
                     WHERE x.bitlocker_clave_recuperacion_sellada IS NOT NULL
                       AND x.bitlocker_has_recovery_key = TRUE
                     GROUP BY x.equipo_id)
       AND (COALESCE(maquina, '') = ''
            OR e.hostname = maquina
            OR e.uuid COLLATE utf8mb4_unicode_ci = maquina);
    INSERT INTO auditoria_consola (fecha_utc, cuenta, direccion, tipo,
                                   equipo_id, auditoria_id, detalle)
    SELECT UTC_TIMESTAMP(), cuenta_sesion, direccion_sesion, 'CLAVE_REVELADA',
           c.equipo_id, c.auditoria_id,
           CONCAT_WS(' ', CONCAT('Protector ', COALESCE(c.protector_id, '-'),
                                 ' (sellada).'),
                     CONCAT('Motivo: ', motivo_limpio))
      FROM cus_selladas c ORDER BY c.equipo_id;
  END IF;
  COMMIT;
  SELECT c.hostname, c.uuid, IFNULL(c.protector_id, '') AS protector_id,
         c.sellada
    FROM cus_selladas c ORDER BY c.hostname, c.uuid;
  DROP TEMPORARY TABLE cus_selladas;
END$$

DELIMITER ;

-- The programs of every machine's latest snapshot (from the summary). A
-- search by name reads the programs first, each machine's row after.
CREATE OR REPLACE VIEW v_software_actual AS
SELECT s.equipo_id,
       e.hostname,
       s.auditoria_id,
       s.nombre,
       s.version,
       s.fabricante,
       s.categoria_riesgo,
       s.es_sospechoso
  FROM software_actual s
  STRAIGHT_JOIN equipos e ON e.id = s.equipo_id;

-- The names of the programs of the latest snapshots, for the search.
CREATE OR REPLACE VIEW v_software_nombres AS
SELECT nombre FROM software_nombres;

-- The machine list's filter values: campo 'dominio' or 'so'.
CREATE OR REPLACE VIEW v_valores_filtro AS
SELECT campo, valor FROM valores_filtro;

-- The console's notifier: each alert with its machine's name, and nothing
-- else of either table (no description, no state, no key).
CREATE OR REPLACE VIEW v_avisos_alertas AS
SELECT a.id AS alerta_id,
       a.equipo_id,
       e.hostname AS equipo,
       a.tipo_alerta AS tipo,
       a.severidad,
       a.titulo,
       a.fecha_creacion AS creada
  FROM alertas_infraestructura a
  JOIN equipos e ON e.id = a.equipo_id;

-- The notifier's state for the console: each channel's last success and
-- failure and the batch it is trying again, and the batches it gave up.
CREATE OR REPLACE VIEW v_avisos_estado AS
SELECT canal, lote, intentos, fallos_seguidos, ultimo_fallo,
       ultimo_fallo_utc, ultimo_envio_utc
  FROM alertas_avisos_estado;

CREATE OR REPLACE VIEW v_avisos_fallidos AS
SELECT canal, lote, COUNT(*) AS alertas, MIN(alerta_id) AS primera_alerta_id,
       MAX(enviado_utc) AS fallido_utc, MAX(fallo) AS fallo
  FROM alertas_avisos
 WHERE fallo IS NOT NULL
 GROUP BY canal, lote;
