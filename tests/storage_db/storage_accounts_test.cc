// The roles of db/accounts.sql on a real server: the agent stores every kind
// of run with its role alone and can do nothing else; the reporting role
// reads the views and no table.
#include <gtest/gtest.h>
#include <mysql.h>

#include "support/agent_process.h"
#include "support/custody_keys.h"
#include "support/shell_run.h"
#include "support/mariadb_login.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

using testing::Login;
using testing::TestDatabase;

// The privilege refusals: table, column, database and command level.
constexpr unsigned kTableDenied = 1142;
constexpr unsigned kColumnDenied = 1143;
constexpr unsigned kDatabaseDenied = 1044;

// Any of the three codes counts as a refusal, so a statement passes whether the server refuses it
// at table, column or database level; a return of 0 (success) or any other error code, such as a
// syntax error, fails the check.
bool refused(unsigned code) {
  return code == kTableDenied || code == kColumnDenied ||
         code == kDatabaseDenied;
}

// Each test gets its own database (db_). The constructor cuts that database's account down to the
// agent role and adds a second account holding only the reporting role, whose name and password
// are kept in the two fields below so tests can log in as it.
class StorageAccounts : public ::testing::Test {
 protected:
  StorageAccounts() {
    db_.sql().run(testing::db_script("views.sql"));
    db_.sql().run(testing::db_script("accounts.sql"));
    // The test's account keeps its name and password but has the agent
    // role only.
    const std::string agent = "'" + db_.name() + "'@'127.0.0.1'";
    // Revoking everything, GRANT OPTION included, before granting the role leaves the role as the
    // account's only source of privileges. SET DEFAULT ROLE makes the role active at every login;
    // without it, a granted role stays inactive until SET ROLE.
    db_.sql().run("REVOKE ALL PRIVILEGES, GRANT OPTION FROM " + agent + ";" +
                  "GRANT quilmor_agente TO " + agent + ";" +
                  "SET DEFAULT ROLE quilmor_agente FOR " + agent);
    // The reporter's name is built from the database's name, so a database named t1 gives t1_inf,
    // and each fixture's reporter is distinct as long as database names are.
    reporter_ = db_.name() + "_inf";
    reporter_password_ = testing::random_hex(24);
    const std::string reporter = "'" + reporter_ + "'@'127.0.0.1'";
    db_.sql().run("CREATE USER " + reporter + " IDENTIFIED BY '" +
                  reporter_password_ + "';" + "GRANT quilmor_informes TO " +
                  reporter + ";" + "SET DEFAULT ROLE quilmor_informes FOR " +
                  reporter);
  }
  // The reporter is a server-level account outside the test database, so it is dropped here.
  // Exceptions are swallowed because a destructor must not throw.
  ~StorageAccounts() override {
    try {
      db_.sql().run("DROP USER IF EXISTS '" + reporter_ + "'@'127.0.0.1'");
    } catch (const std::exception&) {
      // The server went away; the test has failed already.
    }
  }

  // ASSERT_TRUE in a helper returns only from the helper, so the calling test goes on after a
  // failed store.
  void store(const AuditReport& report) {
    const Status stored = testing::store(db_, report);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
  }

  TestDatabase db_;
  std::string reporter_;
  std::string reporter_password_;
};

TEST_F(StorageAccounts, AgentRoleStoresFirstLaterAndCarriedKeyRuns) {
  store(testing::db_sample_report());  // new machine, alerts, key in custody
  AuditReport later = testing::db_sample_report();
  later.memory.modules.pop_back();  // the memory alerts read the last run
  later.security.bitlocker_recovery_key.clear();  // carried from custody
  store(later);
  // COUNT(DISTINCT) ignores NULL rows, so 1 means the two security rows hold at most one encrypted
  // key between them.
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot"), "2");
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(DISTINCT "
                             "bitlocker_clave_recuperacion_cifrada) FROM "
                             "seguridad_endpoint"),
            "1");
  // Alerts are expected because the later report has one memory module fewer than the first.
  EXPECT_NE(db_.sql().scalar("SELECT COUNT(*) FROM alertas_infraestructura"),
            "0");

  // And the agent itself, as a process on an empty machine.
  testing::TempDir dir;
  // The process reads an empty simulated machine, not the sample report. The equipos count going
  // from 1 to 2 shows that it stored a machine of its own with only the agent role.
  dir.write("machine/drive_c/.keep", "");
  dir.write("cwd/.keep", "");
  auto env = db_.agent_env();
  env["QUILMOR_MACHINE"] = dir.str() + "/machine";
  const auto run = testing::run_agent_process({}, env, dir.str() + "/cwd");
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("[✓] Auditoría guardada y procesada exitosamente"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM equipos"), "2");
}

// Sending the cache asks whether a report is stored already; with the role
// alone that question must still be answerable, or the cache never drains.
TEST_F(StorageAccounts, AgentRoleSendsItsCacheAndSkipsWhatIsStored) {
  testing::TempDir dir;
  dir.write("machine/drive_c/.keep", "");
  dir.write("cwd/.keep", "");
  auto env = db_.agent_env();
  env["QUILMOR_MACHINE"] = dir.str() + "/machine";
  // This run must succeed, because its single snapshot row is the payload copied into the cache
  // below.
  ASSERT_EQ(testing::run_agent_process({}, env, dir.str() + "/cwd").status, 0);
  // That run's report, cached as if its commit's answer had been lost, and
  // an earlier offline run of the same machine.
  const std::string stored =
      db_.sql().scalar("SELECT raw_payload FROM auditorias_snapshot").value();
  const std::string field = "\"timestamp_utc\":\"";
  // The payload is edited as text, not parsed. Overwriting the four year characters after the
  // timestamp key with 2001 gives a report that is otherwise identical but is a distinct payload.
  const std::size_t at = stored.find(field);
  ASSERT_NE(at, std::string::npos);
  std::string earlier = stored;
  earlier.replace(at + field.size(), 4, "2001");
  const std::string cache = "machine/drive_c/ProgramData/Quilmor/cache/";
  // The unchanged copy must be found already stored and the 2001 copy must be sent, which gives
  // the 1 sent, 1 already stored line and three snapshots in all.
  dir.write(cache + "audit_1000.json", stored);
  dir.write(cache + "audit_1001.json", earlier);

  const auto run = testing::run_agent_process({}, env, dir.str() + "/cwd");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("[+] Caché local: 1 informe(s) pendiente(s) "
                         "enviado(s) a la base de datos, 1 ya guardado(s).\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot"), "3");
  // Exactly one row from 2001 shows that the new row is the edited copy and not a second copy of
  // the stored one.
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot "
                             "WHERE YEAR(timestamp_utc) = 2001"),
            "1");
}

TEST_F(StorageAccounts, AgentRoleCannotDeleteChangeAlertsOrReadPayloads) {
  store(testing::db_sample_report());
  // This reads through db_.sql(), the connection that ran the REVOKE and CREATE USER statements,
  // not through the restricted login. The comparison at the end therefore shows that no refused
  // UPDATE took effect.
  const std::string alerts_before = db_.sql()
                                        .scalar(
                                            "SELECT GROUP_CONCAT(estado) FROM "
                                            "alertas_infraestructura")
                                        .value();
  Login agent(db_.name(), db_.password(), db_.name());
  // A permitted read comes first, so the refusals below cannot be put down to a failed login.
  ASSERT_EQ(agent.run("SELECT id, uuid FROM equipos"), 0u) << agent.error();
  const char* const denied[] = {
      "DELETE FROM equipos",
      "DELETE FROM auditorias_snapshot",
      "DELETE FROM alertas_infraestructura",
      "UPDATE alertas_infraestructura SET estado = 'ATENDIDA'",
      "UPDATE equipos SET estado = 'BAJA'",
      "UPDATE auditorias_snapshot SET version_agente = 'x'",
      "SELECT raw_payload FROM auditorias_snapshot",
      "SELECT * FROM auditorias_snapshot",
      // Not even as a test against a guess.
      "SELECT id FROM auditorias_snapshot WHERE raw_payload LIKE '%clave%'",
      "SELECT titulo, descripcion FROM alertas_infraestructura",
      "SELECT username FROM usuarios_locales",
      "SELECT antivirus_nombre FROM seguridad_endpoint",
      "SELECT * FROM v_ultima_auditoria",
      "TRUNCATE TABLE higiene_disco",
      "DROP TABLE higiene_disco",
      "CREATE TABLE intruso (i INT)",
      "ALTER TABLE equipos ADD COLUMN x INT",
  };
  // EXPECT rather than ASSERT, so every statement in the list is tried and reported.
  for (const char* sql : denied) {
    const unsigned code = agent.run(sql);
    EXPECT_TRUE(refused(code)) << sql << ": " << code << " " << agent.error();
  }
  EXPECT_EQ(db_.sql().scalar("SELECT GROUP_CONCAT(estado) FROM "
                             "alertas_infraestructura"),
            alerts_before);
  // Still one snapshot: none of the DELETE, TRUNCATE or DROP attempts removed anything.
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot"), "1");
}

// Once every PC seals, the agent role loses the AES column and still
// stores and carries sealed keys; an agent left on the AES form is refused.
TEST_F(StorageAccounts, SealedAgentRoleNeedsNoAesColumn) {
  db_.sql().run(testing::db_script("accounts-sealed.sql"));
  db_.sql().run(testing::db_script("accounts-sealed.sql"));  // harmless again
  testing::TempDir dir;
  // Only the public key goes into the sealed custody. The private key is used only by custody-open
  // below.
  const auto pair = testing::make_rsa_key_pair(dir.path(), "admin");
  const Custody sealed = testing::sealed_custody(pair.public_pem);
  AuditReport report = testing::db_sample_report();
  ASSERT_TRUE(testing::store(db_, report, sealed).ok());
  // With no key in this scan, the second store must carry the sealed key from the first row, and
  // it prints the preservation line checked below.
  report.security.bitlocker_recovery_key.clear();
  std::string printed;
  const Status carried = testing::store(db_, report, sealed, &printed);
  ASSERT_TRUE(carried.ok()) << carried.error().message;
  EXPECT_NE(printed.find("preservando clave"), std::string::npos);
  // As above, DISTINCT skips NULLs, so 1 means at most one sealed value between the rows.
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(DISTINCT "
                             "bitlocker_clave_recuperacion_sellada) FROM "
                             "seguridad_endpoint"),
            "1");

  Login agent(db_.name(), db_.password(), db_.name());
  EXPECT_TRUE(refused(agent.run(
      "SELECT bitlocker_clave_recuperacion_cifrada FROM seguridad_endpoint")));
  // A store without a custody argument uses the AES form, which this role can no longer complete.
  EXPECT_FALSE(testing::store(db_, report).ok());

  // The custody role is all scripts/custody-open needs, and reads no
  // AES column and no payload.
  const std::string custodian = db_.name() + "_cus";
  const std::string password = testing::random_hex(24);
  const std::string account = "'" + custodian + "'@'127.0.0.1'";
  db_.sql().run("CREATE USER " + account + " IDENTIFIED BY '" + password +
                "'; GRANT quilmor_custodia TO " + account +
                "; SET DEFAULT ROLE quilmor_custodia FOR " + account);
  // Credentials reach the script through env. 2>&1 folds any error text into out, so it would
  // break the exact match below. </dev/null gives the script no input to wait on.
  const auto opened = testing::run_shell(
      "env DB_HOST=127.0.0.1 DB_PORT=" +
      std::to_string(testing::MariaDbServer::get().port) + " DB_USER=" +
      custodian + " DB_PASSWORD=" + password + " DB_NAME=" + db_.name() + " " +
      std::string(QUILMOR_SOURCE_DIR) + "/scripts/custody-open --key " +
      testing::shell_quote(pair.private_pem.string()) +
      " --motivo Prueba 2>&1 </dev/null");
  // The expected line has four tab-separated fields: host, UUID, key id and the original key. The
  // key is taken from a fresh sample because report's own key was cleared above.
  EXPECT_EQ(opened.out,
            "PC-CONTABILIDAD-07\t" + report.system.uuid + "\t" +
                report.security.bitlocker_recovery_key_id + "\t" +
                testing::db_sample_report().security.bitlocker_recovery_key +
                "\n");
  Login custody(custodian, password, db_.name());
  for (const char* sql :
       {"SELECT bitlocker_clave_recuperacion_cifrada FROM seguridad_endpoint",
        "SELECT bitlocker_clave_recuperacion_sellada FROM seguridad_endpoint",
        "SELECT raw_payload FROM auditorias_snapshot",
        "SELECT antivirus_nombre FROM seguridad_endpoint",
        "INSERT INTO equipos (uuid) VALUES ('x')"}) {
    // The custody account is refused both key columns, the payload, ordinary columns and inserts.
    EXPECT_TRUE(refused(custody.run(sql))) << sql;
  }
  // The custodian is a server-level account, so it is dropped explicitly.
  db_.sql().run("DROP USER " + account);
}

TEST_F(StorageAccounts, ReportingRoleReadsTheViewsAndNoTable) {
  store(testing::db_sample_report());
  Login reporter(reporter_, reporter_password_, db_.name());
  for (const char* view :
       {"v_ultima_auditoria", "v_bitlocker_desactivado", "v_incumple_windows11",
        "v_alertas_pendientes", "v_software_riesgo", "v_dias_sin_reporte",
        "v_espacio_volumenes"}) {
    // Each view must be readable; run returns 0 on success.
    EXPECT_EQ(reporter.run(std::string("SELECT * FROM ") + view), 0u)
        << view << ": " << reporter.error();
  }
  // The plain SELECT on equipos shows that the role reads no table at all, not only the sensitive
  // columns.
  const char* const denied[] = {
      "SELECT raw_payload FROM auditorias_snapshot",
      "SELECT bitlocker_clave_recuperacion_cifrada FROM seguridad_endpoint",
      "SELECT id FROM equipos",
      "INSERT INTO equipos (uuid, hostname, dominio_workgroup, marca, modelo, "
      "numero_serie) VALUES ('u', 'h', '', '', '', '')",
      "UPDATE alertas_infraestructura SET estado = 'ATENDIDA'",
      "DELETE FROM alertas_infraestructura",
  };
  for (const char* sql : denied) {
    const unsigned code = reporter.run(sql);
    EXPECT_TRUE(refused(code))
        << sql << ": " << code << " " << reporter.error();
  }
}

}  // namespace
}  // namespace quilmor
