// Handling alerts against the real server: the procedure that changes them
// with one audit row per change in the same transaction, the rights of the
// console's roles over the alert and audit tables, the audit rows nobody
// can change, whether a pending alert's condition still holds, and the
// agent's de-duplication across the states (its real storing code).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mariadb_login.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

using testing::AdminSql;
using testing::Login;
using testing::quiet_report;
using testing::SqlRow;
using testing::TestDatabase;

constexpr unsigned kTableDenied = 1142;    // ER_TABLEACCESS_DENIED_ERROR
constexpr unsigned kRoutineDenied = 1370;  // ER_PROCACCESS_DENIED_ERROR
constexpr unsigned kSignalled = 1644;      // ER_SIGNAL_EXCEPTION

class AlertHandling : public ::testing::Test {
 protected:
  AlertHandling() {
    sql().run(testing::db_script("views.sql"));
    sql().run(testing::db_script("accounts.sql"));
    operator_ = add_account("op", "quilmor_operador");
    reporter_ = add_account("inf", "quilmor_informes");
    custodian_ = add_account("cus", "quilmor_custodia");
  }
  ~AlertHandling() override {
    try {
      for (const std::string& account : accounts_) {
        sql().run("DROP USER IF EXISTS '" + account + "'@'127.0.0.1'");
      }
    } catch (const std::exception&) {
      // The server went away; the test has failed already.
    }
  }

  std::string add_account(const std::string& suffix, const std::string& role) {
    const std::string name = db_.name() + "_" + suffix;
    const std::string account = "'" + name + "'@'127.0.0.1'";
    sql().run("CREATE USER " + account + " IDENTIFIED BY '" + password_ +
              "'; GRANT " + role + " TO " + account + "; SET DEFAULT ROLE " +
              role + " FOR " + account);
    accounts_.push_back(name);
    return name;
  }
  Login login(const std::string& account) {
    return Login(account, password_, db_.name());
  }

  AdminSql& sql() { return db_.sql(); }
  void run(const AuditReport& report) {
    const Status stored = testing::store(db_, report);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
  }
  std::string scalar(const std::string& query) {
    return sql().scalar(query).value_or("NULL");
  }
  std::string alert_of(const std::string& type) {
    return scalar(
        "SELECT MAX(id) FROM alertas_infraestructura WHERE "
        "tipo_alerta = '" +
        type + "'");
  }
  // The procedure's answer: the server's error number, 0 when it ran.
  static unsigned change(Login& as, const std::string& ids,
                         const std::string& action,
                         const std::string& comment) {
    return as.run("CALL p_alertas_cambiar('" + ids + "', '" + action + "', '" +
                  comment + "', '10.0.0.7', @cambiadas)");
  }
  // Estado, asignada_a, atendida_por, comentario of an alert.
  SqlRow handling(const std::string& id) {
    return sql().rows(
        "SELECT estado, asignada_a, atendida_por, comentario FROM "
        "alertas_infraestructura WHERE id = " +
        id)[0];
  }
  std::vector<SqlRow> audit_rows() {
    return sql().rows(
        "SELECT cuenta, direccion, tipo, equipo_id, alerta_id, detalle FROM "
        "auditoria_consola ORDER BY id");
  }

  TestDatabase db_;
  const std::string password_ = testing::random_hex(24);
  std::vector<std::string> accounts_;
  std::string operator_;
  std::string reporter_;
  std::string custodian_;
};

AuditReport bitlocker_off() {
  AuditReport r = quiet_report();
  r.security.bitlocker_enabled = false;
  return r;
}

TEST_F(AlertHandling, EachChangeWritesOneAuditRowAsTheCaller) {
  AuditReport r = bitlocker_off();
  r.security.firewall_enabled = false;
  run(r);
  const std::string bitlocker = alert_of("BITLOCKER_DESACTIVADO");
  const std::string firewall = alert_of("FIREWALL_DESACTIVADO");
  const std::string machine = scalar(
      "SELECT equipo_id FROM alertas_infraestructura WHERE id = " + bitlocker);
  Login op = login(operator_);

  // Acknowledged: it stays PENDIENTE, with its assignee.
  ASSERT_EQ(change(op, "[" + bitlocker + "]", "ASIGNAR", ""), 0u) << op.error();
  EXPECT_EQ(op.scalar("SELECT @cambiadas"), "1");
  EXPECT_EQ(handling(bitlocker),
            (SqlRow{"PENDIENTE", operator_, std::nullopt, std::nullopt}));
  // Resolved and discarded, each with its comment.
  ASSERT_EQ(change(op, "[" + bitlocker + "]", "RESOLVER", "cifrado activado"),
            0u)
      << op.error();
  ASSERT_EQ(change(op, "[" + firewall + "]", "DESCARTAR", "falso positivo"), 0u)
      << op.error();
  EXPECT_EQ(handling(bitlocker),
            (SqlRow{"RESUELTA", operator_, operator_, "cifrado activado"}));
  EXPECT_EQ(handling(firewall),
            (SqlRow{"DESCARTADA", std::nullopt, operator_, "falso positivo"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM alertas_infraestructura WHERE id = " +
                   bitlocker + " AND fecha_atencion IS NOT NULL"),
            "1");
  // A closed alert changes no more, and writes no row.
  ASSERT_EQ(change(op, "[" + bitlocker + "]", "DESCARTAR", "otra vez"), 0u);
  EXPECT_EQ(op.scalar("SELECT @cambiadas"), "0");

  // One row per change, as the operator (never the procedure's definer),
  // from the address the console passed.
  EXPECT_EQ(audit_rows(),
            (std::vector<SqlRow>{{operator_, "10.0.0.7", "ALERTA_RECONOCIDA",
                                  machine, bitlocker, ""},
                                 {operator_, "10.0.0.7", "ALERTA_RESUELTA",
                                  machine, bitlocker, "cifrado activado"},
                                 {operator_, "10.0.0.7", "ALERTA_DESCARTADA",
                                  machine, firewall, "falso positivo"}}));
}

TEST_F(AlertHandling, AListChangesEveryPendingAlertOfItInOneTransaction) {
  AuditReport r = bitlocker_off();
  r.security.firewall_enabled = false;
  r.security.antivirus_enabled = false;
  run(r);
  const std::string bitlocker = alert_of("BITLOCKER_DESACTIVADO");
  const std::string firewall = alert_of("FIREWALL_DESACTIVADO");
  const std::string antivirus = alert_of("ANTIVIRUS_DESACTIVADO");
  Login op = login(operator_);
  ASSERT_EQ(change(op, "[" + bitlocker + ", " + firewall + ", 999999]",
                   "RESOLVER", "revisado"),
            0u)
      << op.error();
  EXPECT_EQ(op.scalar("SELECT @cambiadas"), "2");
  EXPECT_EQ(handling(antivirus)[0], "PENDIENTE");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM auditoria_consola"), "2");

  // The audit insert of the list's second alert fails: the first alert's
  // change and its row are rolled back with it.
  sql().run(
      "CREATE TRIGGER tr_prueba_falla BEFORE INSERT ON auditoria_consola FOR "
      "EACH ROW IF NEW.alerta_id = " +
      antivirus +
      " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'falla'; END IF");
  sql().run(
      "UPDATE alertas_infraestructura SET estado = 'PENDIENTE' WHERE id = " +
      firewall);
  EXPECT_EQ(change(op, "[" + firewall + ", " + antivirus + "]", "DESCARTAR",
                   "no aplica"),
            kSignalled);
  EXPECT_EQ(handling(firewall)[0], "PENDIENTE");
  EXPECT_EQ(handling(antivirus)[0], "PENDIENTE");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM auditoria_consola"), "2");
}

TEST_F(AlertHandling, ResolvingOrDiscardingNeedsAComment) {
  run(bitlocker_off());
  const std::string id = alert_of("BITLOCKER_DESACTIVADO");
  Login op = login(operator_);
  for (const std::string action : {"RESOLVER", "DESCARTAR"}) {
    for (const std::string comment : {"", "   "}) {
      EXPECT_EQ(change(op, "[" + id + "]", action, comment), kSignalled)
          << action << " '" << comment << "'";
    }
  }
  EXPECT_EQ(change(op, "[" + id + "]", "BORRAR", "x"), kSignalled);
  EXPECT_EQ(change(op, "no es una lista", "ASIGNAR", ""), kSignalled);
  EXPECT_EQ(handling(id)[0], "PENDIENTE");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM auditoria_consola"), "0");
}

TEST_F(AlertHandling, NoRoleWritesTheTablesAndNobodyChangesAnAuditRow) {
  run(bitlocker_off());
  const std::string id = alert_of("BITLOCKER_DESACTIVADO");
  Login op = login(operator_);
  Login inf = login(reporter_);
  Login cus = login(custodian_);
  ASSERT_EQ(change(op, "[" + id + "]", "ASIGNAR", ""), 0u) << op.error();

  struct Case {
    Login* as;
    std::string statement;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {&op, "UPDATE alertas_infraestructura SET estado = 'RESUELTA'",
       kTableDenied},
      {&op, "DELETE FROM alertas_infraestructura", kTableDenied},
      {&op, "UPDATE auditoria_consola SET cuenta = 'otro'", kTableDenied},
      {&op, "DELETE FROM auditoria_consola", kTableDenied},
      {&op,
       "INSERT INTO auditoria_consola (cuenta, tipo) VALUES ('x', "
       "'INICIO_SESION')",
       kTableDenied},
      {&inf, "UPDATE alertas_infraestructura SET estado = 'RESUELTA'",
       kTableDenied},
      {&inf, "CALL p_alertas_cambiar('[" + id + "]', 'RESOLVER', 'x', '', @n)",
       kRoutineDenied},
      {&inf, "SELECT * FROM v_auditoria_consola", kTableDenied},
      {&cus, "CALL p_alertas_cambiar('[" + id + "]', 'RESOLVER', 'x', '', @n)",
       kRoutineDenied},
      {&cus, "DELETE FROM auditoria_consola", kTableDenied},
      // The console's own recording takes only its kinds: no one writes an
      // alert change or a reveal through it.
      {&inf, "CALL p_auditoria_registrar('ALERTA_RESUELTA', '', 'x')",
       kSignalled},
      {&cus, "CALL p_auditoria_registrar('CLAVE_REVELADA', '', 'x')",
       kSignalled},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.as->run(c.statement), c.expected) << c.statement;
  }
  // Not even the definer (the administrator who loaded the scripts).
  for (const std::string statement :
       {"UPDATE auditoria_consola SET cuenta = 'otro'",
        "DELETE FROM auditoria_consola"}) {
    EXPECT_THROW(sql().run(statement), std::runtime_error) << statement;
  }
  EXPECT_EQ(handling(id)[0], "PENDIENTE");
  EXPECT_EQ(audit_rows(),
            (std::vector<SqlRow>{{operator_, "10.0.0.7", "ALERTA_RECONOCIDA",
                                  scalar("SELECT id FROM equipos"), id, ""}}));
  // The operator and the custodian read the trail.
  EXPECT_EQ(op.scalar("SELECT COUNT(*) FROM v_auditoria_consola"), "1");
  EXPECT_EQ(cus.scalar("SELECT COUNT(*) FROM v_auditoria_consola"), "1");
}

TEST_F(AlertHandling, EveryConsoleUserRecordsItsLoginsAndExports) {
  for (const std::string& account : {operator_, reporter_, custodian_}) {
    Login as = login(account);
    EXPECT_EQ(as.run("CALL p_auditoria_registrar('INICIO_SESION', "
                     "'10.1.1.1', '')"),
              0u)
        << account << ": " << as.error();
    EXPECT_EQ(as.run("CALL p_auditoria_registrar('EXPORTACION_CSV', "
                     "'10.1.1.1', 'equipos.csv')"),
              0u)
        << account << ": " << as.error();
  }
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(CONCAT(cuenta, ' ', tipo) ORDER BY id "
                   "SEPARATOR ', ') FROM auditoria_consola"),
            operator_ + " INICIO_SESION, " + operator_ + " EXPORTACION_CSV, " +
                reporter_ + " INICIO_SESION, " + reporter_ +
                " EXPORTACION_CSV, " + custodian_ + " INICIO_SESION, " +
                custodian_ + " EXPORTACION_CSV");
}

// The agent raises no second alert of a de-duplicated type while the first
// is PENDIENTE, acknowledged or not, and one new alert on its next run once
// the first is resolved and the condition still holds.
TEST_F(AlertHandling, AgentRaisesAgainOnlyAfterTheAlertIsClosed) {
  auto count = [&] {
    return scalar(
        "SELECT COUNT(*) FROM alertas_infraestructura WHERE tipo_alerta = "
        "'BITLOCKER_DESACTIVADO'");
  };
  run(bitlocker_off());
  const std::string first = alert_of("BITLOCKER_DESACTIVADO");
  run(bitlocker_off());
  EXPECT_EQ(count(), "1");
  Login op = login(operator_);
  ASSERT_EQ(change(op, "[" + first + "]", "ASIGNAR", "lo miro"), 0u);
  run(bitlocker_off());
  EXPECT_EQ(count(), "1") << "acknowledged is still pending";

  ASSERT_EQ(change(op, "[" + first + "]", "RESOLVER", "activado"), 0u);
  run(bitlocker_off());
  EXPECT_EQ(count(), "2");
  const std::string second = alert_of("BITLOCKER_DESACTIVADO");
  EXPECT_NE(second, first);
  EXPECT_EQ(handling(second),
            (SqlRow{"PENDIENTE", std::nullopt, std::nullopt, std::nullopt}));
  run(bitlocker_off());
  EXPECT_EQ(count(), "2");

  // Resolved while the condition is gone: nothing comes back.
  ASSERT_EQ(change(op, "[" + second + "]", "RESOLVER", "activado"), 0u);
  run(quiet_report());
  EXPECT_EQ(count(), "2");
}

LocalUser admin_user(const std::string& name) {
  LocalUser u;
  u.username = name;
  u.is_admin = true;
  u.enabled = true;
  return u;
}

InstalledSoftware program(const std::string& name, const std::string& risk) {
  InstalledSoftware s;
  s.name = name;
  s.is_suspicious = !risk.empty();
  s.risk_category = risk;
  s.registry_origin = "HKLM_64";
  return s;
}

// Whether the condition of a pending alert still holds in the latest
// snapshot: each rule raised, then the next snapshot with it still there
// and then with it gone.
TEST_F(AlertHandling, ConditionOfAPendingAlertInTheLatestSnapshot) {
  // A machine always reports some user and some program: without any, the
  // lists are not there to tell.
  AuditReport fixed = quiet_report();
  fixed.users = {admin_user("Administrador")};
  fixed.installed_software = {program("Editor", "")};
  struct Case {
    std::string type;
    void (*raise)(AuditReport&);
  };
  const std::vector<Case> cases = {
      {"BITLOCKER_DESACTIVADO",
       [](AuditReport& r) { r.security.bitlocker_enabled = false; }},
      {"ANTIVIRUS_DESACTIVADO",
       [](AuditReport& r) { r.security.antivirus_enabled = false; }},
      {"FIREWALL_DESACTIVADO",
       [](AuditReport& r) { r.security.firewall_enabled = false; }},
      {"ADMINISTRADOR_LOCAL_DETECTADO",
       [](AuditReport& r) { r.users.push_back(admin_user("Soporte")); }},
      {"ACTIVADOR_PIRATA",
       [](AuditReport& r) {
         r.installed_software.push_back(program("KMSpico", "ACTIVADOR_PIRATA"));
       }},
      {"MINERIA_P2P",
       [](AuditReport& r) {
         r.installed_software.push_back(program("uTorrent", "MINERIA_P2P"));
       }},
  };
  for (const Case& c : cases) {
    AuditReport broken = fixed;
    c.raise(broken);
    run(broken);
    const std::string id = alert_of(c.type);
    const std::string holds =
        "SELECT vigente FROM v_alertas_condicion WHERE alerta_id = " + id;
    Login inf = login(reporter_);
    EXPECT_EQ(inf.scalar(holds), "1") << c.type;
    run(fixed);
    EXPECT_EQ(inf.scalar(holds), "0") << c.type;
    Login op = login(operator_);
    ASSERT_EQ(change(op, "[" + id + "]", "RESOLVER", "corregido"), 0u);
    EXPECT_EQ(inf.scalar(holds), std::nullopt) << c.type << " closed";
  }
  // A change between two snapshots is no state of the latest one.
  run(fixed);
  sql().run(
      "INSERT INTO alertas_infraestructura (equipo_id, tipo_alerta, "
      "severidad, titulo, descripcion) SELECT id, 'ROBO_RAM_MODULO', "
      "'CRITICA', 't', 'd' FROM equipos");
  EXPECT_EQ(sql().scalar("SELECT vigente FROM v_alertas_condicion WHERE "
                         "alerta_id = " +
                         alert_of("ROBO_RAM_MODULO")),
            std::nullopt);
}

}  // namespace
}  // namespace quilmor
