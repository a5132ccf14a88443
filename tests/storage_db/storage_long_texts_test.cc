// Texts longer than any column meant for them: a report whose program,
// user, network adapter, graphics adapter and startup entry (and the
// machine's UUID, the agent's version, the cleanup's mode and a memory
// module) hold 70,000 characters each, stored on the real server in strict
// mode. The snapshot is stored with its whole payload, every free-text
// column holds its text whole, every bounded column holds the text cut by
// characters with the mark, and the alerts name what the columns hold.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "report/report_json.h"
#include "storage_db/db_pool.h"
#include "storage_db/persist_audit.h"
#include "support/capture_console.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::TestDatabase;

constexpr std::size_t kLong = 70000;
const std::string kMark = "\xE2\x80\xA6";  // …

// A text of kLong characters made of a tag and then, over and over, one
// character each of 1, 2, 3 and 4 bytes, so that wherever a column cuts it
// the cut lies beside a multi-byte sequence. Kept as its characters, so the
// expected cuts are counted here and not by the code under test.
class LongText {
 public:
  explicit LongText(std::string_view tag) {
    for (const char c : tag) characters_.emplace_back(1, c);
    const char* const cycle[] = {"A", "\xC3\xB1", "\xE2\x82\xAC",
                                 "\xF0\x9F\x98\x80"};  // A ñ € 😀
    for (std::size_t i = 0; characters_.size() < kLong; ++i) {
      characters_.emplace_back(cycle[i % 4]);
    }
    for (const std::string& c : characters_) text_ += c;
  }
  const std::string& text() const { return text_; }
  // As a VARCHAR(`column`) holds it: its first characters and the mark.
  std::string cut_to(std::size_t column) const {
    std::string cut;
    for (std::size_t i = 0; i + 1 < column; ++i) cut += characters_[i];
    return cut + kMark;
  }

 private:
  std::vector<std::string> characters_;
  std::string text_;
};

// Empty when equal; otherwise the sizes and where they first differ, not
// the 70,000 characters.
std::string difference(const std::optional<std::string>& got,
                       const std::string& expected) {
  if (!got)
    return "NULL instead of " + std::to_string(expected.size()) + " bytes";
  if (*got == expected) return "";
  std::size_t at = 0;
  while (at < got->size() && at < expected.size() &&
         (*got)[at] == expected[at]) {
    ++at;
  }
  return std::to_string(got->size()) + " bytes instead of " +
         std::to_string(expected.size()) + ", first difference at byte " +
         std::to_string(at);
}

class StorageLongTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The summary tables and their triggers copy some of these texts.
    db_.sql().run(testing::db_script("views.sql"));
  }

  // Stores through persist_audit on a pool whose one connection runs in
  // strict mode, as the server's default is: an over-long value is then
  // refused rather than cut by the server.
  Status store_strict(const AuditReport& report) {
    auto pool = open_db_pool(db_.settings(), testing::host_sockets());
    if (!pool) return pool.error();
    {
      auto lease = pool.value()->acquire();
      if (!lease) return lease.error();
      auto mode = (*lease)->first_row("SELECT @@SESSION.sql_mode", {});
      if (!mode) return mode.error();
      const std::string modes = (*mode.value())[0].value_or("");
      if (modes.find("STRICT_TRANS_TABLES") == std::string::npos) {
        Status s = (*lease)->execute(
            "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, "
            "''), 'STRICT_TRANS_TABLES')",
            {});
        if (!s) return s;
      }
      auto again = (*lease)->first_row("SELECT @@SESSION.sql_mode", {});
      if (!again) return again.error();
      EXPECT_NE((*again.value())[0].value_or("").find("STRICT_TRANS_TABLES"),
                std::string::npos);
    }  // the lease ends: persist_audit takes this very connection again
    EXPECT_EQ(pool.value()->open_connections(), 1u);
    testing::CaptureConsole console;
    Status stored = persist_audit(*pool.value(), report,
                                  Custody(db_.custody_key()), console);
    EXPECT_EQ(pool.value()->open_connections(), 1u);
    return stored;
  }

  std::optional<std::string> one(const std::string& sql) {
    return db_.sql().scalar(sql);
  }

  TestDatabase db_;
};

TEST_F(StorageLongTexts, AReportOfOverLongTextsIsStoredAndCutOnlyWhereBounded) {
  const LongText uuid("uuid:"), version("version:"), run_mode("modo:");
  const LongText program("programa:"), program_version("version-programa:"),
      publisher("fabricante:"), location("ubicacion:"), reason("motivo:"),
      category("categoria:"), origin("origen:"), activator("activador:");
  const LongText username("usuario:"), full_name("nombre-completo:"),
      profile("perfil:");
  const LongText adapter("adaptador:"), mac("mac:"), address("direccion:");
  const LongText gpu("grafica:"), driver("controlador:");
  const LongText startup("inicio:"), command("comando:"),
      startup_place("ubicacion-registro:");
  const LongText bank("banco:"), serial("serie:");

  AuditReport report = testing::db_sample_report();
  report.system.uuid = uuid.text();
  report.agent_version = version.text();
  report.clean_report->run_mode = run_mode.text();
  report.installed_software = {{.name = program.text(),
                                .version = program_version.text(),
                                .publisher = publisher.text(),
                                .install_date = std::nullopt,
                                .size_bytes = 1,
                                .install_location = location.text(),
                                .is_suspicious = false,
                                .risk_category = category.text(),
                                .suspicion_reason = reason.text(),
                                .registry_origin = origin.text()},
                               {.name = activator.text(),
                                .version = std::nullopt,
                                .publisher = std::nullopt,
                                .install_date = std::nullopt,
                                .size_bytes = 0,
                                .install_location = std::nullopt,
                                .is_suspicious = true,
                                .risk_category = "ACTIVADOR_PIRATA",
                                .suspicion_reason = std::nullopt,
                                .registry_origin = "HKCU"}};
  report.users = {{.username = username.text(),
                   .full_name = full_name.text(),
                   .is_admin = true,
                   .enabled = true,
                   .last_logon = std::nullopt,
                   .days_inactive = 120,
                   .password_expires = false,
                   .profile_path = profile.text(),
                   .profile_size_bytes = 0}};
  report.network = {{.description = adapter.text(),
                     .mac_address = mac.text(),
                     .ip_addresses = {address.text(), "10.0.0.5"}}};
  report.gpu = {{.name = gpu.text(),
                 .driver_version = driver.text(),
                 .driver_date = "2024-01-02T00:00:00"}};
  report.startup_apps = {{.name = startup.text(),
                          .command = command.text(),
                          .location = startup_place.text()}};
  report.memory.modules = {{.bank_label = bank.text(),
                            .capacity_bytes = 8589934592u,
                            .manufacturer = "Fabricante",
                            .part_number = "P1",
                            .serial_number = serial.text(),
                            .memory_type = "DDR4",
                            .speed_mts = 3200}};

  const Status stored = store_strict(report);
  ASSERT_TRUE(stored.ok()) << stored.error().message.substr(0, 300);

  // The snapshot, its payload whole.
  ASSERT_EQ(one("SELECT COUNT(*) FROM auditorias_snapshot"), "1");
  EXPECT_EQ(difference(one("SELECT raw_payload FROM auditorias_snapshot"),
                       to_json_compact(report)),
            "");

  // Every free text whole, in its detail row and in the summary tables.
  const std::vector<std::pair<std::string, const LongText*>> whole = {
      {"SELECT nombre FROM software_instalado ORDER BY id LIMIT 1", &program},
      {"SELECT version FROM software_instalado ORDER BY id LIMIT 1",
       &program_version},
      {"SELECT fabricante FROM software_instalado ORDER BY id LIMIT 1",
       &publisher},
      {"SELECT ubicacion_instalacion FROM software_instalado ORDER BY id "
       "LIMIT 1",
       &location},
      {"SELECT motivo_sospecha FROM software_instalado ORDER BY id LIMIT 1",
       &reason},
      {"SELECT nombre FROM software_instalado ORDER BY id DESC LIMIT 1",
       &activator},
      {"SELECT nombre FROM software_actual ORDER BY id LIMIT 1", &program},
      {"SELECT fabricante FROM software_actual ORDER BY id LIMIT 1",
       &publisher},
      {"SELECT nombre FROM software_nombres WHERE nombre LIKE 'programa:%'",
       &program},
      {"SELECT username FROM usuarios_locales", &username},
      {"SELECT nombre_completo FROM usuarios_locales", &full_name},
      {"SELECT perfil_ruta FROM usuarios_locales", &profile},
      {"SELECT descripcion FROM adaptadores_red", &adapter},
      {"SELECT mac_address FROM adaptadores_red", &mac},
      {"SELECT ip_reporte FROM auditorias_snapshot", &address},
      {"SELECT ip_reporte FROM ultima_auditoria", &address},
      {"SELECT nombre FROM tarjetas_video", &gpu},
      {"SELECT driver_version FROM tarjetas_video", &driver},
      {"SELECT nombre FROM programas_inicio", &startup},
      {"SELECT comando FROM programas_inicio", &command},
      {"SELECT ubicacion_registro FROM programas_inicio", &startup_place},
      {"SELECT bank_label FROM memorias_modulos", &bank},
      {"SELECT numero_serie FROM memorias_modulos", &serial},
  };
  for (const auto& [sql, text] : whole) {
    EXPECT_EQ(difference(one(sql), text->text()), "") << sql;
  }
  EXPECT_EQ(difference(one("SELECT ip_addresses FROM adaptadores_red"),
                       address.text() + ", 10.0.0.5"),
            "");
  EXPECT_EQ(one("SELECT driver_fecha FROM tarjetas_video"), "2024-01-02");
  // The machine search finds the user and the address.
  EXPECT_EQ(one("SELECT LOCATE(u.username, a.busqueda) > 0 AND "
                "LOCATE(r.ip_addresses, a.busqueda) > 0 "
                "FROM ultima_auditoria a, usuarios_locales u, "
                "adaptadores_red r"),
            "1");

  // Every bounded column cut by characters, with the mark.
  const std::vector<std::tuple<std::string, const LongText*, std::size_t>>
      bounded = {
          {"SELECT uuid FROM equipos", &uuid, 768},
          {"SELECT version_agente FROM auditorias_snapshot", &version, 64},
          {"SELECT version_agente FROM ultima_auditoria", &version, 64},
          {"SELECT modo_ejecucion FROM historial_limpieza_ejecutada", &run_mode,
           32},
          {"SELECT categoria_riesgo FROM software_instalado ORDER BY id "
           "LIMIT 1",
           &category, 64},
          {"SELECT categoria_riesgo FROM software_actual ORDER BY id LIMIT 1",
           &category, 64},
          {"SELECT origen_registro FROM software_instalado ORDER BY id LIMIT 1",
           &origin, 64},
      };
  for (const auto& [sql, text, column] : bounded) {
    EXPECT_EQ(one(sql), text->cut_to(column)) << sql;
  }

  // The alerts name the program and the user as their rows hold them.
  EXPECT_EQ(difference(one("SELECT descripcion FROM alertas_infraestructura "
                           "WHERE tipo_alerta = 'ACTIVADOR_PIRATA'"),
                       "Se detectó el activador o crack '" + activator.text() +
                           "' instalado en este equipo. Representa un riesgo "
                           "crítico de seguridad, vulnerabilidad y violación "
                           "de licencias."),
            "");
  EXPECT_EQ(difference(one("SELECT descripcion FROM alertas_infraestructura "
                           "WHERE tipo_alerta = "
                           "'ADMINISTRADOR_LOCAL_DETECTADO'"),
                       "La cuenta de usuario '" + username.text() +
                           "' tiene privilegios de Administrador Local "
                           "asignados."),
            "");
  EXPECT_EQ(difference(one("SELECT descripcion FROM alertas_infraestructura "
                           "WHERE tipo_alerta = "
                           "'USUARIO_INACTIVO_DETECTADO'"),
                       "La cuenta local '" + username.text() +
                           "' lleva 120 días inactiva sin iniciar sesión."),
            "");

  // The next run of the same machine: found by its cut UUID (one machine
  // row, two snapshots), and its module, compared as the column holds its
  // serial, has not vanished.
  report.timestamp_utc = "2024-05-15T09:30:15.123456+00:00";
  const Status again = store_strict(report);
  ASSERT_TRUE(again.ok()) << again.error().message.substr(0, 300);
  EXPECT_EQ(one("SELECT COUNT(*) FROM equipos"), "1");
  EXPECT_EQ(one("SELECT CONCAT(COUNT(DISTINCT equipo_id), '/', COUNT(*)) FROM "
                "auditorias_snapshot"),
            "1/2");
  EXPECT_EQ(one("SELECT COUNT(*) FROM alertas_infraestructura WHERE "
                "tipo_alerta = 'ROBO_RAM_MODULO'"),
            "0");
}

}  // namespace
}  // namespace quilmor
