// A statement failing at a chosen step: the error returned and exactly the
// rows written before it left in place.
#include <gtest/gtest.h>

#include "storage_db/db_pool.h"
#include "storage_db/persist_audit.h"
#include "support/capture_console.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::TestDatabase;

// In the order persist_audit writes them.
const char* const kTables[] = {
    "equipos",
    "alertas_infraestructura",
    "auditorias_snapshot",
    "sistema_operativo",
    "placa_base_seguridad",
    "procesadores",
    "memorias_global",
    "memorias_modulos",
    "discos_fisicos",
    "particiones_logicas",
    "higiene_disco",
    "historial_limpieza_ejecutada",
    "usuarios_locales",
    "seguridad_endpoint",
    "programas_inicio",
    "tarjetas_video",
    "adaptadores_red",
    "software_instalado",
    "software_office_licencia",
};

TEST(StorageFailure, StopsAtTheFailingStatementAndKeepsEarlierRows) {
  AuditReport keyless = testing::sample_report();
  keyless.security.bitlocker_recovery_key.clear();
  AuditReport antivirus_off = testing::quiet_report();
  antivirus_off.security.antivirus_enabled = false;
  struct Case {
    const char* what;
    std::string sabotage;  // {db} and {user} are replaced
    AuditReport report;
    std::string error;  // a fragment of the returned text
    // Rows per table, in kTables order; -1 for the table sabotaged away.
    std::vector<int> rows;
  };
  const Case cases[] = {
      {"machine look-up refused",
       "REVOKE SELECT ON `{db}`.* FROM {user}",
       testing::sample_report(),
       "SELECT command denied",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"machine insert refused",
       "REVOKE INSERT ON `{db}`.* FROM {user}",
       testing::sample_report(),
       "INSERT command denied",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"alert insert fails",
       "DROP TABLE alertas_infraestructura",
       antivirus_off,
       "alertas_infraestructura' doesn't exist",
       {1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"users fail",
       "DROP TABLE usuarios_locales",
       testing::sample_report(),
       "usuarios_locales' doesn't exist",
       {1, 2, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, -1, 0, 0, 0, 0, 0, 0}},
      {"custody look-up fails",
       "DROP TABLE seguridad_endpoint",
       keyless,
       "seguridad_endpoint' doesn't exist",
       {1, 2, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 2, -1, 0, 0, 0, 0, 0}},
      {"last step fails",
       "DROP TABLE software_office_licencia",
       testing::sample_report(),
       "software_office_licencia' doesn't exist",
       {1, 2, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 2, 1, 2, 2, 2, 2, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase db;
    std::string sabotage = c.sabotage;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"{db}", db.name()},
          {"{user}", "'" + db.name() + "'@'127.0.0.1'"}}) {
      if (const auto at = sabotage.find(from); at != std::string::npos) {
        sabotage.replace(at, from.size(), to);
      }
    }
    // Before the pool logs in: the server applies database-wide rights to
    // a session when it selects the database.
    db.sql().run(sabotage);
    auto pool = open_db_pool(db.settings());
    ASSERT_TRUE(pool.ok()) << pool.error().message;
    testing::CaptureConsole console;
    const Status stored =
        persist_audit(*pool.value(), c.report, db.custody_key(), console);
    ASSERT_FALSE(stored.ok());
    // The connection came back: all ten are idle again, none opened anew.
    {
      std::vector<DbLease> all;
      for (int i = 0; i < 10; ++i) {
        all.push_back(std::move(pool.value()->acquire().value()));
      }
      EXPECT_EQ(pool.value()->open_connections(), 10u);
    }
    EXPECT_NE(stored.error().message.find(c.error), std::string::npos)
        << stored.error().message;
    for (std::size_t i = 0; i < std::size(kTables); ++i) {
      if (c.rows[i] < 0) continue;
      EXPECT_EQ(
          db.sql().scalar(std::string("SELECT COUNT(*) FROM ") + kTables[i]),
          std::to_string(c.rows[i]))
          << kTables[i];
    }
  }
}

}  // namespace
}  // namespace quilmor
