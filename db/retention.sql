-- Retention of the central database (MariaDB 10.11 or later): what
-- scripts/retention removes, as procedures that run with the rights of the
-- account that loads this script (SQL SECURITY DEFINER). The job's role,
-- quilmor_retencion, may EXECUTE them and read one view: it has no DELETE
-- on any table, so its account removes only what these rules name.
--
-- Load after db/schema.sql, db/views.sql and db/accounts.sql, into the same
-- database (again after every update; loading again is harmless):
--   mariadb infraestructura < db/retention.sql
-- Every text the procedures hold (a parameter, a temporary table) names
-- its collation, and with it the character set: left unnamed it would
-- take the database's default, and on a database created with another
-- one than the tables' utf8mb4_unicode_ci its comparisons with their
-- columns fail (db/README.md, "Collation").
--
-- The rules (db/README.md, "Retention"):
--   - snapshots: every snapshot of the last `dias` days stays; older ones
--     stay only as the newest of their machine in each calendar month (UTC)
--     of the last `meses` months; the rest go with their detail rows.
--     Never removed: a machine's newest snapshot, the newest one that
--     holds the machine's recovery key in custody (in either form: the
--     agent carries the key forward from there), a snapshot an audit row
--     names (auditoria_consola.auditoria_id), and anything of a machine
--     with equipos.conservar = 1;
--   - alerts: closed ones (RESUELTA, DESCARTADA) closed more than
--     `meses_alertas` months ago go; of the alerts the agent raises on every
--     run while their condition holds, the first and the newest of each
--     unbroken series stay and the first counts the others in
--     repeticiones. Never removed: an alert an audit row names, any alert
--     of a machine with conservar = 1.
--
-- Each batch is one short transaction of its own, and every rule picks
-- rows from what is stored at that moment, so the job can be stopped at
-- any point and run again, and two copies running at once remove the same
-- rows between them: a row two batches both pick is deleted by the first,
-- and the other's statement finds nothing (on a Galera cluster one of two
-- conflicting batches fails its certification and is retried by the
-- script). The alert counts move in the same transaction as the deletes
-- that they count, and only for rows that batch removed itself.

-- The job's own state: `completas_desde`, the time before which snapshots
-- have been thinned (the job's full-retention limit at its last run). An
-- alert series is judged by the snapshots between two of its alerts, so
-- two alerts from before that time are never joined into one series.
CREATE TABLE IF NOT EXISTS retencion_estado (
  clave VARCHAR(32) NOT NULL,
  valor DATETIME NULL,
  PRIMARY KEY (clave)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Machines and when they last reported, for the list of the ones to
-- retire (the job filters by days).
CREATE OR REPLACE VIEW v_retencion_equipos AS
SELECT e.id AS equipo_id,
       e.hostname,
       u.timestamp_utc AS ultimo_reporte_utc,
       TIMESTAMPDIFF(DAY, u.timestamp_utc, UTC_TIMESTAMP()) AS dias_sin_reporte,
       e.retirado_en,
       e.conservar
  FROM equipos e
  LEFT JOIN ultima_auditoria u ON u.equipo_id = e.id;

DELIMITER $$

-- The snapshots of the next `lote` older than `corte_completo`, after id
-- `desde`, into ret_examinadas; the ones of them that the rules remove
-- into ret_lote. The old snapshots are found through the time index, which
-- holds their entries only, instead of reading every snapshot's row. A
-- batch takes them in the order of their ids, the order their detail rows
-- were written in, so that it deletes from a few stretches of each table
-- and the next batch goes on from there, whatever the order of their
-- times: taken by time, snapshots written far apart would make every batch
-- read pages from the whole of each table.
CREATE OR REPLACE PROCEDURE p_ret_elegir_snapshots(
    IN desde BIGINT UNSIGNED, IN lote INT, IN corte_completo DATETIME,
    IN corte_mensual DATETIME)
  SQL SECURITY DEFINER READS SQL DATA
BEGIN
  DROP TEMPORARY TABLE IF EXISTS ret_examinadas;
  CREATE TEMPORARY TABLE ret_examinadas (
    id BIGINT UNSIGNED NOT NULL PRIMARY KEY,
    equipo_id INT NOT NULL,
    t DATETIME NOT NULL) ENGINE=MEMORY;
  INSERT INTO ret_examinadas
  SELECT id, equipo_id, timestamp_utc
    FROM auditorias_snapshot FORCE INDEX (ix_snapshot_tiempo)
   WHERE timestamp_utc < corte_completo AND id > desde
   ORDER BY id LIMIT lote;
  DROP TEMPORARY TABLE IF EXISTS ret_lote;
  CREATE TEMPORARY TABLE ret_lote (
    id BIGINT UNSIGNED NOT NULL PRIMARY KEY) ENGINE=MEMORY;
  INSERT INTO ret_lote
  SELECT x.id
    FROM ret_examinadas x
    JOIN equipos e ON e.id = x.equipo_id
   WHERE e.conservar = 0
     -- Not the machine's newest (newest time, the higher id on a tie).
     AND EXISTS (SELECT 1 FROM auditorias_snapshot n
                  WHERE n.equipo_id = x.equipo_id
                    AND n.timestamp_utc >= x.t
                    AND (n.timestamp_utc > x.t OR n.id > x.id))
     -- Not the newest of its month within the monthly months.
     AND NOT (x.t >= corte_mensual AND NOT EXISTS (
           SELECT 1 FROM auditorias_snapshot n
            WHERE n.equipo_id = x.equipo_id
              AND n.timestamp_utc >= x.t
              AND n.timestamp_utc <
                    CAST(DATE_FORMAT(x.t, '%Y-%m-01') AS DATETIME) +
                    INTERVAL 1 MONTH
              AND (n.timestamp_utc > x.t OR n.id > x.id)))
     -- Not the newest holder of the key in custody, in either form (the
     -- agent's own look-ups).
     AND x.id <> COALESCE(
           (SELECT k.auditoria_id FROM seguridad_endpoint k
             WHERE k.equipo_id = x.equipo_id
               AND k.bitlocker_clave_recuperacion_cifrada IS NOT NULL
               AND k.bitlocker_has_recovery_key = TRUE
             ORDER BY k.id DESC LIMIT 1), 0)
     AND x.id <> COALESCE(
           (SELECT k.auditoria_id FROM seguridad_endpoint k
             WHERE k.equipo_id = x.equipo_id
               AND k.bitlocker_clave_recuperacion_sellada IS NOT NULL
               AND k.bitlocker_has_recovery_key = TRUE
             ORDER BY k.id DESC LIMIT 1), 0)
     -- Not named by an audit row.
     AND NOT EXISTS (SELECT 1 FROM auditoria_consola c
                      WHERE c.auditoria_id = x.id);
END$$

-- Removes the snapshots of ret_lote with their detail rows (no foreign key
-- cascades: children first), in the caller's transaction. `borradas` is
-- how many snapshots this call removed: fewer than ret_lote holds when
-- another copy of the job removed some of them first.
CREATE OR REPLACE PROCEDURE p_ret_borrar_lote(OUT borradas INT)
  SQL SECURITY DEFINER MODIFIES SQL DATA
BEGIN
  DELETE d FROM sistema_operativo d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM placa_base_seguridad d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM procesadores d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM memorias_global d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM memorias_modulos d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM discos_fisicos d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM particiones_logicas d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM higiene_disco d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM historial_limpieza_ejecutada d
    JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM usuarios_locales d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM seguridad_endpoint d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM programas_inicio d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM tarjetas_video d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM adaptadores_red d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM software_instalado d JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM software_office_licencia d
    JOIN ret_lote l ON l.id = d.auditoria_id;
  DELETE d FROM auditorias_snapshot d JOIN ret_lote l ON l.id = d.id;
  SET borradas = ROW_COUNT();
END$$

-- The series the agent raises on every run while its condition holds, in
-- ret_series for the machines of ids `desde` .. `hasta`: each PENDIENTE
-- alert no audit row names, with the first alert of its unbroken series
-- (primera) and whether it is neither that first nor the series' newest
-- (intermedia). Two alerts of one series in a row are one unbroken series
-- when no snapshot of the machine between them shows the condition not
-- holding (the antivirus or the firewall on, the account no longer an
-- enabled account inactive for more than 90 days) and the earlier one is
-- not older than retencion_estado's completas_desde.
CREATE OR REPLACE PROCEDURE p_ret_series(IN desde INT, IN hasta INT)
  SQL SECURITY DEFINER READS SQL DATA
BEGIN
  -- Alert times are the server's local time (CURRENT_TIMESTAMP), snapshot
  -- times UTC.
  DECLARE desfase INT DEFAULT TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), NOW());
  DECLARE completas DATETIME DEFAULT
    (SELECT valor FROM retencion_estado WHERE clave = 'completas_desde');
  DROP TEMPORARY TABLE IF EXISTS ret_alertas;
  CREATE TEMPORARY TABLE ret_alertas (
    id BIGINT UNSIGNED NOT NULL PRIMARY KEY,
    equipo_id INT NOT NULL,
    tipo_alerta VARCHAR(64) NOT NULL,
    sujeto MEDIUMTEXT NULL,
    t DATETIME NOT NULL,
    anterior_t DATETIME NULL,
    corte TINYINT NOT NULL DEFAULT 1,
    serie BIGINT UNSIGNED NOT NULL,
    KEY (serie))
    ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
  INSERT INTO ret_alertas (id, equipo_id, tipo_alerta, sujeto, t, anterior_t,
                           serie)
  SELECT id, equipo_id, tipo_alerta, sujeto, t,
         LAG(t) OVER w,
         -- The same machine, type, title and subject: its first alert.
         FIRST_VALUE(id) OVER w
    FROM (SELECT a.id, a.equipo_id, a.tipo_alerta, a.titulo,
                 CASE a.tipo_alerta
                   WHEN 'USUARIO_INACTIVO_DETECTADO' THEN
                     REGEXP_REPLACE(a.descripcion,
                       '^La cuenta local \'(.*)\' lleva [0-9]+ días inactiva sin iniciar sesión[.]$',
                       '\\1')
                   ELSE a.descripcion
                 END AS sujeto,
                 a.fecha_creacion - INTERVAL desfase SECOND AS t
            FROM alertas_infraestructura a
            JOIN equipos e ON e.id = a.equipo_id
           WHERE a.equipo_id BETWEEN desde AND hasta
             AND e.conservar = 0
             AND a.tipo_alerta IN ('USUARIO_INACTIVO_DETECTADO',
                                   'ANTIVIRUS_DESACTIVADO',
                                   'FIREWALL_DESACTIVADO')
             AND a.estado = 'PENDIENTE'
             AND NOT EXISTS (SELECT 1 FROM auditoria_consola c
                              WHERE c.alerta_id = a.id)) AS s
  WINDOW w AS (PARTITION BY equipo_id, tipo_alerta, titulo, sujeto
               ORDER BY id);
  -- Joined to the one before it when nothing between breaks the series.
  UPDATE ret_alertas r
     SET r.corte = 0
   WHERE r.anterior_t IS NOT NULL
     AND (completas IS NULL OR r.anterior_t >= completas)
     AND NOT EXISTS (
       SELECT 1 FROM auditorias_snapshot b
        WHERE b.equipo_id = r.equipo_id
          AND b.timestamp_utc > r.anterior_t AND b.timestamp_utc < r.t
          AND CASE r.tipo_alerta
                WHEN 'ANTIVIRUS_DESACTIVADO' THEN
                  EXISTS (SELECT 1 FROM seguridad_endpoint x
                           WHERE x.auditoria_id = b.id
                             AND x.antivirus_activo <> 0)
                WHEN 'FIREWALL_DESACTIVADO' THEN
                  EXISTS (SELECT 1 FROM seguridad_endpoint x
                           WHERE x.auditoria_id = b.id
                             AND x.firewall_activo <> 0)
                ELSE
                  NOT EXISTS (SELECT 1 FROM usuarios_locales l
                               WHERE l.auditoria_id = b.id
                                 AND l.username = r.sujeto
                                 AND l.cuenta_habilitada = 1
                                 AND l.dias_sin_acceso > 90)
              END);
  DROP TEMPORARY TABLE IF EXISTS ret_series;
  CREATE TEMPORARY TABLE ret_series (
    id BIGINT UNSIGNED NOT NULL PRIMARY KEY,
    primera BIGINT UNSIGNED NOT NULL,
    intermedia TINYINT NOT NULL) ENGINE=InnoDB;
  -- Each break starts a new unbroken series: number them in order.
  INSERT INTO ret_series (id, primera, intermedia)
  SELECT id, FIRST_VALUE(id) OVER t, id <> FIRST_VALUE(id) OVER t
                                     AND id <> LAST_VALUE(id) OVER t
    FROM (SELECT id, serie,
                 SUM(corte) OVER (PARTITION BY serie ORDER BY id) AS tramo
            FROM ret_alertas) AS c
  WINDOW t AS (PARTITION BY serie, tramo ORDER BY id
               ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING);
END$$

-- One step of the snapshot rules: looks at the next `lote` snapshots older
-- than the full-retention limit after id `desde` and removes the ones the
-- rules name, in one transaction. `hasta` is where the next step starts
-- (NULL when nothing was left to look at), `borradas` what this one
-- removed.
CREATE OR REPLACE PROCEDURE p_retencion_snapshots_lote(
    IN desde BIGINT UNSIGNED, IN lote INT, IN dias INT, IN meses INT,
    OUT hasta BIGINT UNSIGNED, OUT borradas INT)
  SQL SECURITY DEFINER MODIFIES SQL DATA
BEGIN
  DECLARE corte_completo DATETIME DEFAULT UTC_TIMESTAMP() - INTERVAL dias DAY;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    RESIGNAL;
  END;
  IF dias IS NULL OR dias < 1 OR meses IS NULL OR meses < 0 OR lote IS NULL
     OR lote < 1 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Valores de retención no válidos.';
  END IF;
  -- From here on alerts from before the limit are never joined again.
  INSERT INTO retencion_estado (clave, valor)
  VALUES ('completas_desde', corte_completo)
  ON DUPLICATE KEY UPDATE valor = GREATEST(COALESCE(valor, VALUES(valor)),
                                           VALUES(valor));
  START TRANSACTION;
  CALL p_ret_elegir_snapshots(desde, lote, corte_completo,
                              UTC_TIMESTAMP() - INTERVAL meses MONTH);
  SELECT MAX(id) INTO hasta FROM ret_examinadas;
  CALL p_ret_borrar_lote(borradas);
  COMMIT;
END$$

-- One step of the closed-alert rule: removes at most `lote` alerts closed
-- (fecha_atencion, else their creation) more than `meses` months ago that
-- no audit row names and whose machine is not kept.
CREATE OR REPLACE PROCEDURE p_retencion_alertas_cerradas_lote(
    IN lote INT, IN meses INT, OUT borradas INT)
  SQL SECURITY DEFINER MODIFIES SQL DATA
BEGIN
  IF meses IS NULL OR meses < 1 OR lote IS NULL OR lote < 1 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Valores de retención no válidos.';
  END IF;
  DELETE FROM alertas_infraestructura
   WHERE estado IN ('RESUELTA', 'DESCARTADA')
     AND COALESCE(fecha_atencion, fecha_creacion) <
           UTC_TIMESTAMP() - INTERVAL meses MONTH
     AND NOT EXISTS (SELECT 1 FROM auditoria_consola c
                      WHERE c.alerta_id = alertas_infraestructura.id)
     AND NOT EXISTS (SELECT 1 FROM equipos e
                      WHERE e.id = alertas_infraestructura.equipo_id
                        AND e.conservar = 1)
   ORDER BY id
   LIMIT lote;
  SET borradas = ROW_COUNT();
END$$

-- One step of the series rule over the machines after id `desde`, at most
-- `lote` alerts removed in one transaction. Each alert is removed and
-- counted in its series' first on its own, so a row another copy of the
-- job removed first is counted once. `hasta` is where the next step
-- starts (NULL after the last machine).
CREATE OR REPLACE PROCEDURE p_retencion_series_lote(
    IN desde INT, IN lote INT, OUT hasta INT, OUT borradas INT)
  SQL SECURITY DEFINER MODIFIES SQL DATA
BEGIN
  DECLARE ultimo INT;
  DECLARE fin INT DEFAULT 0;
  DECLARE alerta BIGINT UNSIGNED;
  DECLARE primera_alerta BIGINT UNSIGNED;
  DECLARE equipo_alerta INT;
  DECLARE repetidas INT UNSIGNED;
  DECLARE intermedias CURSOR FOR
    SELECT s.id, s.primera, a.equipo_id
      FROM ret_series s JOIN alertas_infraestructura a ON a.id = s.id
     WHERE s.intermedia = 1 ORDER BY a.equipo_id, s.id;
  DECLARE CONTINUE HANDLER FOR NOT FOUND SET fin = 1;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    RESIGNAL;
  END;
  IF lote IS NULL OR lote < 1 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Valores de retención no válidos.';
  END IF;
  SET borradas = 0, hasta = NULL;
  -- The next 50 machines that have alerts.
  SELECT MAX(equipo_id) INTO ultimo
    FROM (SELECT DISTINCT equipo_id FROM alertas_infraestructura
           WHERE equipo_id > desde ORDER BY equipo_id LIMIT 50) AS m;
  IF ultimo IS NOT NULL THEN
    CALL p_ret_series(desde + 1, ultimo);
    SET hasta = ultimo;
    START TRANSACTION;
    OPEN intermedias;
    bucle: LOOP
      FETCH intermedias INTO alerta, primera_alerta, equipo_alerta;
      IF fin = 1 THEN LEAVE bucle; END IF;
      IF borradas >= lote THEN
        -- The rest of this machine's series in the next step.
        SET hasta = equipo_alerta - 1;
        LEAVE bucle;
      END IF;
      SET repetidas = NULL;
      SELECT repeticiones INTO repetidas FROM alertas_infraestructura
       WHERE id = alerta FOR UPDATE;
      IF repetidas IS NOT NULL THEN
        DELETE FROM alertas_infraestructura WHERE id = alerta;
        IF ROW_COUNT() = 1 THEN
          UPDATE alertas_infraestructura
             SET repeticiones = repeticiones + 1 + repetidas
           WHERE id = primera_alerta;
          SET borradas = borradas + 1;
        END IF;
      END IF;
      SET fin = 0;
    END LOOP;
    CLOSE intermedias;
    COMMIT;
  END IF;
END$$

-- What the whole job would remove now, one row per table: (tabla, filas).
CREATE OR REPLACE PROCEDURE p_retencion_simular(
    IN dias INT, IN meses INT, IN meses_alertas INT)
  SQL SECURITY DEFINER READS SQL DATA
BEGIN
  DECLARE desde INT DEFAULT 0;
  DECLARE ultimo INT;
  DROP TEMPORARY TABLE IF EXISTS ret_simulacion_series;
  CREATE TEMPORARY TABLE ret_simulacion_series (
    id BIGINT UNSIGNED NOT NULL PRIMARY KEY) ENGINE=InnoDB;
  bucle: LOOP
    SELECT MAX(equipo_id) INTO ultimo
      FROM (SELECT DISTINCT equipo_id FROM alertas_infraestructura
             WHERE equipo_id > desde ORDER BY equipo_id LIMIT 50) AS m;
    IF ultimo IS NULL THEN LEAVE bucle; END IF;
    CALL p_ret_series(desde + 1, ultimo);
    INSERT INTO ret_simulacion_series
    SELECT id FROM ret_series WHERE intermedia = 1;
    SET desde = ultimo;
  END LOOP;
  CALL p_ret_elegir_snapshots(0, 2147483647,
                              UTC_TIMESTAMP() - INTERVAL dias DAY,
                              UTC_TIMESTAMP() - INTERVAL meses MONTH);
  -- One statement per table: a temporary table is read once a statement.
  DROP TEMPORARY TABLE IF EXISTS ret_cuentas;
  CREATE TEMPORARY TABLE ret_cuentas (
    orden INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    tabla VARCHAR(64) NOT NULL,
    filas BIGINT UNSIGNED NOT NULL)
    ENGINE=MEMORY DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'auditorias_snapshot', COUNT(*) FROM ret_lote;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'sistema_operativo', COUNT(*) FROM sistema_operativo d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'placa_base_seguridad', COUNT(*) FROM placa_base_seguridad d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'procesadores', COUNT(*) FROM procesadores d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'memorias_global', COUNT(*) FROM memorias_global d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'memorias_modulos', COUNT(*) FROM memorias_modulos d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'discos_fisicos', COUNT(*) FROM discos_fisicos d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'particiones_logicas', COUNT(*) FROM particiones_logicas d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'higiene_disco', COUNT(*) FROM higiene_disco d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'historial_limpieza_ejecutada', COUNT(*) FROM historial_limpieza_ejecutada d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'usuarios_locales', COUNT(*) FROM usuarios_locales d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'seguridad_endpoint', COUNT(*) FROM seguridad_endpoint d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'programas_inicio', COUNT(*) FROM programas_inicio d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'tarjetas_video', COUNT(*) FROM tarjetas_video d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'adaptadores_red', COUNT(*) FROM adaptadores_red d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'software_instalado', COUNT(*) FROM software_instalado d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'software_office_licencia', COUNT(*) FROM software_office_licencia d JOIN ret_lote l ON l.id = d.auditoria_id;
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'alertas_infraestructura (cerradas)', COUNT(*)
    FROM alertas_infraestructura a
   WHERE a.estado IN ('RESUELTA', 'DESCARTADA')
     AND COALESCE(a.fecha_atencion, a.fecha_creacion) <
           UTC_TIMESTAMP() - INTERVAL meses_alertas MONTH
     AND NOT EXISTS (SELECT 1 FROM auditoria_consola c
                      WHERE c.alerta_id = a.id)
     AND NOT EXISTS (SELECT 1 FROM equipos e
                      WHERE e.id = a.equipo_id AND e.conservar = 1);
  INSERT INTO ret_cuentas (tabla, filas)
  SELECT 'alertas_infraestructura (series)', COUNT(*)
    FROM ret_simulacion_series;
  SELECT tabla, filas FROM ret_cuentas ORDER BY orden;
END$$

-- Retires the machine named `nombre` when it has not reported for `dias`
-- days (or never did); `retirados` is 1 when it was retired, else 0, and
-- `coincidencias` how many machines bear that name. The name is compared
-- byte for byte, trailing blanks included (utf8mb4_nopad_bin): the
-- table's collation would take "PC-1", "pc-1 " and "pç-1" for "pc-1".
-- Host names are not unique (the uuid is the machine), so a name several
-- machines bear retires none of them. A machine that reports again is
-- back in service by its snapshot (db/views.sql).
CREATE OR REPLACE PROCEDURE p_retencion_retirar(
    IN nombre TEXT COLLATE utf8mb4_nopad_bin,
    IN dias INT, OUT retirados INT, OUT coincidencias INT)
  SQL SECURITY DEFINER MODIFIES SQL DATA
BEGIN
  SET retirados = 0;
  SELECT COUNT(*) INTO coincidencias FROM equipos e
   WHERE e.hostname COLLATE utf8mb4_nopad_bin = nombre;
  IF coincidencias = 1 THEN
    UPDATE equipos e
      LEFT JOIN ultima_auditoria u ON u.equipo_id = e.id
       SET e.retirado_en = UTC_TIMESTAMP()
     WHERE e.hostname COLLATE utf8mb4_nopad_bin = nombre
       AND e.retirado_en IS NULL
       AND (u.timestamp_utc IS NULL
            OR u.timestamp_utc < UTC_TIMESTAMP() - INTERVAL dias DAY);
    SET retirados = ROW_COUNT();
  END IF;
END$$

DELIMITER ;

-- The job's role: the procedures above and the list of machines, nothing
-- else (no table, no DELETE).
--   CREATE USER 'retencion'@'localhost' IDENTIFIED BY '...';
--   GRANT quilmor_retencion TO 'retencion'@'localhost';
--   SET DEFAULT ROLE quilmor_retencion FOR 'retencion'@'localhost';
CREATE ROLE IF NOT EXISTS quilmor_retencion;
GRANT EXECUTE ON PROCEDURE p_retencion_snapshots_lote TO quilmor_retencion;
GRANT EXECUTE ON PROCEDURE p_retencion_alertas_cerradas_lote
  TO quilmor_retencion;
GRANT EXECUTE ON PROCEDURE p_retencion_series_lote TO quilmor_retencion;
GRANT EXECUTE ON PROCEDURE p_retencion_simular TO quilmor_retencion;
GRANT EXECUTE ON PROCEDURE p_retencion_retirar TO quilmor_retencion;
GRANT SELECT ON v_retencion_equipos TO quilmor_retencion;
