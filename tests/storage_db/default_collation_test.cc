// The database scripts on a database created with another default than
// the utf8mb4_unicode_ci db/README.md creates it with: MariaDB's own
// utf8mb4_general_ci, and the latin1 a plain CREATE DATABASE takes from a
// server left at its defaults. The tables name their character set and
// collation; the parameters and variables of the stored programs would
// otherwise take the database's, which is where a comparison with a
// column fails ("Illegal mix of collations") or a text outside latin1 is
// refused. So the retention job, --retire and the console's procedures
// run here as they do on the tables' own default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mariadb_retention.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::AdminSql;
using testing::DatabaseWithDefault;
using testing::JobRun;
using testing::RoleAccount;
using testing::RoleAccounts;
using testing::SnapshotCase;
using testing::SqlRow;

class DefaultCollation : public ::testing::TestWithParam<const char*> {
 protected:
  DefaultCollation()
      : db_(GetParam()), login_(accounts_.make("quilmor_retencion")) {
    now_ = *sql().scalar("SELECT UTC_TIMESTAMP()");
  }
  AdminSql& sql() { return db_.sql(); }
  JobRun job(const std::string& args) {
    return testing::run_job(testing::MariaDbServer::get().port, db_.name(),
                            login_, args);
  }

  DatabaseWithDefault db_;
  RoleAccounts accounts_{"col_"};
  RoleAccount login_;
  std::string now_;
};

INSTANTIATE_TEST_SUITE_P(
    Defaults, DefaultCollation,
    ::testing::Values("CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci",
                      "CHARACTER SET latin1"),
    [](const ::testing::TestParamInfo<const char*>& param) {
      return std::string(param.index == 0 ? "Utf8mb4GeneralCi" : "Latin1");
    });

TEST_P(DefaultCollation, RetentionJobEndsAsOnTheTablesDefault) {
  const std::vector<SnapshotCase> cases =
      testing::build_retention_fleet(sql(), now_);
  const JobRun dry = job("--dry-run");
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_NE(dry.out.find("would remove\talertas_infraestructura (series)\t5\n"),
            std::string::npos)
      << dry.out;
  const JobRun run = job("");
  ASSERT_EQ(run.status, 0) << run.out;
  for (const SnapshotCase& c : cases) {
    EXPECT_EQ(
        *sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot WHERE id = " +
                      c.id),
        c.survives ? "1" : "0")
        << c.what;
  }
  EXPECT_EQ(testing::retention_alerts(sql(), now_),
            testing::alerts_a_whole_run_leaves());
  EXPECT_EQ(testing::retention_orphans(sql()), "");
}

TEST_P(DefaultCollation, RetireTakesTheExactName) {
  testing::RetentionFleet fleet(sql(), now_);
  const std::string name = "pc-ñandú ✓";
  fleet.machine(1, "x1");
  fleet.machine(2, "x2");
  sql().run("UPDATE equipos SET hostname = CONVERT(UNHEX('" +
            testing::hex_of(name) + "') USING utf8mb4) WHERE id = 1");
  sql().run("UPDATE equipos SET hostname = CONVERT(UNHEX('" +
            testing::hex_of("PC-ÑANDÚ ✓") + "') USING utf8mb4) WHERE id = 2");
  fleet.snapshot(1, testing::days_ago(400));
  fleet.snapshot(2, testing::days_ago(400));

  const JobRun retired = job("--retire " + testing::shell_quote(name));
  EXPECT_EQ(retired.status, 0) << retired.out;
  EXPECT_EQ(retired.out, "retired\t" + name + "\t1\n");
  EXPECT_EQ(*sql().scalar("SELECT GROUP_CONCAT(id) FROM equipos WHERE "
                          "retirado_en IS NOT NULL"),
            "1");
}

TEST_P(DefaultCollation, ConsoleProceduresKeepTheirTexts) {
  testing::RetentionFleet fleet(sql(), now_);
  fleet.machine(1, "pc-consola");
  const std::string key =
      "111111-222222-333333-444444-555555-666666-777777-888888";
  fleet.snapshot(1, testing::days_ago(1),
                 "bitlocker_has_recovery_key = 1, bitlocker_protector_id = "
                 "'{P}', bitlocker_clave_recuperacion_cifrada = "
                 "HEX(AES_ENCRYPT('" +
                     key + "', 'custodia'))");
  const std::string alert =
      fleet.alert(1, "FIREWALL_DESACTIVADO", testing::days_ago(1), "PENDIENTE");
  const std::string account =
      *sql().scalar("SELECT SUBSTRING_INDEX(SESSION_USER(), '@', 1)");

  sql().run(
      "CALL p_auditoria_registrar('INICIO_SESION', '10.0.0.1', "
      "'entrada ✓')");
  sql().run("CALL p_alertas_cambiar('[" + alert +
            "]', 'ASIGNAR', NULL, '10.0.0.1', @asignadas)");
  sql().run("CALL p_alertas_cambiar('[" + alert +
            "]', 'RESOLVER', 'hecho ✓ ñ', '10.0.0.1', @resueltas)");
  EXPECT_EQ(sql().rows("SELECT @asignadas, @resueltas, estado, asignada_a, "
                       "atendida_por, comentario FROM "
                       "alertas_infraestructura WHERE id = " +
                       alert),
            (std::vector<SqlRow>{
                {"1", "1", "RESUELTA", account, account, "hecho ✓ ñ"}}));

  sql().run(
      "CALL p_clave_revelar(1, ' motivo ✓ ', 'custodia', '10.0.0.1', "
      "@protector, @clave, @sellada, @fallo)");
  EXPECT_EQ(sql().rows("SELECT @protector, @clave, @sellada, @fallo"),
            (std::vector<SqlRow>{{"{P}", key, std::nullopt, std::nullopt}}));
  sql().run(
      "CALL p_clave_revelacion_fallida(1, 'otro ✓', '10.0.0.1', "
      "'Contraseña incorrecta.')");
  EXPECT_EQ(sql().rows("SELECT tipo, cuenta, detalle FROM auditoria_consola "
                       "ORDER BY id"),
            (std::vector<SqlRow>{{"INICIO_SESION", account, "entrada ✓"},
                                 {"ALERTA_RECONOCIDA", account, ""},
                                 {"ALERTA_RESUELTA", account, "hecho ✓ ñ"},
                                 {"CLAVE_REVELADA", account,
                                  "Protector {P} (cifrada). Motivo: motivo ✓"},
                                 {"CLAVE_REVELACION_FALLIDA", account,
                                  "Contraseña incorrecta. Motivo: otro ✓"}}));
}

// Every text parameter and result of every stored program names its own
// character set and collation, so one added later without them fails
// here, and every view reads.
TEST_P(DefaultCollation, NoStoredProgramTakesTheDatabasesDefault) {
  const std::string default_collation = *sql().scalar(
      "SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE "
      "SCHEMA_NAME = DATABASE()");
  EXPECT_EQ(sql().rows("SELECT SPECIFIC_NAME, COALESCE(PARAMETER_NAME, "
                       "'(result)') FROM information_schema.PARAMETERS WHERE "
                       "SPECIFIC_SCHEMA = DATABASE() AND COLLATION_NAME = '" +
                       default_collation + "' ORDER BY 1, 2"),
            std::vector<SqlRow>{});
  testing::build_retention_fleet(sql(), now_);
  for (const SqlRow& view :
       sql().rows("SELECT TABLE_NAME FROM information_schema.VIEWS WHERE "
                  "TABLE_SCHEMA = DATABASE() ORDER BY 1")) {
    EXPECT_NO_THROW(sql().rows("SELECT * FROM `" + *view[0] + "`")) << *view[0];
  }
}

}  // namespace
}  // namespace quilmor
