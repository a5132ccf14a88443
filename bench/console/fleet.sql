-- A generated fleet at SQL speed, for the console's tests and benchmark.
--
-- Set three variables, then load this script into a database that holds
-- db/schema.sql and db/views.sql (it may already hold machines: the new ones
-- take the ids after the highest):
--   SET @flota_equipos = 40, @flota_auditorias = 3, @flota_programas = 60;
--   mariadb infraestructura < bench/console/fleet.sql
-- (as one input to one session: the variables belong to it). Two more are
-- optional: @flota_catalogo, the size of the shared program catalogue
-- (default 400, see below), and @flota_carga, the payload every snapshot
-- stores in raw_payload (default '{}'; the store benchmark sets a real
-- agent's report of that many programs, so the sizes on disk are real).
-- Every value comes from a hash of the machine's number (and the snapshot's,
-- the program's), so the same sizes give the same fleet. The spreads are
-- chosen so every figure of the console's panel has machines behind it:
--   - report age: 8 % silent for 8 to 40 days, 7 % for 1 to 6 days, the
--     rest within the last 20 hours; snapshots one day apart before that;
--   - Windows 11: 6 % processor not compatible, 3 % no TPM, 3 % TPM 1.2,
--     4 % legacy BIOS, 5 % TPM off, 10 % Secure Boot off, the rest ready;
--   - BitLocker off on 20 %; the system volume under 10 % free on 8 %;
--   - programs from a shared catalogue of @flota_catalogo names (400
--     unless set): 12 risky ones (three of each class) and the ordinary rest,
--     388 of 400 (rounded down to a count prime to every stride below);
--     @flota_programas of the ordinary ones per machine, and one of the
--     risky ones on 13 % of the machines,
--     a third of them changing version every ten snapshots, one added at a
--     snapshot of its own; a memory module gone in the newest snapshot of
--     4 %, a second disk from the middle snapshot on 5 %, a user who becomes
--     administrator there on 3 %, a support administrator on 25 %;
--   - pending alerts of every severity (CRITICA, ALTA, MEDIA) and handled
--     ones.
-- Checks are off during the load (the rows are consistent by
-- construction) and come back on at the end.

SET NAMES utf8mb4;
SET @fk_antes = @@foreign_key_checks, @uk_antes = @@unique_checks;
SET foreign_key_checks = 0, unique_checks = 0;
SET @heap_antes = @@max_heap_table_size;
SET max_heap_table_size = 1073741824;

-- With @flota_rapida = 1 the triggers of the latest-snapshot summary are
-- dropped for the load, and the loader loads db/views.sql afterwards, which
-- puts them back and rebuilds the summary from the rows: at millions of
-- rows far faster than a trigger per row. Unset, the triggers keep the
-- summary as they do for the agent.
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_snapshot_software_actual', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_snapshot_ultima_auditoria', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_so_ultima_auditoria', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_seguridad_ultima_auditoria', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_placa_ultima_auditoria', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_cpu_ultima_auditoria', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_particion_ultima_auditoria', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_usuario_ultima_auditoria', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_red_ultima_auditoria', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_software_nombres', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_snapshot_valores_filtro', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_snapshot_retirado', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_so_valores_filtro', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_software_actual', 'DO 0');
EXECUTE IMMEDIATE IF(@flota_rapida, 'DROP TRIGGER IF EXISTS tr_software_ultima_auditoria', 'DO 0');

SET @base_equipo = (SELECT COALESCE(MAX(id), 0) FROM equipos);
SET @base_auditoria = (SELECT COALESCE(MAX(id), 0) FROM auditorias_snapshot);
SET @ahora = TIMESTAMP(DATE_FORMAT(UTC_TIMESTAMP(), '%Y-%m-%d %H:00:00'));
-- The ordinary programs of the catalogue: a machine walks them with a
-- stride of 1 to 23, so their count must share no factor with any stride.
SET @ordinarios = (SELECT MAX(seq) FROM seq_30_to_100000
                    WHERE seq <= COALESCE(@flota_catalogo, 400) - 12
                      AND seq % 3 <> 0 AND seq % 7 <> 0 AND seq % 11 <> 0
                      AND seq % 13 <> 0 AND seq % 17 <> 0 AND seq % 19 <> 0
                      AND seq % 23 <> 0);

-- The machines' draws: one row per machine.
CREATE TEMPORARY TABLE flota_equipo (
  m INT NOT NULL PRIMARY KEY,
  equipo_id INT NOT NULL,
  retraso_horas INT NOT NULL,
  win11 INT NOT NULL,       -- 0..99, the Windows 11 class above
  bitlocker TINYINT NOT NULL,
  poco_espacio TINYINT NOT NULL,
  riesgo INT NOT NULL,      -- its risky program (0..11), or -1
  inicio INT NOT NULL,      -- first catalogue entry drawn
  paso INT NOT NULL,        -- stride through the catalogue, prime to @ordinarios
  minuto INT NOT NULL,
  variante INT NOT NULL     -- 0..99, the hardware changes above
) ENGINE=MEMORY;

-- Each class is a window of (m * factor) mod 100 for a factor that spreads
-- any 40 consecutive machines with gaps of at most three, so even a small
-- fleet has a machine in every window of three; the amounts come from hashes.
INSERT INTO flota_equipo
SELECT seq, @base_equipo + seq,
       CASE WHEN seq * 41 % 100 < 8 THEN 192 + h % 768
            WHEN seq * 41 % 100 < 15 THEN 24 + h % 144
            ELSE h % 21 END,
       seq * 59 % 100,
       seq * 71 % 100 >= 20,
       seq * 29 % 100 < 8,
       IF(seq * 73 % 100 < 13, seq * 73 % 100 % 12, -1),
       CRC32(CONCAT('i', seq)) % @ordinarios,
       ELT(1 + CRC32(CONCAT('p', seq)) % 10, 1, 3, 7, 9, 11, 13, 17, 19, 21, 23),
       CRC32(CONCAT('t', seq)) % 60,
       seq * 27 % 100
  FROM (SELECT seq, CRC32(CONCAT('e', seq)) AS h
          FROM seq_1_to_1000000 WHERE seq <= @flota_equipos) AS n;

-- The shared catalogue: @ordinarios ordinary programs and 12 risky ones.
CREATE TEMPORARY TABLE flota_catalogo (
  p INT NOT NULL PRIMARY KEY,
  nombre VARCHAR(128) NOT NULL,
  fabricante VARCHAR(64) NOT NULL,
  mayor INT NOT NULL,
  actualiza TINYINT NOT NULL,
  categoria VARCHAR(64) NOT NULL,
  motivo VARCHAR(200) NULL
) ENGINE=MEMORY;

INSERT INTO flota_catalogo
SELECT seq,
       CASE WHEN seq <= @ordinarios THEN
         CONCAT(ELT(1 + seq % 16, 'Editor', 'Visor', 'Cliente', 'Compresor',
                    'Navegador', 'Reproductor', 'Controlador', 'Herramientas',
                    'Suite', 'Agente', 'Utilidad', 'Conector', 'Gestor',
                    'Runtime', 'Monitor', 'Asistente'),
                ' ',
                ELT(1 + (seq DIV 16) % 12, 'Alfa', 'Boreal', 'Cobalto',
                    'Delta', 'Estela', 'Faro', 'Granito', 'Helio', 'Iris',
                    'Jade', 'Kilo', 'Lumen'),
                ' ', seq)
       ELSE ELT(seq - @ordinarios, 'Activador KMS Portable', 'Office Crack Tool',
                'Loader Activador 7', 'Escritorio Remoto Libre',
                'Control Remoto Oculto', 'Acceso VNC Portable',
                'Cliente Torrent Plus', 'Minero XMR', 'Compartir P2P Rapido',
                'Actualizador Temporal', 'Instalador Temp', 'Ayudante Temp')
       END,
       ELT(1 + seq % 9, 'Soluciones Andinas', 'Grupo Meridiano',
           'Software del Plata', 'Laboratorios Quena', 'Sistemas Pampa',
           'Datos Cordillera', 'Taller Austral', 'Red Litoral',
           'Estudio Patagonia'),
       1 + seq % 23,
       seq % 3 = 0,
       CASE WHEN seq <= @ordinarios THEN 'NINGUNO'
            WHEN seq <= @ordinarios + 3 THEN 'ACTIVADOR_PIRATA'
            WHEN seq <= @ordinarios + 6 THEN 'ACCESO_REMOTO_NO_AUTORIZADO'
            WHEN seq <= @ordinarios + 9 THEN 'MINERIA_P2P'
            ELSE 'UBICACION_ANOMALA' END,
       CASE WHEN seq <= @ordinarios THEN NULL
            WHEN seq <= @ordinarios + 3 THEN 'Herramienta de activación ilícita / cracker detectada (kms)'
            WHEN seq <= @ordinarios + 6 THEN 'Software de acceso y control remoto potencial (remoto)'
            WHEN seq <= @ordinarios + 9 THEN 'Cliente de descarga P2P o software de minería de criptomonedas (p2p)'
            ELSE 'Programa ejecutándose desde directorios temporales de usuario.' END
  FROM seq_1_to_100000 WHERE seq <= @ordinarios + 12;

-- Names and serials follow the machine's id, so a second fleet loaded
-- beside a first one has names of its own.
INSERT INTO equipos (id, uuid, hostname, dominio_workgroup, marca, modelo,
                     numero_serie, estado, fecha_ultimo_reporte)
SELECT f.equipo_id,
       CONCAT('FLOTA-', LPAD(HEX(CRC32(CONCAT('u', f.equipo_id))), 8, '0'),
              '-', LPAD(f.equipo_id, 8, '0')),
       CONCAT('PC-', LPAD(f.equipo_id, 5, '0')),
       ELT(1 + f.m % 4, 'OFICINA.LOCAL', 'PLANTA.LOCAL', 'DEPOSITO.LOCAL',
           'WORKGROUP'),
       ELT(1 + f.m % 3, 'Fabricante Uno', 'Fabricante Dos', 'Fabricante Tres'),
       CONCAT('Modelo ', 100 + f.m % 7),
       CONCAT('SN', LPAD(f.equipo_id, 8, '0')),
       'ACTIVO',
       @ahora - INTERVAL f.retraso_horas HOUR
  FROM flota_equipo f;

-- Snapshots: ids follow machine by machine, oldest first, so a detail row
-- finds its machine (m) and its place in the history (k) by arithmetic.
INSERT INTO auditorias_snapshot (id, equipo_id, timestamp_utc, uptime_segundos,
                                 ip_reporte, version_agente, raw_payload)
SELECT @base_auditoria + (f.m - 1) * @flota_auditorias + k.seq,
       f.equipo_id,
       @ahora - INTERVAL f.retraso_horas HOUR
         - INTERVAL (@flota_auditorias - k.seq) DAY - INTERVAL f.minuto MINUTE,
       3600 * (1 + (f.m + k.seq) % 200),
       CONCAT('10.', f.m DIV 65536, '.', (f.m DIV 256) % 256, '.', f.m % 256),
       '2.4.0',
       COALESCE(@flota_carga, '{}')
  FROM flota_equipo f
  JOIN seq_1_to_100000 k ON k.seq <= @flota_auditorias
 ORDER BY 1;

-- Every detail row below reads the new snapshots through this view of them.
CREATE TEMPORARY TABLE flota_auditoria (
  id BIGINT UNSIGNED NOT NULL PRIMARY KEY,
  m INT NOT NULL,
  k INT NOT NULL,
  ultima TINYINT NOT NULL,
  segunda_mitad TINYINT NOT NULL,
  KEY (m)
) ENGINE=MEMORY;
INSERT INTO flota_auditoria
SELECT s.id, (s.id - @base_auditoria - 1) DIV @flota_auditorias + 1,
       (s.id - @base_auditoria - 1) % @flota_auditorias + 1,
       (s.id - @base_auditoria - 1) % @flota_auditorias + 1 = @flota_auditorias,
       (s.id - @base_auditoria - 1) % @flota_auditorias + 1 > @flota_auditorias DIV 2
  FROM auditorias_snapshot s
 WHERE s.id > @base_auditoria;

INSERT INTO sistema_operativo (auditoria_id, equipo_id, nombre,
                               version_display, build, ubr, arquitectura,
                               ultimo_parche_fecha, dias_sin_parches,
                               windows11_compatible)
SELECT a.id, f.equipo_id,
       IF(f.win11 >= 31 AND f.m % 5 < 3, 'Windows 11 Pro', 'Windows 10 Pro'),
       IF(f.win11 >= 31 AND f.m % 5 < 3, '23H2', '22H2'),
       IF(f.win11 >= 31 AND f.m % 5 < 3, '22631', '19045'),
       3000 + a.k, '64 bits',
       DATE_FORMAT(@ahora - INTERVAL (f.m % 90) DAY, '%Y-%m-%d'),
       f.m % 90,
       f.win11 >= 31 AND f.m % 5 < 3
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m;

INSERT INTO placa_base_seguridad (auditoria_id, equipo_id, fabricante, modelo,
                                  numero_serie, bios_version, bios_fecha,
                                  modo_arranque, secure_boot_habilitado,
                                  tpm_presente, tpm_version, tpm_habilitado)
SELECT a.id, f.equipo_id, 'Fabricante Uno', CONCAT('Placa ', f.m % 5),
       CONCAT('PB', LPAD(f.m, 8, '0')), CONCAT('1.', f.m % 20, '.0'),
       '2023-05-01',
       IF(f.win11 BETWEEN 12 AND 15, 'LEGACY_BIOS', 'UEFI'),
       f.win11 NOT BETWEEN 12 AND 15 AND f.win11 NOT BETWEEN 21 AND 30,
       f.win11 NOT BETWEEN 6 AND 8,
       CASE WHEN f.win11 BETWEEN 6 AND 8 THEN 'None'
            WHEN f.win11 BETWEEN 9 AND 11 THEN '1.2'
            ELSE '2.0' END,
       f.win11 NOT BETWEEN 6 AND 8 AND f.win11 NOT BETWEEN 16 AND 20
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m;

INSERT INTO procesadores (auditoria_id, equipo_id, nombre, fabricante, socket,
                          cores_fisicos, threads_logicos, frecuencia_base_mhz,
                          win11_compatible)
SELECT a.id, f.equipo_id,
       IF(f.win11 < 6, 'Procesador Serie 6 4 núcleos', 'Procesador Serie 12 6 núcleos'),
       'Fabricante de Silicio', 'LGA1700', IF(f.win11 < 6, 4, 6),
       IF(f.win11 < 6, 4, 12), IF(f.win11 < 6, 3200, 2500), f.win11 >= 6
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m;

INSERT INTO memorias_global (auditoria_id, equipo_id, capacidad_total_bytes,
                             memoria_libre_bytes, porcentaje_uso,
                             slots_totales, slots_ocupados)
SELECT a.id, f.equipo_id,
       IF(a.ultima AND f.variante < 4, 8, 16) * 1073741824,
       (2 + (f.m + a.k) % 5) * 1073741824,
       40 + (f.m + a.k) % 50, 2, IF(a.ultima AND f.variante < 4, 1, 2)
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m;

INSERT INTO memorias_modulos (auditoria_id, equipo_id, bank_label,
                              capacidad_bytes, fabricante, part_number,
                              numero_serie, tipo_memoria, velocidad_mts)
SELECT a.id, f.equipo_id, CONCAT('BANK ', b.seq - 1), 8589934592,
       'Memorias del Sur', 'MS-8G-3200',
       CONCAT('M', LPAD(f.m, 7, '0'), b.seq), 'DDR4', 3200
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m
  JOIN seq_1_to_2 b
 WHERE NOT (b.seq = 2 AND a.ultima AND f.variante < 4);

INSERT INTO discos_fisicos (auditoria_id, equipo_id, indice, modelo,
                            numero_serie, bus_type, capacidad_bytes,
                            smart_health, desgaste_porcentaje,
                            temperatura_celsius)
SELECT a.id, f.equipo_id, d.seq - 1,
       IF(d.seq = 1, 'Unidad NVMe 512', 'Disco SATA 1000'),
       CONCAT('D', LPAD(f.m, 7, '0'), d.seq), IF(d.seq = 1, 'NVMe', 'SATA'),
       IF(d.seq = 1, 512110190592, 1000204886016), 'Healthy',
       (f.m + a.k) % 40, 30 + f.m % 15
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m
  JOIN seq_1_to_2 d
 WHERE d.seq = 1 OR (f.variante BETWEEN 10 AND 14 AND a.segunda_mitad);

-- C: on every machine, D: on 30 %; a low-space machine has C: under 10 %.
INSERT INTO particiones_logicas (auditoria_id, equipo_id, letra_unidad,
                                 etiqueta, sistema_archivos, total_bytes,
                                 libre_bytes, porcentaje_libre,
                                 bitlocker_cifrado)
SELECT v.id, v.equipo_id, v.letra, v.etiqueta, 'NTFS', v.total,
       ROUND(v.total * v.libre / 100), v.libre, v.cifrado
  FROM (SELECT a.id, f.equipo_id, IF(u.seq = 1, 'C:', 'D:') AS letra,
               IF(u.seq = 1, 'Sistema', 'Datos') AS etiqueta,
               IF(u.seq = 1, 511000000000, 999000000000) AS total,
               IF(u.seq = 1 AND f.poco_espacio, 3 + (f.m + a.k) % 6,
                  15 + (f.m * 7 + a.k) % 55) AS libre,
               IF(u.seq = 1, f.bitlocker, 0) AS cifrado
          FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m
          JOIN seq_1_to_2 u
         WHERE u.seq = 1 OR f.m % 10 < 3) AS v;

INSERT INTO tarjetas_video (auditoria_id, equipo_id, nombre, driver_version,
                            driver_fecha, vram_bytes)
SELECT a.id, f.equipo_id, 'Gráficos Integrados', CONCAT('31.0.', f.m % 50),
       '2024-02-10', 1073741824
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m;

INSERT INTO adaptadores_red (auditoria_id, equipo_id, descripcion, mac_address,
                             ip_addresses, velocidad_mbps, dhcp_habilitado)
SELECT a.id, f.equipo_id, 'Ethernet Gigabit',
       CONCAT('02:00:', LPAD(HEX(f.m DIV 16777216 % 256), 2, '0'), ':',
              LPAD(HEX(f.m DIV 65536 % 256), 2, '0'), ':',
              LPAD(HEX(f.m DIV 256 % 256), 2, '0'), ':',
              LPAD(HEX(f.m % 256), 2, '0')),
       CONCAT('10.', f.m DIV 65536, '.', (f.m DIV 256) % 256, '.', f.m % 256),
       1000, 1
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m;

INSERT INTO seguridad_endpoint (auditoria_id, equipo_id, antivirus_nombre,
                                antivirus_activo,
                                antivirus_firmas_actualizadas, firewall_activo,
                                uac_habilitado,
                                bloqueo_pantalla_timeout_minutos,
                                bitlocker_cifrado_activo,
                                bitlocker_porcentaje_cifrado,
                                bitlocker_metodo_cifrado,
                                bitlocker_protector_id,
                                bitlocker_clave_recuperacion_cifrada,
                                bitlocker_has_recovery_key)
SELECT a.id, f.equipo_id, 'Antivirus Integrado', f.variante NOT BETWEEN 50 AND 52,
       f.variante <> 53, f.variante <> 54, 1, 10, f.bitlocker,
       IF(f.bitlocker, 100, 0), IF(f.bitlocker, 'XTS-AES 128', 'Ninguno'),
       IF(f.bitlocker, CONCAT('{', LPAD(HEX(CRC32(CONCAT('k', f.m))), 8, '0'),
                              '-0000-0000-0000-000000000000}'), NULL),
       IF(f.bitlocker, HEX(SHA2(CONCAT('clave', f.m), 256)), NULL),
       f.bitlocker
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m;

-- The built-in administrator (disabled), the machine's user, a support
-- administrator on a quarter of them, and a technician who becomes
-- administrator in the second half of the history on 3 %.
INSERT INTO usuarios_locales (auditoria_id, equipo_id, username,
                              nombre_completo, es_administrador,
                              cuenta_habilitada, ultimo_inicio_sesion,
                              dias_sin_acceso, contrasena_expira, perfil_ruta,
                              perfil_tamano_bytes)
SELECT a.id, f.equipo_id,
       ELT(u.seq, 'Administrador', CONCAT('usuario', f.m), 'soporte', 'tecnico'),
       ELT(u.seq, '', CONCAT('Usuario ', f.m), 'Soporte Técnico', 'Técnico'),
       CASE u.seq WHEN 1 THEN 1 WHEN 2 THEN 0 WHEN 3 THEN 1
                  ELSE a.segunda_mitad END,
       u.seq <> 1,
       IF(u.seq = 1, NULL, '2024-03-01'), IF(u.seq = 1, NULL, (f.m + a.k) % 120),
       u.seq = 2,
       CONCAT('C:\\Users\\', ELT(u.seq, 'Administrador', CONCAT('usuario', f.m),
                                 'soporte', 'tecnico')),
       (1 + f.m % 30) * 104857600
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m
  JOIN seq_1_to_4 u
 WHERE u.seq <= 2 OR (u.seq = 3 AND f.variante >= 75)
    OR (u.seq = 4 AND f.variante BETWEEN 20 AND 22);

INSERT INTO programas_inicio (auditoria_id, equipo_id, nombre, comando,
                              ubicacion_registro)
SELECT a.id, f.equipo_id,
       ELT(i.seq, 'Actualizador', 'Sincronizador', 'Ayudante'),
       ELT(i.seq, '"C:\\Program Files\\Actualizador\\actualiza.exe" /auto',
           '"C:\\Program Files\\Sincronizador\\sync.exe"',
           'C:\\Users\\Public\\ayudante.exe'),
       IF(i.seq = 2, 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run',
          'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run')
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m
  JOIN seq_1_to_3 i
 WHERE i.seq <= 2 OR (f.variante BETWEEN 30 AND 39 AND a.segunda_mitad);

-- The programs: entry 1 + (inicio + j * paso) mod @ordinarios of the ordinary
-- catalogue for j = 1 .. @flota_programas, distinct since the stride is
-- prime to @ordinarios, and on one machine in eight a risky one of its own class;
-- the last drawn program arrives at a snapshot of each machine's own. The
-- join runs snapshot by snapshot, so a snapshot's programs lie together,
-- without sorting millions of rows first.
INSERT INTO software_instalado (auditoria_id, equipo_id, nombre, version,
                                fabricante, fecha_instalacion, tamano_bytes,
                                ubicacion_instalacion, es_sospechoso,
                                categoria_riesgo, motivo_sospecha,
                                origen_registro)
SELECT STRAIGHT_JOIN a.id, f.equipo_id, c.nombre,
       CONCAT(c.mayor, '.', IF(c.actualiza, (a.k + f.m % 10) DIV 10, 0), '.',
              c.p % 7),
       c.fabricante, '20240115', (1 + c.p % 50) * 1048576,
       IF(c.categoria = 'UBICACION_ANOMALA',
          CONCAT('C:\\Users\\usuario', f.m, '\\AppData\\Local\\Temp\\', c.p),
          CONCAT('C:\\Program Files\\', c.nombre)),
       c.categoria <> 'NINGUNO', c.categoria, c.motivo,
       ELT(1 + c.p % 3, 'HKLM_64', 'HKLM_32', 'HKCU')
  FROM flota_auditoria a
  JOIN flota_equipo f ON f.m = a.m
  JOIN seq_0_to_100000 j ON j.seq <= @flota_programas
  JOIN flota_catalogo c
    ON c.p = IF(j.seq = 0, @ordinarios + 1 + f.riesgo,
                1 + (f.inicio + j.seq * f.paso) % @ordinarios)
 WHERE (j.seq > 0 OR f.riesgo >= 0)
   AND (j.seq < @flota_programas OR a.k > f.variante % @flota_auditorias);

INSERT INTO software_office_licencia (auditoria_id, equipo_id,
                                      office_instalado, edicion,
                                      version_completa, arquitectura,
                                      canal_actualizacion, estado_licencia,
                                      tipo_licencia, detalles_licencia)
SELECT a.id, f.equipo_id, f.m % 4 <> 0,
       IF(f.m % 4 <> 0, 'Office Profesional', NULL),
       IF(f.m % 4 <> 0, '16.0.17328.20162', NULL),
       IF(f.m % 4 <> 0, 'x64', NULL), IF(f.m % 4 <> 0, 'Current', NULL),
       IF(f.m % 4 <> 0, 'LICENSED', 'NO_INSTALADO'),
       IF(f.m % 4 <> 0, 'VOLUME_KMS', 'NINGUNO'), NULL
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m;

INSERT INTO higiene_disco (auditoria_id, equipo_id, windows_old_bytes,
                           softwaredistribution_bytes, temp_sistema_bytes,
                           memory_dump_bytes, papelera_reciclaje_bytes,
                           hiberfil_bytes, total_recuperable_bytes,
                           ultimo_limpiado_bytes, ultimo_limpiado_archivos,
                           fecha_ultima_limpieza)
SELECT a.id, f.equipo_id, 0, (f.m % 9) * 104857600, (a.k % 5) * 52428800, 0,
       (f.m % 3) * 10485760, 6442450944,
       (f.m % 9) * 104857600 + (a.k % 5) * 52428800 + (f.m % 3) * 10485760,
       0, 0, NULL
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m;

INSERT INTO historial_limpieza_ejecutada (auditoria_id, equipo_id,
                                          bytes_liberados, archivos_eliminados,
                                          tmp_bytes_liberados,
                                          chk_bytes_liberados,
                                          log_bytes_liberados,
                                          swdist_bytes_liberados,
                                          dumps_bytes_liberados,
                                          papelera_bytes_liberados,
                                          duracion_ms, modo_ejecucion)
SELECT a.id, f.equipo_id, 52428800, 120, 41943040, 0, 10485760, 0, 0, 0,
       1500 + f.m % 1000, 'AUTOMATICO'
  FROM flota_auditoria a JOIN flota_equipo f ON f.m = a.m
 WHERE f.variante >= 70;

-- Alerts as the agent's rules raise them, all pending but the inactive
-- accounts of every other machine that has one, handled.
INSERT INTO alertas_infraestructura (equipo_id, tipo_alerta, severidad, titulo,
                                     descripcion, estado, fecha_creacion)
SELECT f.equipo_id, t.tipo, t.severidad, t.titulo, t.titulo,
       IF(t.tipo = 'USUARIO_INACTIVO_DETECTADO' AND f.m % 12 = 0, 'ATENDIDA',
          'PENDIENTE'),
       @ahora - INTERVAL f.retraso_horas HOUR - INTERVAL (f.m % 20) DAY
  FROM flota_equipo f
  JOIN (SELECT 'BITLOCKER_DESACTIVADO' AS tipo, 'ALTA' AS severidad,
               'BitLocker desactivado' AS titulo
        UNION ALL SELECT 'ADMINISTRADOR_LOCAL_DETECTADO', 'ALTA',
               'Usuario con Privilegios de Administrador Local'
        UNION ALL SELECT 'ROBO_RAM_MODULO', 'CRITICA',
               'Módulo de Memoria RAM Desaparecido'
        UNION ALL SELECT 'ANTIVIRUS_DESACTIVADO', 'CRITICA',
               'Antivirus desactivado'
        UNION ALL SELECT 'ESPACIO_LIBERABLE_CRITICO', 'MEDIA',
               'Espacio Residual Significativo en Disco'
        UNION ALL SELECT 'USUARIO_INACTIVO_DETECTADO', 'MEDIA',
               'Cuenta Local Inactiva') AS t
    ON (t.tipo = 'BITLOCKER_DESACTIVADO' AND NOT f.bitlocker)
    OR (t.tipo = 'ADMINISTRADOR_LOCAL_DETECTADO' AND f.variante >= 75)
    OR (t.tipo = 'ROBO_RAM_MODULO' AND f.variante < 4)
    OR (t.tipo = 'ANTIVIRUS_DESACTIVADO' AND f.variante BETWEEN 50 AND 52)
    OR (t.tipo = 'ESPACIO_LIBERABLE_CRITICO' AND f.poco_espacio)
    OR (t.tipo = 'USUARIO_INACTIVO_DETECTADO' AND f.m % 6 = 0);

DROP TEMPORARY TABLE flota_auditoria;
DROP TEMPORARY TABLE flota_catalogo;
DROP TEMPORARY TABLE flota_equipo;
SET foreign_key_checks = @fk_antes, unique_checks = @uk_antes,
    max_heap_table_size = @heap_antes;
