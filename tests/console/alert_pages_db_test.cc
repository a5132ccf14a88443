// Handling alerts and the audit trail in the console's pages, called
// directly with a connection of an account of each role, on a generated
// fleet: who sees the buttons, what an action changes (one alert, a
// selection, every pending alert of a filter) and what it refuses, and the
// audit page and its CSV.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "console/alert_actions.h"
#include "console/page_handlers.h"
#include "storage_db/db_connection.h"
#include "support/mariadb_fleet.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_server.h"

namespace quilmor::console {
namespace {

using testing::AdminSql;
using testing::TestDatabase;

// Each test gets a fresh database with a generated fleet and two connections: one holding the
// operator role and one holding the reporting role. Each connection belongs to an account the
// fixture created, and the account's name is kept so it can be compared with assignees and audit
// rows.
class AlertPages : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>();
    testing::load_fleet(*db_, {12, 2, 5});
    // connect_as writes the account's real name into op_name_ and inf_name_, which the tests
    // expect in asignada_a and in the audit's cuenta.
    op_ = connect_as("quilmor_operador", op_name_);
    inf_ = connect_as("quilmor_informes", inf_name_);
  }
  // Closes both connections before any member is destroyed. accounts_ is declared last and so is
  // destroyed first, and this way no connection it opened outlives it.
  void TearDown() override {
    op_.reset();
    inf_.reset();
  }

  std::unique_ptr<DbConnection> connect_as(const std::string& role,
                                           std::string& name) {
    return accounts_.connect(*db_, role, &name);
  }

  static Reply call(PageHandler handler, DbConnection& db,
                    const RequestParams& params) {
    const PageRequest request{db,     "cuenta", "token",   "/",
                              params, 7,        "10.0.0.9"};
    return handler(request);
  }
  // A NULL result comes back as the text "NULL", so comparisons never touch an empty optional.
  std::string sql(const std::string& query) {
    return db_->sql().scalar(query).value_or("NULL");
  }
  // The caller's condition is pasted after WHERE and may use the aliases a and e. A set makes the
  // comparison independent of row order.
  std::set<std::string> ids(const std::string& where) {
    std::set<std::string> found;
    for (const auto& row : db_->sql().rows(
             "SELECT a.id FROM alertas_infraestructura a JOIN equipos e ON "
             "e.id = a.equipo_id WHERE " +
             where)) {
      found.insert(row[0].value_or(""));
    }
    return found;
  }
  // Returns an empty string when the reply has no Location header.
  static std::string location(const Reply& reply) {
    for (const auto& [name, value] : reply.headers) {
      if (name == "Location") return value;
    }
    return "";
  }

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<DbConnection> op_;
  std::unique_ptr<DbConnection> inf_;
  std::string op_name_;
  std::string inf_name_;
  testing::RoleAccounts accounts_{"ap_"};
};

TEST_F(AlertPages, ButtonsOnlyForAnAccountThatMayChangeAlerts) {
  // Uses a machine that has a pending alert, so its page has an alert to put buttons on.
  const std::string machine =
      sql("SELECT MIN(equipo_id) FROM alertas_infraestructura WHERE estado = "
          "'PENDIENTE'");
  struct Case {
    PageHandler page;
    RequestParams params;
  };
  const std::vector<Case> pages = {{alerts_page, {}},
                                   {machine_page, {{"id", machine}}}};
  for (const Case& c : pages) {
    const Reply as_operator = call(c.page, *op_, c.params);
    ASSERT_EQ(as_operator.status, 200) << as_operator.body;
    EXPECT_NE(as_operator.body.find("action=\"/alertas/cambiar\""),
              std::string::npos);
    for (const char* button : {">Asignarme<", ">Resolver<", ">Descartar<"}) {
      EXPECT_NE(as_operator.body.find(button), std::string::npos) << button;
    }
    EXPECT_NE(as_operator.body.find("name=\"alerta\""), std::string::npos);
    // The same page read through the reporting account must show no form and no button.
    const Reply as_reporter = call(c.page, *inf_, c.params);
    ASSERT_EQ(as_reporter.status, 200) << as_reporter.body;
    EXPECT_EQ(as_reporter.body.find("/alertas/cambiar"), std::string::npos);
    EXPECT_EQ(as_reporter.body.find("Asignarme"), std::string::npos);
    // Both see whether the condition holds, and the note on resolving.
    for (const Reply* reply : {&as_operator, &as_reporter}) {
      EXPECT_NE(reply->body.find("Condición"), std::string::npos);
      EXPECT_NE(reply->body.find("vuelve a abrirse en la próxima ejecución"),
                std::string::npos);
    }
  }
}

TEST_F(AlertPages, ReportingAccountIsRefusedAndNothingChanges) {
  const std::string id =
      sql("SELECT MIN(id) FROM alertas_infraestructura WHERE estado = "
          "'PENDIENTE'");
  // The reporting role may read but not change alerts. The refusal must leave both the alert and
  // the audit table untouched.
  const Reply reply = call(change_alerts, *inf_,
                           {{"accion", "resolver"},
                            {"alerta", id},
                            {"comentario", "hecho"},
                            {"volver", "/alertas"}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_NE(reply.body.find("no tiene permiso para hacer este cambio"),
            std::string::npos);
  EXPECT_EQ(sql("SELECT estado FROM alertas_infraestructura WHERE id = " + id),
            "PENDIENTE");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM auditoria_consola"), "0");
}

TEST_F(AlertPages, AcknowledgeOneAndResolveASelection) {
  // The three lowest pending ids, ordered so each run picks the same alerts.
  const std::vector<std::string> pending = [&] {
    std::vector<std::string> found;
    for (const auto& row : db_->sql().rows(
             "SELECT id FROM alertas_infraestructura WHERE estado = "
             "'PENDIENTE' ORDER BY id LIMIT 3")) {
      found.push_back(*row[0]);
    }
    return found;
  }();
  ASSERT_EQ(pending.size(), 3u);

  Reply reply = call(change_alerts, *op_,
                     {{"accion", "asignar"},
                      {"alerta", pending[0]},
                      {"volver", "/alertas?pagina=1"}});
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(location(reply), "/alertas?pagina=1");
  EXPECT_EQ(reply.notice, "1 alerta asignada a usted.");
  // Assigning leaves the alert pending and records the operator's own account name as assignee.
  EXPECT_EQ(sql("SELECT CONCAT(estado, ' ', asignada_a) FROM "
                "alertas_infraestructura WHERE id = " +
                pending[0]),
            "PENDIENTE " + op_name_);

  // Repeating the alerta key makes a selection, so both values must reach the handler.
  reply = call(change_alerts, *op_,
               {{"accion", "resolver"},
                {"alerta", pending[1]},
                {"alerta", pending[2]},
                {"comentario", "revisadas en el equipo"},
                {"volver", "/alertas"}});
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.notice, "2 alertas resueltas.");
  EXPECT_EQ(ids("a.estado = 'RESUELTA' AND a.comentario = 'revisadas en el "
                "equipo'"),
            (std::set<std::string>{pending[1], pending[2]}));
  // One audit row per changed alert, in the order the changes were made, each carrying the
  // request's address.
  EXPECT_EQ(sql("SELECT GROUP_CONCAT(CONCAT(tipo, ' ', alerta_id, ' ', "
                "direccion) ORDER BY id SEPARATOR ', ') FROM "
                "auditoria_consola"),
            "ALERTA_RECONOCIDA " + pending[0] + " 10.0.0.9, ALERTA_RESUELTA " +
                pending[1] + " 10.0.0.9, ALERTA_RESUELTA " + pending[2] +
                " 10.0.0.9");

  // The page that follows shows the assignee and the notice once.
  const PageRequest next{*op_, "cuenta", "token",    "/alertas",
                         {},   7,        "10.0.0.9", "2 alertas resueltas."};
  // The request carries the previous redirect's notice as its last field, and the page must show
  // it.
  const Reply page = alerts_page(next);
  EXPECT_NE(page.body.find("<p class=\"aviso\" id=\"aviso\" role=\"status\">2 "
                           "alertas resueltas.</p>"),
            std::string::npos);
  EXPECT_NE(page.body.find("<td dir=\"auto\">" + op_name_ + "</td>"),
            std::string::npos);
}

// todas=1 with tipo and equipo acts on every pending alert matching that filter. An alerta that is
// also sent but lies outside the filter must stay pending.
TEST_F(AlertPages, EveryPendingAlertOfTheFilterAndNoOther) {
  const std::string filtered =
      "a.estado = 'PENDIENTE' AND a.tipo_alerta = "
      "'ADMINISTRADOR_LOCAL_DETECTADO' AND e.hostname LIKE '%PC-0000%'";
  const std::set<std::string> expected = ids(filtered);
  // More than one match is required, so the bulk path and the plural notice are both exercised.
  ASSERT_GT(expected.size(), 1u);
  const std::set<std::string> others = ids("a.estado = 'PENDIENTE'");
  // A chosen alert outside the filter is not part of "every alert of it".
  const std::string outside =
      sql("SELECT MIN(id) FROM alertas_infraestructura WHERE tipo_alerta = "
          "'BITLOCKER_DESACTIVADO' AND estado = 'PENDIENTE'");

  const Reply reply = call(change_alerts, *op_,
                           {{"accion", "descartar"},
                            {"todas", "1"},
                            {"tipo", "ADMINISTRADOR_LOCAL_DETECTADO"},
                            {"equipo", "PC-0000"},
                            {"alerta", outside},
                            {"comentario", "cuentas de soporte"},
                            {"volver", "/alertas"}});
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.notice,
            std::to_string(expected.size()) + " alertas descartadas.");
  EXPECT_EQ(ids("a.estado = 'DESCARTADA'"), expected);
  // After the change, the pending alerts are exactly the ones from before minus those the filter
  // matched.
  std::set<std::string> still = others;
  for (const std::string& id : expected) still.erase(id);
  EXPECT_EQ(ids("a.estado = 'PENDIENTE'"), still);
  // A bulk change still writes one audit row per alert, not one per request.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM auditoria_consola WHERE tipo = "
                "'ALERTA_DESCARTADA'"),
            std::to_string(expected.size()));
}

TEST_F(AlertPages, AFormThatCannotBeDoneChangesNothing) {
  const std::string id =
      sql("SELECT MIN(id) FROM alertas_infraestructura WHERE estado = "
          "'PENDIENTE'");
  struct Case {
    RequestParams form;
    std::string notice;
    std::string location;
  };
  const std::vector<Case> cases = {
      {{{"accion", "resolver"}, {"alerta", id}, {"volver", "/alertas"}},
       "Escriba un comentario para resolver o descartar alertas. No se "
       "cambió nada.",
       "/alertas"},
      {{{"accion", "descartar"},
        {"alerta", id},
        {"comentario", "  "},
        {"volver", "/alertas"}},
       "Escriba un comentario para resolver o descartar alertas. No se "
       "cambió nada.",
       "/alertas"},
      {{{"accion", "borrar"}, {"alerta", id}, {"comentario", "x"}},
       "Elija Asignarme, Resolver o Descartar.",
       "/alertas"},
      {{{"accion", "asignar"}, {"alerta", "x1"}, {"volver", "/alertas"}},
       "No eligió ninguna alerta pendiente.",
       "/alertas"},
      // The way back is a path of this console, never another site.
      {{{"accion", "asignar"}, {"volver", "//otro.example/"}},
       "No eligió ninguna alerta pendiente.",
       "/panel"},
      {{{"accion", "asignar"}, {"volver", "/\\otro.example/"}},
       "No eligió ninguna alerta pendiente.",
       "/panel"},
  };
  for (const Case& c : cases) {
    const Reply reply = call(change_alerts, *op_, c.form);
    EXPECT_EQ(reply.status, 303);
    EXPECT_EQ(reply.notice, c.notice);
    EXPECT_EQ(location(reply), c.location);
  }
  // Across all cases, no audit row was written, and the chosen alert is still pending with no
  // assignee (IFNULL shows "-").
  EXPECT_EQ(sql("SELECT COUNT(*) FROM auditoria_consola"), "0");
  EXPECT_EQ(sql("SELECT CONCAT(estado, ' ', IFNULL(asignada_a, '-')) FROM "
                "alertas_infraestructura WHERE id = " +
                id),
            "PENDIENTE -");
}

TEST_F(AlertPages, AuditPageFiltersAndItsCsvIsRecordedToo) {
  const std::string id =
      sql("SELECT MIN(id) FROM alertas_infraestructura WHERE estado = "
          "'PENDIENTE'");
  // Two audit rows are made: the operator's assignment and the reporting account's CSV export.
  ASSERT_EQ(call(change_alerts, *op_,
                 {{"accion", "asignar"}, {"alerta", id}, {"volver", "/"}})
                .status,
            303);
  ASSERT_EQ(call(machines_csv, *inf_, {}).status, 200);

  // The reporting account may export machines but may not read the audit, either as a page or as
  // CSV.
  EXPECT_EQ(call(audit_page, *inf_, {}).status, 403);
  EXPECT_EQ(call(audit_csv, *inf_, {}).status, 403);

  const Reply all = call(audit_page, *op_, {});
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_NE(all.body.find("<strong id=\"total-auditoria\">2</strong>"),
            std::string::npos);
  const Reply kind = call(audit_page, *op_, {{"tipo", "EXPORTACION_CSV"}});
  EXPECT_NE(kind.body.find("<strong id=\"total-auditoria\">1</strong>"),
            std::string::npos);
  EXPECT_NE(kind.body.find("equipos.csv: 12 equipos"), std::string::npos);
  // Filtering by the operator's name leaves only the assignment, because the export was made by
  // the other account.
  const Reply account = call(audit_page, *op_, {{"cuenta", op_name_}});
  EXPECT_NE(account.body.find("<strong id=\"total-auditoria\">1</strong>"),
            std::string::npos);
  EXPECT_NE(account.body.find("ALERTA_RECONOCIDA"), std::string::npos);
  // A start date after every row leaves none.
  const Reply later = call(audit_page, *op_, {{"desde", "2999-01-01"}});
  EXPECT_NE(later.body.find("<strong id=\"total-auditoria\">0</strong>"),
            std::string::npos);

  const Reply csv = call(audit_csv, *op_, {{"tipo", "ALERTA_RECONOCIDA"}});
  ASSERT_EQ(csv.status, 200);
  // The CSV comes as a stream callback, not as a body. The test collects it by appending each
  // piece and returning true every time.
  ASSERT_TRUE(csv.stream);
  std::string text;
  csv.stream([&](std::string_view piece) {
    text += piece;
    return true;
  });
  const std::string hostname =
      sql("SELECT e.hostname FROM alertas_infraestructura a JOIN equipos e ON "
          "e.id = a.equipo_id WHERE a.id = " +
          id);
  // Each field is quoted, and the row for the assignment lists account, address, type and the
  // alert's host name in that order.
  EXPECT_NE(
      text.find("\"" + op_name_ + "\",\"10.0.0.9\",\"ALERTA_RECONOCIDA\",\"" +
                hostname + "\""),
      std::string::npos)
      << text;
  // The export itself is on the trail.
  EXPECT_EQ(sql("SELECT CONCAT(cuenta, ' ', detalle) FROM auditoria_consola "
                "WHERE tipo = 'EXPORTACION_CSV' ORDER BY id DESC LIMIT 1"),
            op_name_ + " auditoria.csv: 1 registro");
}

}  // namespace
}  // namespace quilmor::console
