// A report stored through persist_audit, read back from the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "report/report_json.h"
#include "storage_db/column_values.h"
#include "storage_db/db_pool.h"
#include "storage_db/persist_audit.h"
#include "support/capture_console.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::db_sample_report;
using testing::SqlRow;
using testing::store;
using testing::TestDatabase;
// Marks, inside an expected SqlRow, a column that must read back as SQL NULL rather than as any
// text.
const std::nullopt_t kNull = std::nullopt;

// Text as a quoted SQL literal's inside.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

// Gives each test its own TestDatabase, because gtest builds a new fixture for every test. The
// helpers read that database back through its admin connection, never through the pool the code
// under test uses.
class StoragePersist : public ::testing::Test {
 protected:
  std::vector<SqlRow> rows(const std::string& sql) {
    return db_.sql().rows(sql);
  }
  // COUNT(*) always yields a row, so value() is only reached with a value. The table name is
  // pasted into the statement as given.
  std::string count(const std::string& table) {
    return db_.sql().scalar("SELECT COUNT(*) FROM " + table).value();
  }
  // The rows of a detail table, oldest first, each starting with its
  // snapshot and machine ids.
  std::vector<SqlRow> details(const std::string& table,
                              const std::string& columns) {
    // ORDER BY id returns the rows in insertion order. The two ids come first so that the tests
    // can prepend the expected snapshot and machine ids to each expected row.
    return rows("SELECT auditoria_id, equipo_id, " + columns + " FROM " +
                table + " ORDER BY id");
  }
  // A NULL result comes back as the text "NULL". Tests compare against that text to check for SQL
  // NULL, so a column that truly held the word NULL would look the same.
  std::string one(const std::string& sql) {
    return db_.sql().scalar(sql).value_or("NULL");
  }
  // A failed ASSERT inside a helper ends only the helper, not the test. The test then goes on, and
  // later checks fail on the missing rows.
  void store_ok(const AuditReport& report) {
    const Status stored = store(db_, report);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
  }

  TestDatabase db_;
};

// The first store inserts the machine row. The test then backdates that row and marks it retired
// by hand. A second store of the same UUID must reuse the row's id, refresh its hostname, model
// and report date, and leave its state as it was.
TEST_F(StoragePersist, FirstRunInsertsTheMachineAndLaterRunsUpdateIt) {
  AuditReport report = db_sample_report();
  store_ok(report);
  // numero_serie is stored as empty, not filled from the board, matching the empty-value case in
  // the next test.
  EXPECT_EQ(
      rows("SELECT uuid, hostname, dominio_workgroup, marca, modelo, "
           "numero_serie, estado FROM equipos"),
      (std::vector<SqlRow>{
          {"4C4C4544-0042-3510-8052-B4C04F384E32", "PC-CONTABILIDAD-07",
           "CORP.LOCAL", "Sistemas Norteña", "Estación T-90", "", "ACTIVO"}}));
  const std::string id = one("SELECT id FROM equipos");
  // The 2000 date lets the later check prove that the second store rewrote fecha_ultimo_reporte.
  // RETIRADO shows that the store does not reset estado.
  db_.sql().run(
      "UPDATE equipos SET fecha_ultimo_reporte = '2000-01-01', "
      "estado = 'RETIRADO'");

  report.system.hostname = "PC-RENOMBRADO";
  // With the model null, modelo takes the board's product, 0K8J2W, as the placa_base_seguridad row
  // also shows.
  report.system.model = std::nullopt;  // falls back to the board
  store_ok(report);
  EXPECT_EQ(
      rows("SELECT id, hostname, modelo, estado, fecha_ultimo_reporte "
           "> '2000-01-01' AND fecha_ultimo_reporte <= NOW() FROM "
           "equipos"),
      (std::vector<SqlRow>{{id, "PC-RENOMBRADO", "0K8J2W", "RETIRADO", "1"}}));
  EXPECT_EQ(rows("SELECT DISTINCT equipo_id FROM auditorias_snapshot"),
            (std::vector<SqlRow>{{id}}));
  EXPECT_EQ(count("auditorias_snapshot"), "2");
  // Each snapshot gets its own detail rows, so the users table now spans two snapshot ids.
  EXPECT_EQ(one("SELECT COUNT(DISTINCT auditoria_id) FROM usuarios_locales"),
            "2");
}

// Two different UUIDs give two machine rows. Null brand, model and serial take the board's values,
// while empty strings stay empty.
TEST_F(StoragePersist, MachineColumnsFallBackToTheBoardOnlyWhenNull) {
  AuditReport report = db_sample_report();
  report.system.uuid = "null-values";
  report.system.manufacturer = std::nullopt;
  report.system.model = std::nullopt;
  report.system.serial_number = std::nullopt;
  store_ok(report);
  report.system.uuid = "empty-values";
  report.system.manufacturer = "";
  report.system.model = "";
  report.system.serial_number = "";
  store_ok(report);
  EXPECT_EQ(rows("SELECT uuid, marca, modelo, numero_serie FROM equipos "
                 "ORDER BY id"),
            (std::vector<SqlRow>{{"null-values", "Sistemas Norteña", "0K8J2W",
                                  "/ABC1234/CN0012300AB/"},
                                 {"empty-values", "", "", ""}}));
}

TEST_F(StoragePersist, EveryDetailRowHoldsTheReport) {
  AuditReport report = db_sample_report();
  // Driver dates as WMI and the registry give them: the time of day is
  // dropped, and a date that is not YYYY-MM-DD is stored as NULL.
  report.gpu[0].driver_date = "2023-03-07T00:00:00";
  // "2022-1-5" is not zero-padded YYYY-MM-DD, so driver_fecha must read NULL, while
  // "2023-03-07T00:00:00" keeps only its date.
  report.gpu.push_back({"Adaptador remoto", "1.0.0.1", "2022-1-5", 0});
  store_ok(report);
  // After a single store, each of these tables holds exactly one row, so the bare scalar reads are
  // unambiguous.
  const std::string eq = one("SELECT id FROM equipos");
  const std::string aud = one("SELECT id FROM auditorias_snapshot");

  EXPECT_EQ(rows("SELECT equipo_id, timestamp_utc, uptime_segundos, "
                 "ip_reporte, version_agente FROM auditorias_snapshot"),
            (std::vector<SqlRow>{{eq, "2024-05-14 09:30:15", "93784",
                                  "192.168.10.25", "1.0.0"}}));

  // Expected content of one detail table: the columns to select, and its rows in id order without
  // the auditoria_id and equipo_id that details() puts first.
  struct Table {
    std::string name;
    std::string columns;
    std::vector<SqlRow> values;  // without the two ids
  };
  // Among these values: a negative disk temperature is kept as -5, and a missing wear reading is
  // NULL. Control characters, tabs and CRLF in startup commands are kept byte for byte. The
  // recovery key is checked only after AES_DECRYPT with the custody key, because the column holds
  // it encrypted and hex-encoded.
  const Table tables[] = {
      {"sistema_operativo",
       "nombre, version_display, build, ubr, arquitectura, "
       "ultimo_parche_fecha, dias_sin_parches, windows11_compatible",
       {{"Windows 11 Pro", "23H2", "22631", "3447", "64 bits", "2024-04-10",
         "34", "1"}}},
      {"placa_base_seguridad",
       "fabricante, modelo, numero_serie, bios_version, bios_fecha, "
       "modo_arranque, secure_boot_habilitado, tpm_presente, tpm_version, "
       "tpm_habilitado",
       {{"Sistemas Norteña", "0K8J2W", "/ABC1234/CN0012300AB/", "1.21.0",
         "2023-08-15", "UEFI", "1", "1", "2.0, 0, 1.59", "1"}}},
      {"procesadores",
       "nombre, fabricante, socket, cores_fisicos, threads_logicos, "
       "frecuencia_base_mhz, win11_compatible",
       {{"Procesador X7 @ 2.50GHz", "GenuineIntel", "LGA1200", "8", "16",
         "2496", "1"}}},
      {"memorias_global",
       "capacidad_total_bytes, memoria_libre_bytes, porcentaje_uso, "
       "slots_totales, slots_ocupados",
       {{"17179869184", "10737418240", "37.5", "4", "2"}}},
      {"memorias_modulos",
       "bank_label, capacidad_bytes, fabricante, part_number, numero_serie, "
       "tipo_memoria, velocidad_mts",
       {{"DIMM1", "8589934592", "Memorias Sur", "M378A1K43", "3A1F00C2", "DDR4",
         "3200"},
        {"DIMM2", "8589934592", "Memorias Sur", "M378A1K43", "", "DDR4",
         "3200"}}},
      {"discos_fisicos",
       "indice, modelo, numero_serie, bus_type, capacidad_bytes, "
       "smart_health, desgaste_porcentaje, temperatura_celsius",
       {{"0", "NVMe Rápido 512GB", "0025_38B1", "NVMe", "512110190592",
         "Healthy", "3", "41"},
        {"1", "Disco USB", "", "USB", "1000204886016", "Unknown", kNull, "-5"},
        {"2", "Disco SATA", "WD-123", "SATA", "2000398934016", "Warning", "0",
         kNull}}},
      {"particiones_logicas",
       "letra_unidad, etiqueta, sistema_archivos, total_bytes, libre_bytes, "
       "porcentaje_libre, bitlocker_cifrado",
       {{"C:", "Sistema", "NTFS", "511247974400", "129082187776", "25.25", "1"},
        {"F:", "Datos", "NTFS", "1000202039296", "123456789012", "12.3457",
         "0"}}},
      {"higiene_disco",
       "windows_old_bytes, softwaredistribution_bytes, temp_sistema_bytes, "
       "memory_dump_bytes, papelera_reciclaje_bytes, hiberfil_bytes, "
       "total_recuperable_bytes, ultimo_limpiado_bytes, "
       "ultimo_limpiado_archivos, fecha_ultima_limpieza",
       {{"5368709120", "1048576000", "209715200", "0", "734003200",
         "6871947674", "18446744073709551615", "53428800", "1234",
         "2024-05-14 09:29:58"}}},
      {"historial_limpieza_ejecutada",
       "bytes_liberados, archivos_eliminados, tmp_bytes_liberados, "
       "chk_bytes_liberados, log_bytes_liberados, swdist_bytes_liberados, "
       "dumps_bytes_liberados, papelera_bytes_liberados, duracion_ms, "
       "modo_ejecucion",
       {{"53428800", "1234", "40000000", "4096", "2000000", "8000000",
         "3000000", "424704", "1875", "MANUAL_CLI"}}},
      {"usuarios_locales",
       "username, nombre_completo, es_administrador, cuenta_habilitada, "
       "ultimo_inicio_sesion, dias_sin_acceso, contrasena_expira, "
       "perfil_ruta, perfil_tamano_bytes",
       {{"Administrador", "", "1", "1", "2024-05-14T08:00:00+00:00", "0", "0",
         "C:\\Users\\Administrador", "2147483648"},
        {"jmuñoz", "José Muñoz", "0", "1", kNull, kNull, "1",
         "C:\\Users\\jmuñoz", "0"}}},
      {"seguridad_endpoint",
       "antivirus_nombre, antivirus_activo, antivirus_firmas_actualizadas, "
       "firewall_activo, uac_habilitado, bloqueo_pantalla_timeout_minutos, "
       "bitlocker_cifrado_activo, bitlocker_porcentaje_cifrado, "
       "bitlocker_metodo_cifrado, bitlocker_protector_id, "
       "CAST(AES_DECRYPT(UNHEX(bitlocker_clave_recuperacion_cifrada), '" +
           db_.custody_key() + "') AS CHAR), bitlocker_has_recovery_key",
       {{"Defensor \"Total\" ✓", "1", "0", "1", "0", "15", "1", "100",
         "XTS-AES 128", "{8D3C9F1A-2B4E-4C6D-9E8F-0A1B2C3D4E5F}",
         testing::kSampleRecoveryKey, "1"}}},
      {"programas_inicio",
       "nombre, comando, ubicacion_registro",
       {{"Bandeja", "\"C:\\Program Files\\Bandeja\\tray.exe\" /min\t--silent",
         "HKCU_Run"},
        {"Raro\x01", "cmd.exe /c echo a\r\nb\x1b", "HKLM_64"}}},
      {"tarjetas_video",
       "nombre, driver_version, driver_fecha, vram_bytes",
       {{"Gráficos Integrados 750", "31.0.101.4255", "2023-03-07",
         "1073741824"},
        {"Adaptador remoto", "1.0.0.1", kNull, "0"}}},
      {"adaptadores_red",
       "descripcion, mac_address, ip_addresses, velocidad_mbps, "
       "dhcp_habilitado",
       {{"Adaptador Ethernet", "00:1A:2B:3C:4D:5E",
         "192.168.10.25, fe80::1c2d:3e4f:5a6b:7c8d", "1000", "1"},
        {"Adaptador virtual", "02:00:4C:4F:4F:50", "", "0", "0"}}},
      {"software_instalado",
       "nombre, version, fabricante, fecha_instalacion, tamano_bytes, "
       "ubicacion_instalacion, es_sospechoso, categoria_riesgo, "
       "motivo_sospecha, origen_registro",
       {{"Suite Ofimática 2.1", "2.1.0", "Éditeur Libre", "20240102",
         "367001600", "C:\\Program Files\\Suite", "0", "NINGUNO", kNull,
         "HKLM_64"},
        {"Activador Express", kNull, kNull, kNull, "0",
         "C:\\Users\\jmuñoz\\AppData\\Local\\Temp\\act", "1",
         "ACTIVADOR_PIRATA", "nombre coincide con un activador", "HKCU"}}},
      {"software_office_licencia",
       "office_instalado, edicion, version_completa, arquitectura, "
       "canal_actualizacion, estado_licencia, tipo_licencia, "
       "detalles_licencia",
       {{"1", "Office Profesional Plus 2019", "16.0", "x64", kNull,
         "LICENCIADA", "VOLUME_KMS", "LICENSE STATUS:  ---LICENSED---\r\n"}}},
  };
  // Each table is compared as a whole row list, so an extra, missing or reordered row fails just
  // like a wrong value. The table name labels the failure.
  for (const Table& table : tables) {
    std::vector<SqlRow> expected = table.values;
    // Inserts the two ids at the front of each expected row, matching the column order of
    // details().
    for (SqlRow& row : expected) row.insert(row.begin(), {aud, eq});
    EXPECT_EQ(details(table.name, table.columns), expected) << table.name;
  }
}

// The stored payload must equal the compact JSON of the report. That JSON carries
// bitlocker_recovery_key as null, and the key's text must appear nowhere in it; the key is kept
// only in the encrypted column.
TEST_F(StoragePersist, RawPayloadIsTheCompactJsonWithoutTheKey) {
  const AuditReport report = db_sample_report();
  store_ok(report);
  const std::string raw = one("SELECT raw_payload FROM auditorias_snapshot");
  EXPECT_EQ(raw, to_json_compact(report));
  EXPECT_NE(raw.find("\"bitlocker_recovery_key\":null"), std::string::npos);
  EXPECT_EQ(raw.find(report.security.bitlocker_recovery_key),
            std::string::npos);
}

TEST_F(StoragePersist, SparseReportsWriteOnlyWhatTheyHave) {
  AuditReport report = db_sample_report();
  report.memory.modules.clear();
  // Assigning {} empties both the physical drives and the logical volumes, so neither table gets
  // rows.
  report.storage = {};
  report.gpu.clear();
  report.users.clear();
  report.startup_apps.clear();
  report.installed_software.clear();
  // The first adapter has no address: no reporting IP, even though the
  // second has one.
  report.network[0].ip_addresses.clear();
  report.network[1].ip_addresses = {"172.16.0.9"};
  report.office_license = {false,        std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, "NO_DETECTADO",
                           "NINGUNO",    std::nullopt};
  report.os.last_patch_date = std::nullopt;
  report.os.days_since_last_patch = std::nullopt;
  // A date that is not zero-padded is stored as NULL, as checked for bios_fecha below.
  report.motherboard.bios_date = "2023-11-1";
  report.hygiene.last_cleanup_date = std::nullopt;
  store_ok(report);

  // Lists that are empty in the report leave their tables without rows. The single-row sections
  // below still write one row each.
  for (const char* empty :
       {"memorias_modulos", "discos_fisicos", "particiones_logicas",
        "tarjetas_video", "usuarios_locales", "programas_inicio",
        "software_instalado"}) {
    EXPECT_EQ(count(empty), "0") << empty;
  }
  for (const char* single :
       {"sistema_operativo", "placa_base_seguridad", "procesadores",
        "memorias_global", "higiene_disco", "seguridad_endpoint",
        "software_office_licencia"}) {
    EXPECT_EQ(count(single), "1") << single;
  }
  EXPECT_EQ(one("SELECT ip_reporte FROM auditorias_snapshot"), "NULL");
  // An adapter with no addresses stores an empty string, not NULL.
  EXPECT_EQ(rows("SELECT ip_addresses FROM adaptadores_red ORDER BY id"),
            (std::vector<SqlRow>{{""}, {"172.16.0.9"}}));
  // Office fields that are nullopt in the report are stored as NULL; the two status fields keep
  // their text.
  EXPECT_EQ(rows("SELECT office_instalado, edicion, version_completa, "
                 "arquitectura, canal_actualizacion, estado_licencia, "
                 "tipo_licencia, detalles_licencia FROM "
                 "software_office_licencia"),
            (std::vector<SqlRow>{{"0", kNull, kNull, kNull, kNull,
                                  "NO_DETECTADO", "NINGUNO", kNull}}));
  EXPECT_EQ(rows("SELECT ultimo_parche_fecha, dias_sin_parches FROM "
                 "sistema_operativo"),
            (std::vector<SqlRow>{{kNull, kNull}}));
  EXPECT_EQ(one("SELECT bios_fecha FROM placa_base_seguridad"), "NULL");
  EXPECT_EQ(one("SELECT fecha_ultima_limpieza FROM higiene_disco"), "NULL");
}

// A cleanup history row is written only when the cleanup deleted at least one file or freed at
// least one byte. A missing clean report and an all-zero one write none; either counter alone is
// enough.
TEST_F(StoragePersist, CleanupHistoryOnlyWhenTheCleanupDidSomething) {
  struct Case {
    std::optional<CleanReport> clean;
    const char* rows;
  };
  CleanReport nothing;
  nothing.run_mode = "MANUAL_CLI";
  CleanReport files_only = nothing;
  files_only.files_deleted = 3;
  CleanReport bytes_only = nothing;
  bytes_only.bytes_freed = 1;
  const Case cases[] = {{std::nullopt, "0"},
                        {nothing, "0"},
                        {files_only, "1"},
                        {bytes_only, "1"}};
  AuditReport report = db_sample_report();
  for (const Case& c : cases) {
    // Clearing the history before each store makes the count reflect only that case's store.
    db_.sql().run("DELETE FROM historial_limpieza_ejecutada");
    report.clean_report = c.clean;
    store_ok(report);
    // 99 labels the case with no clean report, which has no files_deleted to show.
    EXPECT_EQ(count("historial_limpieza_ejecutada"), c.rows)
        << (c.clean ? c.clean->files_deleted : 99);
  }
}

// 4-byte characters, both quotes, a backslash and NUL through every text
// column, the uuid look-up, the payload and the custody encryption.
TEST_F(StoragePersist, TextsRoundTripByteForByte) {
  using namespace std::string_literals;
  // The s suffix makes the literal a std::string of its full length. Without it, the text would
  // end at the embedded NUL.
  const std::string odd = "😀 'q' \"d\" \\ \0 ñ 𝄞"s;
  // Each field gets its own tag after the odd bytes, so a value written to the wrong column shows
  // up as a mismatch.
  auto t = [&](const char* tag) { return odd + "|" + tag; };
  AuditReport r = db_sample_report();
  r.agent_version = t("version");
  r.system.hostname = t("hostname");
  r.system.uuid = t("uuid");
  r.system.domain_workgroup = t("domain");
  r.system.manufacturer = t("marca");
  r.system.model = t("modelo");
  r.system.serial_number = t("serie");
  r.os = {t("os"),      t("display"), t("build"), 1,    t("arch"),
          t("install"), t("patch"),   2,          false};
  r.motherboard = {
      t("fab"),   t("prod"), t("bserial"), t("bver"),
      t("bdate"), t("boot"), false,        TpmInfo{false, t("tpm"), false}};
  r.cpu = {t("cpu"), t("cpufab"), t("socket"), 1, 2, 3, false};
  r.memory.modules = {
      {t("bank"), 1, t("mfab"), t("part"), t("mserial"), t("mtype"), 1}};
  r.storage.physical_drives = {
      {0, t("dmodel"), t("dserial"), t("bus"), 1, t("health"), 1u, -5}};
  r.storage.logical_volumes = {
      {t("letter"), t("label"), t("fs"), 1, 1, 1.5f, false}};
  r.gpu = {{t("gpu"), t("drv"), t("ddate"), 1}};
  r.network = {{t("nic"), t("mac"), {t("ip1"), t("ip2")}, 1, false}};
  r.hygiene.last_cleanup_date = t("cleaned");
  r.users = {{t("user"), t("full"), false, false, t("logon"), std::nullopt,
              false, t("profile"), 0}};
  r.security.antivirus_name = t("av");
  r.security.bitlocker_method = t("method");
  r.security.bitlocker_recovery_key_id = t("keyid");
  r.security.bitlocker_recovery_key = t("key");
  r.startup_apps = {{t("app"), t("cmd"), t("where")}};
  r.clean_report->run_mode = t("mode");
  r.installed_software = {{t("sw"), t("swver"), t("pub"), t("date"), 1,
                           t("loc"), false, t("cat"), t("why"), t("origin")}};
  r.office_license = {true,      t("edition"), t("over"), t("oarch"),
                      t("chan"), t("state"),   t("type"), t("details")};
  store_ok(r);
  // The second store must find the existing machine by a UUID holding quotes, a backslash and a
  // NUL. A look-up that altered any byte would insert a second machine row.
  store_ok(r);  // the uuid look-up finds the machine again
  EXPECT_EQ(count("equipos"), "1");

  // The two date columns keep ten characters, counted as characters and not bytes: the emoji's 4
  // bytes plus nine 1-byte characters make 13 bytes.
  const std::string first10 = odd.substr(0, 13);  // 😀 plus nine characters
  const std::pair<std::string, std::string> columns[] = {
      {"uuid FROM equipos", t("uuid")},
      {"hostname FROM equipos", t("hostname")},
      {"dominio_workgroup FROM equipos", t("domain")},
      {"marca FROM equipos", t("marca")},
      {"modelo FROM equipos", t("modelo")},
      {"numero_serie FROM equipos", t("serie")},
      {"version_agente FROM auditorias_snapshot", t("version")},
      {"ip_reporte FROM auditorias_snapshot", t("ip1")},
      {"raw_payload FROM auditorias_snapshot", to_json_compact(r)},
      {"nombre FROM sistema_operativo", t("os")},
      {"version_display FROM sistema_operativo", t("display")},
      {"build FROM sistema_operativo", t("build")},
      {"arquitectura FROM sistema_operativo", t("arch")},
      {"ultimo_parche_fecha FROM sistema_operativo", t("patch")},
      {"fabricante FROM placa_base_seguridad", t("fab")},
      {"modelo FROM placa_base_seguridad", t("prod")},
      {"numero_serie FROM placa_base_seguridad", t("bserial")},
      {"bios_version FROM placa_base_seguridad", t("bver")},
      {"bios_fecha FROM placa_base_seguridad", first10},
      {"modo_arranque FROM placa_base_seguridad", t("boot")},
      {"tpm_version FROM placa_base_seguridad", t("tpm")},
      {"nombre FROM procesadores", t("cpu")},
      {"fabricante FROM procesadores", t("cpufab")},
      {"socket FROM procesadores", t("socket")},
      {"bank_label FROM memorias_modulos", t("bank")},
      {"fabricante FROM memorias_modulos", t("mfab")},
      {"part_number FROM memorias_modulos", t("part")},
      {"numero_serie FROM memorias_modulos", t("mserial")},
      {"tipo_memoria FROM memorias_modulos", t("mtype")},
      {"modelo FROM discos_fisicos", t("dmodel")},
      {"numero_serie FROM discos_fisicos", t("dserial")},
      {"bus_type FROM discos_fisicos", t("bus")},
      {"smart_health FROM discos_fisicos", t("health")},
      {"letra_unidad FROM particiones_logicas", t("letter")},
      {"etiqueta FROM particiones_logicas", t("label")},
      {"sistema_archivos FROM particiones_logicas", t("fs")},
      {"fecha_ultima_limpieza FROM higiene_disco", t("cleaned")},
      {"modo_ejecucion FROM historial_limpieza_ejecutada", t("mode")},
      {"username FROM usuarios_locales", t("user")},
      {"nombre_completo FROM usuarios_locales", t("full")},
      {"ultimo_inicio_sesion FROM usuarios_locales", t("logon")},
      {"perfil_ruta FROM usuarios_locales", t("profile")},
      {"antivirus_nombre FROM seguridad_endpoint", t("av")},
      {"bitlocker_metodo_cifrado FROM seguridad_endpoint", t("method")},
      {"bitlocker_protector_id FROM seguridad_endpoint", t("keyid")},
      {"nombre FROM programas_inicio", t("app")},
      {"comando FROM programas_inicio", t("cmd")},
      {"ubicacion_registro FROM programas_inicio", t("where")},
      {"nombre FROM tarjetas_video", t("gpu")},
      {"driver_version FROM tarjetas_video", t("drv")},
      {"driver_fecha FROM tarjetas_video", first10},
      {"descripcion FROM adaptadores_red", t("nic")},
      {"mac_address FROM adaptadores_red", t("mac")},
      {"ip_addresses FROM adaptadores_red", t("ip1") + ", " + t("ip2")},
      {"nombre FROM software_instalado", t("sw")},
      {"version FROM software_instalado", t("swver")},
      {"fabricante FROM software_instalado", t("pub")},
      {"fecha_instalacion FROM software_instalado", t("date")},
      {"ubicacion_instalacion FROM software_instalado", t("loc")},
      {"categoria_riesgo FROM software_instalado", t("cat")},
      {"motivo_sospecha FROM software_instalado", t("why")},
      {"origen_registro FROM software_instalado", t("origin")},
      {"edicion FROM software_office_licencia", t("edition")},
      {"version_completa FROM software_office_licencia", t("over")},
      {"arquitectura FROM software_office_licencia", t("oarch")},
      {"canal_actualizacion FROM software_office_licencia", t("chan")},
      {"estado_licencia FROM software_office_licencia", t("state")},
      {"tipo_licencia FROM software_office_licencia", t("type")},
      {"detalles_licencia FROM software_office_licencia", t("details")},
      {"CAST(AES_DECRYPT(UNHEX(bitlocker_clave_recuperacion_cifrada), '" +
           db_.custody_key() + "') AS CHAR) FROM seguridad_endpoint",
       t("key")},
  };
  // Two stores wrote every detail row twice. DISTINCT must collapse each column to a single value,
  // which proves that both stores wrote the same bytes.
  for (const auto& [column, expected] : columns) {
    const auto values = rows("SELECT DISTINCT " + column);
    ASSERT_EQ(values.size(), 1u) << column;
    EXPECT_EQ(values[0][0], expected) << column;
  }
}

// A sender that finds the machine row locked waits for the holder; when
// the holder committed this very report meanwhile, the sender must see it
// and store nothing.
TEST_F(StoragePersist,
       ACachedReportStoredWhileWaitingForTheMachineIsNotStoredTwice) {
  // The first store creates the machine row that the holder then locks.
  ASSERT_TRUE(testing::store(db_, db_sample_report()).ok());  // the machine row
  AuditReport report = db_sample_report();
  // A new timestamp makes this report distinct from the one already stored, so only the holder's
  // uncommitted insert can make it a duplicate.
  report.timestamp_utc = "2026-03-04T05:06:07Z";
  const std::string machine = one("SELECT id FROM equipos");

  testing::AdminSql holder(db_.name());
  holder.run("BEGIN");
  // The holder locks the machine row and inserts, without committing, a snapshot with this
  // report's time and payload. The sender will find the row locked and must wait for this
  // transaction.
  holder.run("SELECT id FROM equipos WHERE id = " + machine + " FOR UPDATE");
  holder.run(
      "INSERT INTO auditorias_snapshot (equipo_id, timestamp_utc, "
      "uptime_segundos, version_agente, raw_payload) VALUES (" +
      machine + ", '" + snapshot_time(report.timestamp_utc) + "', 1, 'x', '" +
      escaped(to_json_compact(report)) + "')");

  // The sender uses its own pool, so its connection is separate from both the holder's and the
  // fixture's.
  auto pool = open_db_pool(db_.settings(), testing::host_sockets());
  ASSERT_TRUE(pool.ok());
  testing::CaptureConsole console;
  auto sending = std::async(std::launch::async, [&] {
    return persist_cached_audit(*pool.value(), report,
                                Custody(db_.custody_key()), console);
  });
  // Until the sender waits for the row lock (its locking read is under
  // way), then let the holder commit.
  for (int i = 0; i < 200; ++i) {
    if (db_.sql().scalar(
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
            "WHERE COMMAND = 'Execute' AND INFO LIKE '%FOR UPDATE'") != "0") {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Once the commit happens, the sender's locking read goes through and sees the committed
  // snapshot with the same payload.
  holder.run("COMMIT");
  const auto outcome = sending.get();
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->outcome, CachedOutcome::kAlreadyStored);
  // Two snapshots mean the first store plus the holder's insert, so the sender added none.
  EXPECT_EQ(count("auditorias_snapshot"), "2");
}

TEST_F(StoragePersist, RepeatedStatementsArePreparedOnce) {
  AuditReport report = db_sample_report();
  // Sixty copies of one program repeat the same insert sixty times on one connection.
  report.installed_software.resize(60, report.installed_software[0]);
  auto pool = open_db_pool(db_.settings(), testing::host_sockets());
  ASSERT_TRUE(pool.ok());
  testing::CaptureConsole console;
  ASSERT_TRUE(
      persist_audit(*pool.value(), report, Custody(db_.custody_key()), console)
          .ok());
  EXPECT_EQ(count("software_instalado"), "60");
  // The pool gives out the connection it got back last: the one just used.
  auto lease = pool.value()->acquire();
  // COM_STMT_PREPARE counts the statements prepared on this session. It includes this query, so it
  // is read on the connection that persist_audit just used.
  auto prepared = lease.value()->first_row(
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'",
      {});
  // Both the query's success and the presence of a row are required before the counter's text is
  // parsed with stoi.
  ASSERT_TRUE(prepared.ok() && prepared.value());
  // One per distinct statement text (this query included), far fewer than
  // the 60 software rows alone.
  EXPECT_LT(std::stoi(*(*prepared.value())[0]), 40);
}

}  // namespace
}  // namespace quilmor
