-- Central audit database of the Quilmor agent (MariaDB 10.11 or later).
--
-- Load it into an empty database selected beforehand, for example
--   CREATE DATABASE infraestructura CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
--   mariadb infraestructura < db/schema.sql
-- The agent never creates or alters tables; it needs SELECT, INSERT and
-- UPDATE on this database and nothing else.
--
-- Types follow the report: byte counts and counters are 64-bit unsigned,
-- percentages 32-bit floats, booleans TINYINT 1/0. Report texts keep their
-- exact bytes (utf8mb4), so free texts are MEDIUMTEXT (16 MiB; TEXT ends at
-- 64 KiB): under the server's strict mode an over-long value would fail
-- the whole report, and a PC's user controls some of these texts (program
-- names, startup commands). The few VARCHAR columns left are keys or carry
-- the agent's own short words; the agent cuts a longer text to its column
-- by characters and ends it with "…" (db/README.md, "Texts longer than
-- their column"); the snapshot's payload keeps it whole. Dates that the
-- report carries as text in the collectors' own forms stay text; only the
-- snapshot time is a DATETIME, which sorts in time order for the
-- previous-snapshot look-up.
--
-- Every statement commits on its own (autocommit) and rows are only ever
-- inserted, except the machine row, which each report refreshes.
--
-- The tables that grow most with every snapshot (the snapshots themselves,
-- programs, users, startup entries, security and volumes) are page
-- compressed (PAGE_COMPRESSED=1, the server's innodb_compression_algorithm,
-- zlib by default): each page is written compressed and the rest of it
-- punched out of the file, which needs a file system with hole punching
-- (ext4, XFS). db/README.md has the sizes with and without.

SET NAMES utf8mb4;

-- One row per machine, found by its hardware UUID.
--
-- uuid is UNIQUE. The agent looks the machine up and inserts it in two
-- statements; without the key two agents reporting the same new UUID at the
-- same moment would both insert, and from then on the look-up would pick one
-- of the twins at the server's whim, splitting the machine's history. With
-- the key the second insert fails, that run keeps its report in the local
-- cache file, and the next run finds the one row. Machines whose firmware
-- gives no usable UUID report the same fallback text and so share one row by
-- design; the key does not change that. The binary collation makes the
-- look-up match the reported text exactly, not case-insensitively.
CREATE TABLE equipos (
  id INT NOT NULL AUTO_INCREMENT,
  -- A key, so bounded: the agent cuts a longer UUID to 768 characters.
  uuid VARCHAR(768) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  hostname MEDIUMTEXT NOT NULL,
  dominio_workgroup MEDIUMTEXT NOT NULL,
  marca MEDIUMTEXT NOT NULL,
  modelo MEDIUMTEXT NOT NULL,
  numero_serie MEDIUMTEXT NOT NULL,
  estado VARCHAR(32) NOT NULL DEFAULT 'ACTIVO',
  -- The insert does not set it; the first report's time is the server's.
  fecha_ultimo_reporte DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  -- Set by an administrator (db/retention.sql): the retention job removes
  -- nothing of a machine with conservar = 1.
  conservar TINYINT NOT NULL DEFAULT 0,
  -- When an administrator retired the machine (p_retencion_retirar); its
  -- next snapshot clears it (a trigger of db/views.sql on the snapshots).
  retirado_en DATETIME NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uq_equipos_uuid (uuid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per stored run, with the whole report as compact JSON.
CREATE TABLE auditorias_snapshot (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  equipo_id INT NOT NULL,
  timestamp_utc DATETIME NOT NULL,
  uptime_segundos BIGINT UNSIGNED NOT NULL,
  ip_reporte MEDIUMTEXT NULL,
  -- The agent's own version; the console's summary copies it (db/views.sql).
  version_agente VARCHAR(64) NOT NULL,
  -- Column compression (zlib): a report's JSON repeats its keys in every
  -- list element and shrinks several times over; reads give back the text.
  raw_payload LONGTEXT COMPRESSED NOT NULL,
  -- Computed when read, never stored: lets an account that may not read
  -- the payloads tell whether a given report is stored already (a cached
  -- report whose first send reached the server).
  raw_payload_sha256 BINARY(32) AS (UNHEX(SHA2(raw_payload, 256))) VIRTUAL,
  PRIMARY KEY (id),
  -- The newest snapshot of a machine.
  KEY ix_snapshot_equipo_tiempo (equipo_id, timestamp_utc),
  -- The oldest snapshots of the fleet, for retention: a day's purge reads
  -- that day's entries instead of every snapshot's row.
  KEY ix_snapshot_tiempo (timestamp_utc),
  CONSTRAINT fk_snapshot_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci
  PAGE_COMPRESSED=1;

CREATE TABLE sistema_operativo (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  nombre MEDIUMTEXT NOT NULL,
  version_display MEDIUMTEXT NOT NULL,
  build MEDIUMTEXT NOT NULL,
  ubr BIGINT UNSIGNED NOT NULL,
  arquitectura MEDIUMTEXT NOT NULL,
  ultimo_parche_fecha MEDIUMTEXT NULL,
  dias_sin_parches BIGINT NULL,
  windows11_compatible TINYINT NOT NULL,
  PRIMARY KEY (id),
  KEY ix_so_auditoria (auditoria_id),
  CONSTRAINT fk_so_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_so_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE placa_base_seguridad (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  fabricante MEDIUMTEXT NOT NULL,
  modelo MEDIUMTEXT NOT NULL,
  numero_serie MEDIUMTEXT NOT NULL,
  bios_version MEDIUMTEXT NOT NULL,
  bios_fecha VARCHAR(10) NULL,
  modo_arranque MEDIUMTEXT NOT NULL,
  secure_boot_habilitado TINYINT NOT NULL,
  tpm_presente TINYINT NOT NULL,
  tpm_version MEDIUMTEXT NOT NULL,
  tpm_habilitado TINYINT NOT NULL,
  PRIMARY KEY (id),
  KEY ix_placa_auditoria (auditoria_id),
  CONSTRAINT fk_placa_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_placa_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE procesadores (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  nombre MEDIUMTEXT NOT NULL,
  fabricante MEDIUMTEXT NOT NULL,
  socket MEDIUMTEXT NOT NULL,
  cores_fisicos BIGINT UNSIGNED NOT NULL,
  threads_logicos BIGINT UNSIGNED NOT NULL,
  frecuencia_base_mhz BIGINT UNSIGNED NOT NULL,
  win11_compatible TINYINT NOT NULL,
  PRIMARY KEY (id),
  KEY ix_cpu_auditoria (auditoria_id),
  CONSTRAINT fk_cpu_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_cpu_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The previous run's total is read back by the memory-loss alert.
CREATE TABLE memorias_global (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  capacidad_total_bytes BIGINT UNSIGNED NOT NULL,
  memoria_libre_bytes BIGINT UNSIGNED NOT NULL,
  porcentaje_uso FLOAT NOT NULL,
  slots_totales BIGINT UNSIGNED NOT NULL,
  slots_ocupados BIGINT UNSIGNED NOT NULL,
  PRIMARY KEY (id),
  KEY ix_memoria_auditoria (auditoria_id),
  CONSTRAINT fk_memoria_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_memoria_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The previous run's modules are read back by the vanished-module alert.
CREATE TABLE memorias_modulos (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  bank_label MEDIUMTEXT NOT NULL,
  capacidad_bytes BIGINT UNSIGNED NOT NULL,
  fabricante MEDIUMTEXT NOT NULL,
  part_number MEDIUMTEXT NOT NULL,
  numero_serie MEDIUMTEXT NOT NULL,
  tipo_memoria MEDIUMTEXT NOT NULL,
  velocidad_mts BIGINT UNSIGNED NOT NULL,
  PRIMARY KEY (id),
  KEY ix_modulo_auditoria (auditoria_id),
  CONSTRAINT fk_modulo_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_modulo_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE discos_fisicos (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  indice BIGINT UNSIGNED NOT NULL,
  modelo MEDIUMTEXT NOT NULL,
  numero_serie MEDIUMTEXT NOT NULL,
  bus_type MEDIUMTEXT NOT NULL,
  capacidad_bytes BIGINT UNSIGNED NOT NULL,
  smart_health MEDIUMTEXT NOT NULL,
  desgaste_porcentaje BIGINT UNSIGNED NULL,
  temperatura_celsius BIGINT NULL,
  PRIMARY KEY (id),
  KEY ix_disco_auditoria (auditoria_id),
  CONSTRAINT fk_disco_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_disco_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE particiones_logicas (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  letra_unidad MEDIUMTEXT NOT NULL,
  etiqueta MEDIUMTEXT NOT NULL,
  sistema_archivos MEDIUMTEXT NOT NULL,
  total_bytes BIGINT UNSIGNED NOT NULL,
  libre_bytes BIGINT UNSIGNED NOT NULL,
  porcentaje_libre FLOAT NOT NULL,
  bitlocker_cifrado TINYINT NOT NULL,
  PRIMARY KEY (id),
  KEY ix_particion_auditoria (auditoria_id),
  CONSTRAINT fk_particion_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_particion_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci
  PAGE_COMPRESSED=1;

CREATE TABLE higiene_disco (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  windows_old_bytes BIGINT UNSIGNED NOT NULL,
  softwaredistribution_bytes BIGINT UNSIGNED NOT NULL,
  temp_sistema_bytes BIGINT UNSIGNED NOT NULL,
  memory_dump_bytes BIGINT UNSIGNED NOT NULL,
  papelera_reciclaje_bytes BIGINT UNSIGNED NOT NULL,
  hiberfil_bytes BIGINT UNSIGNED NOT NULL,
  total_recuperable_bytes BIGINT UNSIGNED NOT NULL,
  ultimo_limpiado_bytes BIGINT UNSIGNED NOT NULL,
  ultimo_limpiado_archivos BIGINT UNSIGNED NOT NULL,
  fecha_ultima_limpieza MEDIUMTEXT NULL,
  PRIMARY KEY (id),
  KEY ix_higiene_auditoria (auditoria_id),
  CONSTRAINT fk_higiene_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_higiene_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE historial_limpieza_ejecutada (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  bytes_liberados BIGINT UNSIGNED NOT NULL,
  archivos_eliminados BIGINT UNSIGNED NOT NULL,
  tmp_bytes_liberados BIGINT UNSIGNED NOT NULL,
  chk_bytes_liberados BIGINT UNSIGNED NOT NULL,
  log_bytes_liberados BIGINT UNSIGNED NOT NULL,
  swdist_bytes_liberados BIGINT UNSIGNED NOT NULL,
  dumps_bytes_liberados BIGINT UNSIGNED NOT NULL,
  papelera_bytes_liberados BIGINT UNSIGNED NOT NULL,
  duracion_ms BIGINT UNSIGNED NOT NULL,
  modo_ejecucion VARCHAR(32) NOT NULL,  -- AUTOMATICO or MANUAL_CLI
  PRIMARY KEY (id),
  KEY ix_limpieza_auditoria (auditoria_id),
  CONSTRAINT fk_limpieza_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_limpieza_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE usuarios_locales (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  username MEDIUMTEXT NOT NULL,
  nombre_completo MEDIUMTEXT NOT NULL,
  es_administrador TINYINT NOT NULL,
  cuenta_habilitada TINYINT NOT NULL,
  ultimo_inicio_sesion MEDIUMTEXT NULL,
  dias_sin_acceso BIGINT NULL,
  contrasena_expira TINYINT NOT NULL,
  perfil_ruta MEDIUMTEXT NOT NULL,
  perfil_tamano_bytes BIGINT UNSIGNED NOT NULL,
  PRIMARY KEY (id),
  KEY ix_usuario_auditoria (auditoria_id),
  CONSTRAINT fk_usuario_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_usuario_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci
  PAGE_COMPRESSED=1;

-- Security posture and the BitLocker recovery key in custody. The key is
-- stored only as the server's HEX(AES_ENCRYPT(key, custody key)); the
-- custody key itself is never stored. The newest row of a machine that holds
-- a key (highest id) is the one carried forward.
CREATE TABLE seguridad_endpoint (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  antivirus_nombre MEDIUMTEXT NOT NULL,
  antivirus_activo TINYINT NOT NULL,
  antivirus_firmas_actualizadas TINYINT NOT NULL,
  firewall_activo TINYINT NOT NULL,
  uac_habilitado TINYINT NOT NULL,
  bloqueo_pantalla_timeout_minutos BIGINT UNSIGNED NOT NULL,
  bitlocker_cifrado_activo TINYINT NOT NULL,
  bitlocker_porcentaje_cifrado FLOAT NOT NULL,
  bitlocker_metodo_cifrado MEDIUMTEXT NOT NULL,
  bitlocker_protector_id MEDIUMTEXT NULL,
  bitlocker_clave_recuperacion_cifrada TEXT CHARACTER SET ascii COLLATE ascii_bin NULL,
  -- Sealed custody (DB_CUSTODY_PUBLIC_KEY): the key sealed on the PC with
  -- RSA-OAEP (SHA-256) to the administrator's public key, in base64. Only
  -- the private key opens it (scripts/custody-open); NULL in rows of the
  -- AES form, as the AES column is in sealed rows.
  bitlocker_clave_recuperacion_sellada TEXT CHARACTER SET ascii COLLATE ascii_bin NULL,
  bitlocker_has_recovery_key TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  -- The custody look-up: the newest row of the machine with a key. With
  -- the flag in the index, a machine that never had a key costs one index
  -- probe, not a read of its whole history.
  KEY ix_custodia_equipo (equipo_id, bitlocker_has_recovery_key, id),
  KEY ix_seguridad_auditoria (auditoria_id),
  CONSTRAINT fk_seguridad_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_seguridad_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci
  PAGE_COMPRESSED=1;

CREATE TABLE programas_inicio (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  nombre MEDIUMTEXT NOT NULL,
  comando MEDIUMTEXT NOT NULL,
  ubicacion_registro MEDIUMTEXT NOT NULL,
  PRIMARY KEY (id),
  KEY ix_inicio_auditoria (auditoria_id),
  CONSTRAINT fk_inicio_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_inicio_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci
  PAGE_COMPRESSED=1;

CREATE TABLE tarjetas_video (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  nombre MEDIUMTEXT NOT NULL,
  driver_version MEDIUMTEXT NOT NULL,
  driver_fecha VARCHAR(10) NULL,
  vram_bytes BIGINT UNSIGNED NOT NULL,
  PRIMARY KEY (id),
  KEY ix_video_auditoria (auditoria_id),
  CONSTRAINT fk_video_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_video_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE adaptadores_red (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  descripcion MEDIUMTEXT NOT NULL,
  mac_address MEDIUMTEXT NOT NULL,
  ip_addresses MEDIUMTEXT NOT NULL,
  velocidad_mbps BIGINT UNSIGNED NOT NULL,
  dhcp_habilitado TINYINT NOT NULL,
  PRIMARY KEY (id),
  KEY ix_red_auditoria (auditoria_id),
  CONSTRAINT fk_red_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_red_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE software_instalado (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  nombre MEDIUMTEXT NOT NULL,
  version MEDIUMTEXT NULL,
  fabricante MEDIUMTEXT NULL,
  fecha_instalacion MEDIUMTEXT NULL,
  tamano_bytes BIGINT UNSIGNED NOT NULL,
  ubicacion_instalacion MEDIUMTEXT NULL,
  es_sospechoso TINYINT NOT NULL,
  -- The agent's words for the risk and the registry hive; the console's
  -- summary indexes the category (software_actual).
  categoria_riesgo VARCHAR(64) NOT NULL,
  motivo_sospecha MEDIUMTEXT NULL,
  origen_registro VARCHAR(64) NOT NULL,
  PRIMARY KEY (id),
  -- A snapshot's programs (its foreign key's index too), and its risky
  -- ones without reading its whole list. One index for both: every
  -- program row stored or purged updates each index it is in.
  KEY ix_software_sospechoso (auditoria_id, es_sospechoso),
  CONSTRAINT fk_software_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_software_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci
  PAGE_COMPRESSED=1;

CREATE TABLE software_office_licencia (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  auditoria_id BIGINT UNSIGNED NOT NULL,
  equipo_id INT NOT NULL,
  office_instalado TINYINT NOT NULL,
  edicion MEDIUMTEXT NULL,
  version_completa MEDIUMTEXT NULL,
  arquitectura MEDIUMTEXT NULL,
  canal_actualizacion MEDIUMTEXT NULL,
  estado_licencia MEDIUMTEXT NOT NULL,
  tipo_licencia MEDIUMTEXT NOT NULL,
  detalles_licencia MEDIUMTEXT NULL,
  PRIMARY KEY (id),
  KEY ix_office_auditoria (auditoria_id),
  CONSTRAINT fk_office_auditoria FOREIGN KEY (auditoria_id) REFERENCES auditorias_snapshot (id),
  CONSTRAINT fk_office_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Alerts raised by the agent's rules. The agent writes neither estado nor
-- the handling columns: a new row starts PENDIENTE, and whoever handles the
-- alert moves it on; while a row of a type is PENDIENTE the de-duplicated
-- rules add no other row of that type for the machine.
-- States: PENDIENTE (open, acknowledged or not), RESUELTA and DESCARTADA (a
-- false positive). The console changes them only through the procedures of
-- db/views.sql, each change with its row in auditoria_consola:
--   asignada_a, fecha_reconocida: who acknowledged the alert (took it), when;
--     the alert stays PENDIENTE;
--   fecha_cambio, cambiada_por, comentario: the latest change of any kind;
--   fecha_atencion, atendida_por: when and by whom it left PENDIENTE.
-- Accounts are the database user names of the console's users; times UTC.
CREATE TABLE alertas_infraestructura (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  equipo_id INT NOT NULL,
  tipo_alerta VARCHAR(64) NOT NULL,
  severidad VARCHAR(16) NOT NULL,
  titulo TEXT NOT NULL,
  descripcion MEDIUMTEXT NOT NULL,
  estado VARCHAR(32) NOT NULL DEFAULT 'PENDIENTE',
  fecha_creacion DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  fecha_atencion DATETIME NULL,
  atendida_por TEXT NULL,
  asignada_a VARCHAR(80) NULL,
  fecha_reconocida DATETIME NULL,
  fecha_cambio DATETIME NULL,
  cambiada_por VARCHAR(80) NULL,
  comentario TEXT NULL,
  -- The alerts of the same series (machine, type, title and subject, one
  -- per run with no run between them where the condition did not hold)
  -- that the retention job removed between this first one and the newest.
  repeticiones INT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  -- The pending check of each de-duplicated rule.
  KEY ix_alerta_pendiente (equipo_id, tipo_alerta, estado),
  -- The console's counts and lists by state and severity.
  KEY ix_alerta_estado (estado, severidad),
  -- The same counts joined to their machines, and the pending alerts by
  -- machine (v_alertas_pendientes), read from the index alone.
  KEY ix_alerta_estado_equipo (estado, equipo_id, severidad, fecha_creacion),
  CONSTRAINT fk_alerta_equipo FOREIGN KEY (equipo_id) REFERENCES equipos (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- What people did in the console, one row per action: alert changes, key
-- reveals (and refused reveals), CSV exports, logins and failed logins.
-- Only the procedures of db/views.sql write it (no role may write the
-- table), and its triggers refuse every UPDATE and DELETE, the definer's
-- included: a row once written stays as it is.
--   cuenta: the database account of the person (the session's user, never
--     the procedure's definer); direccion: the address the console saw;
--   equipo_id, alerta_id: what the action was about, when it was about one;
--   auditoria_id: the snapshot whose recovery key a reveal opened (or
--     tried to), which the retention job therefore keeps;
--   detalle: the comment of a change, the reason of a reveal and its
--     protector id, the file exported; never a key or a password.
CREATE TABLE auditoria_consola (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  fecha_utc DATETIME NOT NULL DEFAULT UTC_TIMESTAMP(),
  cuenta VARCHAR(80) NOT NULL,
  direccion VARCHAR(64) NOT NULL DEFAULT '',
  tipo VARCHAR(32) NOT NULL,
  equipo_id INT NULL,
  alerta_id BIGINT UNSIGNED NULL,
  detalle TEXT NOT NULL DEFAULT '',
  auditoria_id BIGINT UNSIGNED NULL,
  PRIMARY KEY (id),
  KEY ix_auditoria_consola_fecha (fecha_utc),
  KEY ix_auditoria_consola_tipo (tipo, fecha_utc),
  KEY ix_auditoria_consola_cuenta (cuenta, fecha_utc),
  KEY ix_auditoria_consola_equipo (equipo_id, fecha_utc),
  -- What the retention job must keep: alerts and snapshots named here.
  KEY ix_auditoria_consola_alerta (alerta_id),
  KEY ix_auditoria_consola_auditoria (auditoria_id),
  CONSTRAINT ck_auditoria_consola_tipo CHECK (tipo IN (
    'ALERTA_RECONOCIDA', 'ALERTA_RESUELTA', 'ALERTA_DESCARTADA',
    'CLAVE_REVELADA', 'CLAVE_REVELACION_FALLIDA', 'EXPORTACION_CSV',
    'INICIO_SESION', 'INICIO_SESION_FALLIDO'))
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The console's notifier (quilmor-console, CONSOLE_AVISOS): for each
-- channel ('correo', 'webhook') the newest alert that existed when the
-- notifier first started on this database (older alerts are never sent on
-- it), and every alert sent. A batch is taken under the lock of its
-- channel's row here and recorded in alertas_avisos in the same
-- transaction, once the mail server or the webhook accepted it.
CREATE TABLE alertas_avisos_inicio (
  canal VARCHAR(16) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  desde_alerta_id BIGINT UNSIGNED NOT NULL,
  creado_utc DATETIME NOT NULL DEFAULT UTC_TIMESTAMP(),
  PRIMARY KEY (canal)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE alertas_avisos (
  alerta_id BIGINT UNSIGNED NOT NULL,
  canal VARCHAR(16) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  enviado_utc DATETIME NOT NULL,
  -- The batch it went out in (its messages' Message-ID and
  -- Idempotency-Key), and, for a batch given up, why: then enviado_utc is
  -- when it was given up, and the alert is not sent again on the channel.
  lote CHAR(32) CHARACTER SET ascii COLLATE ascii_bin NULL,
  fallo VARCHAR(255) NULL,
  PRIMARY KEY (alerta_id, canal),
  CONSTRAINT fk_aviso_alerta FOREIGN KEY (alerta_id)
    REFERENCES alertas_infraestructura (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Each channel's batch in progress and how its sends went: the batch's id
-- and newest alert (a batch tried again holds the same alerts and carries
-- the same id), how many of its tries handed the whole message over
-- without an acceptance (the third gives it up), and the channel's last
-- failure and last success, which the console shows. Written under the
-- lock of the channel's row of alertas_avisos_inicio.
CREATE TABLE alertas_avisos_estado (
  canal VARCHAR(16) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  lote CHAR(32) CHARACTER SET ascii COLLATE ascii_bin NULL,
  hasta_alerta_id BIGINT UNSIGNED NULL,
  intentos TINYINT UNSIGNED NOT NULL DEFAULT 0,
  fallos_seguidos INT UNSIGNED NOT NULL DEFAULT 0,
  ultimo_fallo VARCHAR(255) NULL,
  ultimo_fallo_utc DATETIME NULL,
  ultimo_envio_utc DATETIME NULL,
  PRIMARY KEY (canal)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
