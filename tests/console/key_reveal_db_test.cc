// Revealing recovery keys: p_clave_revelar and p_clave_revelacion_fallida
// called through connections of each role on a real server, with a key of
// each custody form stored for a machine of a generated fleet: the audit row
// each reveal or failure writes, what comes back, and who may call them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/page_handlers.h"
#include "storage_db/db_connection.h"
#include "support/mariadb_fleet.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_server.h"
#include "support/shell_run.h"

namespace quilmor::console {
namespace {

using testing::AdminSql;
using testing::TestDatabase;

// The key held by the newest protector of the encrypted machine; its first group is what the last
// check of the failures test looks for in the audit trail.
constexpr char kRecoveryKey[] =
    "402127-319231-605473-126544-694419-581350-245487-111540";
// Encrypts both keys stored for the encrypted machine, and is what reveal must be given to open
// them.
constexpr char kCustodyKey[] = "clave-de-custodia-de-prueba";
// Stored as the sealed column's text, and expected back unchanged from every reveal of the sealed
// machine.
constexpr char kSealedText[] = "c2VsbGFkYS1wb3ItZWwtcGM=";

// Each test gets a fresh database with a generated fleet, three machines picked by id in three
// custody states, and a connection through a new account of the custody role.
class KeyReveal : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>();
    testing::load_fleet(*db_, {3, 1, 2});
    // Lowest id gets encrypted keys, highest a sealed one, second lowest none; the fleet needs at
    // least three machines for these to differ.
    encrypted_ = sql("SELECT MIN(id) FROM equipos");
    sealed_ = sql("SELECT MAX(id) FROM equipos");
    keyless_ = sql("SELECT id FROM equipos ORDER BY id LIMIT 1 OFFSET 1");
    // The fleet's own keys out of custody; then an older encrypted key of
    // the first machine, its newest one, and a sealed key of the last.
    db_->sql().run(
        "UPDATE seguridad_endpoint SET bitlocker_has_recovery_key = 0");
    // The older key goes in first so the next insert is the newest. The reveal, the view and the
    // page are all expected to give {NEW-PROTECTOR}, not {OLD}.
    store_key(encrypted_, "'{OLD}'",
              "HEX(AES_ENCRYPT('111111-222222-333333-444444-555555-666666-"
              "777777-888888', '" +
                  std::string(kCustodyKey) + "'))",
              "NULL");
    store_key(encrypted_, "'{NEW-PROTECTOR}'",
              "HEX(AES_ENCRYPT('" + std::string(kRecoveryKey) + "', '" +
                  kCustodyKey + "'))",
              "NULL");
    // No encrypted text but a sealed one, which v_custodia_claves reports as the SELLADA form.
    store_key(sealed_, "'{SEALED-PROTECTOR}'", "NULL",
              "'" + std::string(kSealedText) + "'");
    // Connects only after the keys are stored. connect_as writes the generated account name into
    // custodian_name_, which audit rows record as cuenta.
    custodian_ = connect_as("quilmor_custodia", custodian_name_);
  }
  // Members are destroyed in reverse order of declaration, so accounts_ would go before
  // custodian_; resetting here closes the connection first.
  void TearDown() override { custodian_.reset(); }

  // The last three arguments are pasted into the SQL as expressions, so callers quote their
  // literals and pass NULL bare. The row hangs on the machine's newest snapshot and is marked as
  // having a key in custody.
  void store_key(const std::string& machine, const std::string& protector,
                 const std::string& encrypted, const std::string& sealed) {
    db_->sql().run(
        "INSERT INTO seguridad_endpoint (auditoria_id, equipo_id, "
        "antivirus_nombre, antivirus_activo, antivirus_firmas_actualizadas, "
        "firewall_activo, uac_habilitado, bloqueo_pantalla_timeout_minutos, "
        "bitlocker_cifrado_activo, bitlocker_porcentaje_cifrado, "
        "bitlocker_metodo_cifrado, bitlocker_protector_id, "
        "bitlocker_clave_recuperacion_cifrada, "
        "bitlocker_clave_recuperacion_sellada, bitlocker_has_recovery_key) "
        "SELECT MAX(id), " +
        machine + ", 'AV', 1, 1, 1, 1, 5, 1, 100, 'XtsAes256', " + protector +
        ", " + encrypted + ", " + sealed +
        ", 1 FROM auditorias_snapshot WHERE equipo_id = " + machine);
  }

  std::unique_ptr<DbConnection> connect_as(const std::string& role,
                                           std::string& name) {
    return accounts_.connect(*db_, role, &name);
  }

  // called is false when the CALL itself fails, as for a denied role. The rest hold the four OUT
  // values, which the tests compare with nullopt where nothing comes back.
  struct Outcome {
    bool called = false;
    std::optional<std::string> protector, key, sealed, failure;
  };
  static Outcome reveal(DbConnection& db, const std::string& machine,
                        const std::string& reason,
                        const std::string& custody_key) {
    Outcome outcome;
    outcome.called =
        db.execute(
              "CALL p_clave_revelar(:equipo, :motivo, :clave, :direccion, "
              "@protector, @clave, @sellada, @fallo)",
              {{"equipo", db_text(machine)},
               {"motivo", db_text(reason)},
               {"clave", db_text(custody_key)},
               {"direccion", db_text("10.0.0.9")}})
            .ok();
    if (!outcome.called) return outcome;
    // The OUT values live in session variables, so they are read on the same connection that made
    // the call.
    auto row = db.first_row("SELECT @protector, @clave, @sellada, @fallo", {});
    // No row at all means the variables could not be read, which no case expects, so the test
    // stops there.
    if (!row.ok() || !*row) throw std::runtime_error("no OUT values");
    outcome.protector = (**row).at(0);
    outcome.key = (**row).at(1);
    outcome.sealed = (**row).at(2);
    outcome.failure = (**row).at(3);
    return outcome;
  }

  // A NULL or missing result comes back as the text NULL, so the value can be pasted into later
  // SQL as it is.
  std::string sql(const std::string& query) {
    return db_->sql().scalar(query).value_or("NULL");
  }
  // The audit rows, "tipo|cuenta|direccion|equipo|detalle", oldest first.
  std::vector<std::string> audit_rows() {
    std::vector<std::string> found;
    // Only rows whose tipo begins with CLAVE are kept, and a row without a machine shows - in that
    // field.
    for (const auto& row : db_->sql().rows(
             "SELECT CONCAT_WS('|', tipo, cuenta, direccion, "
             "IFNULL(equipo_id, '-'), detalle) FROM auditoria_consola "
             "WHERE tipo LIKE 'CLAVE%' ORDER BY id")) {
      found.push_back(row[0].value_or(""));
    }
    return found;
  }

  // p_claves_selladas_abrir called by a new custodian account through the
  // mariadb client, as scripts/custody-open calls it: the rows it hands
  // back, tab-separated, one a line; the account's name in `name`.
  testing::ShellRun open_sealed(const std::string& arguments,
                                std::string& name) {
    // A new account on each call, so name changes every time and matches the audit row that call
    // writes.
    const testing::RoleAccount account = accounts_.make("quilmor_custodia");
    name = account.name;
    return testing::run_shell(
        "MYSQL_PWD=" + testing::shell_quote(account.password) +
        " mariadb --batch --raw --skip-column-names --host=127.0.0.1 "
        "--port=" +
        std::to_string(testing::MariaDbServer::get().port) +
        " --user=" + testing::shell_quote(account.name) +
        " --database=" + testing::shell_quote(db_->name()) + " -e " +
        testing::shell_quote("CALL p_claves_selladas_abrir(" + arguments +
                             ")") +
        " 2>&1");
  }

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<DbConnection> custodian_;
  std::string custodian_name_;
  // Machine ids kept as text from sql(), ready to paste into queries and to compare with audit
  // rows.
  std::string encrypted_, sealed_, keyless_;
  testing::RoleAccounts accounts_{"kr_"};
};

// Blanks around the reason are trimmed before it enters the detail, and only the newest key comes
// back.
TEST_F(KeyReveal, EncryptedKeyComesBackWithItsRow) {
  const Outcome outcome =
      reveal(*custodian_, encrypted_, "  Soporte: disco movido  ", kCustodyKey);
  ASSERT_TRUE(outcome.called);
  EXPECT_EQ(outcome.key, kRecoveryKey);
  EXPECT_EQ(outcome.protector, "{NEW-PROTECTOR}");
  EXPECT_EQ(outcome.sealed, std::nullopt);
  EXPECT_EQ(outcome.failure, std::nullopt);
  const std::vector<std::string> expected = {
      "CLAVE_REVELADA|" + custodian_name_ + "|10.0.0.9|" + encrypted_ +
      "|Protector {NEW-PROTECTOR} (cifrada). Motivo: Soporte: disco movido"};
  EXPECT_EQ(audit_rows(), expected);
}

TEST_F(KeyReveal, SealedKeyComesBackSealedWithItsRow) {
  // A sealed key needs no custody key, so an empty one is passed.
  const Outcome outcome = reveal(*custodian_, sealed_, "Arranque fallido", "");
  ASSERT_TRUE(outcome.called);
  EXPECT_EQ(outcome.sealed, kSealedText);
  EXPECT_EQ(outcome.protector, "{SEALED-PROTECTOR}");
  EXPECT_EQ(outcome.key, std::nullopt);
  const std::vector<std::string> expected = {
      "CLAVE_REVELADA|" + custodian_name_ + "|10.0.0.9|" + sealed_ +
      "|Protector {SEALED-PROTECTOR} (sellada). Motivo: Arranque fallido"};
  EXPECT_EQ(audit_rows(), expected);
}

// A blank or empty reason counts as missing, even for a sealed key. Each failure still completes
// the CALL, reports its text in @fallo with the other OUT values empty, and adds exactly one
// failed row whose detail starts with that text.
TEST_F(KeyReveal, FailuresWriteAFailedRowAndHandBackNothing) {
  struct Case {
    std::string name, machine, reason, custody_key, failure;
  };
  const std::vector<Case> cases = {
      {"no reason", encrypted_, " \t", kCustodyKey, "Falta el motivo."},
      {"no reason, sealed", sealed_, "", "", "Falta el motivo."},
      {"no custody key", encrypted_, "Soporte", "",
       "Falta la clave de custodia."},
      {"wrong custody key", encrypted_, "Soporte", "otra-clave",
       "La clave de custodia no abre la clave guardada."},
      {"no key in custody", keyless_, "Soporte", kCustodyKey,
       "El equipo no tiene clave de recuperación en custodia."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before each call because the cases share one database and earlier cases' rows
    // remain.
    const std::size_t before = audit_rows().size();
    const Outcome outcome =
        reveal(*custodian_, c.machine, c.reason, c.custody_key);
    ASSERT_TRUE(outcome.called);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.key, std::nullopt);
    EXPECT_EQ(outcome.sealed, std::nullopt);
    EXPECT_EQ(outcome.protector, std::nullopt);
    const std::vector<std::string> rows = audit_rows();
    ASSERT_EQ(rows.size(), before + 1);
    const std::string start = "CLAVE_REVELACION_FALLIDA|" + custodian_name_ +
                              "|10.0.0.9|" + c.machine + "|" + c.failure;
    // A result of 0 from rfind means the row starts with the expected fields and failure text;
    // what follows is not checked here.
    EXPECT_EQ(rows.back().rfind(start, 0), 0u) << rows.back();
  }
  // No row of any kind holds a key.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM auditoria_consola WHERE detalle LIKE "
                "'%402127%' OR detalle LIKE '%111111-%' OR detalle LIKE "
                "'%c2VsbGFk%'"),
            "0");
}

// The caller gives the cause, and the detail is that cause followed by Motivo: and the reason.
TEST_F(KeyReveal, FailedPasswordIsRecordedByItsOwnProcedure) {
  ASSERT_TRUE(custodian_
                  ->execute("CALL p_clave_revelacion_fallida(:equipo, :motivo, "
                            ":direccion, :causa)",
                            {{"equipo", db_text(encrypted_)},
                             {"motivo", db_text("Soporte")},
                             {"direccion", db_text("10.0.0.9")},
                             {"causa", db_text("Contraseña incorrecta.")}})
                  .ok());
  const std::vector<std::string> expected = {
      "CLAVE_REVELACION_FALLIDA|" + custodian_name_ + "|10.0.0.9|" +
      encrypted_ + "|Contraseña incorrecta. Motivo: Soporte"};
  EXPECT_EQ(audit_rows(), expected);
}

// Every other role is denied both procedures and the view, and a denied call writes no audit row.
// The custodian sees one view row per machine with a key in custody, so two here. Ordered by
// machine id, the encrypted machine comes first with its newest protector.
TEST_F(KeyReveal, OnlyTheCustodyRoleMayReveal) {
  for (const char* role : {"quilmor_informes", "quilmor_operador",
                           "quilmor_agente", "quilmor_avisos"}) {
    SCOPED_TRACE(role);
    std::string name;
    auto other = connect_as(role, name);
    const Outcome outcome = reveal(*other, encrypted_, "Soporte", kCustodyKey);
    EXPECT_FALSE(outcome.called);
    // Tells a permission refusal apart from any other failure of the call.
    EXPECT_TRUE(other->last_failure_was_denied());
    EXPECT_FALSE(
        other->execute("CALL p_clave_revelacion_fallida(1, 'x', '', 'y')", {})
            .ok());
    EXPECT_FALSE(
        other->first_row("SELECT forma FROM v_custodia_claves", {}).ok());
  }
  EXPECT_TRUE(audit_rows().empty());
  // The custody role reads which form a key is in, never the AES column.
  auto forms = custodian_->all_rows(
      "SELECT equipo_id, protector_id, forma FROM v_custodia_claves ORDER BY "
      "equipo_id",
      {});
  ASSERT_TRUE(forms.ok());
  ASSERT_EQ(forms->size(), 2u);
  EXPECT_EQ(forms->at(0).at(2).value_or(""), "CIFRADA");
  EXPECT_EQ(forms->at(0).at(1).value_or(""), "{NEW-PROTECTOR}");
  EXPECT_EQ(forms->at(1).at(2).value_or(""), "SELLADA");
  EXPECT_FALSE(
      custodian_
          ->first_row("SELECT bitlocker_clave_recuperacion_cifrada FROM "
                      "seguridad_endpoint",
                      {})
          .ok());
  // Nor can it write the audit trail around the procedures.
  EXPECT_FALSE(custodian_
                   ->execute("CALL p_auditoria_registrar('CLAVE_REVELADA', '', "
                             "'falsa')",
                             {})
                   .ok());
}

// scripts/custody-open reads the sealed keys through the custody role: a
// direct read of the sealed column, by a custodian logged in to the server
// with the console's password, would leave no trail.
TEST_F(KeyReveal, CustodyRoleCannotReadTheSealedColumnDirectly) {
  // A database upgraded from an earlier load, which granted the column:
  // loading db/accounts.sql again takes it back.
  db_->sql().run(
      "GRANT SELECT (id, equipo_id, bitlocker_protector_id, "
      "bitlocker_clave_recuperacion_sellada, bitlocker_has_recovery_key) ON "
      "seguridad_endpoint TO quilmor_custodia");
  // Loading the accounts script again has to revoke the column grant made just above.
  db_->sql().run(testing::db_script("accounts.sql"));
  // A COUNT filtered with LIKE on the column is refused as well as a plain read, so the contents
  // cannot be learned through a pattern either.
  for (const char* query :
       {"SELECT bitlocker_clave_recuperacion_sellada FROM seguridad_endpoint",
        "SELECT COUNT(*) FROM seguridad_endpoint WHERE "
        "bitlocker_clave_recuperacion_sellada LIKE 'c2%'"}) {
    SCOPED_TRACE(query);
    EXPECT_FALSE(custodian_->first_row(query, {}).ok());
    EXPECT_TRUE(custodian_->last_failure_was_denied());
  }
  EXPECT_TRUE(audit_rows().empty());
}

// NULL for the machine opens every sealed key, here only the sealed machine's. The result is one
// line of host name, UUID, protector and sealed text, and the tab in the reason is trimmed along
// with the spaces.
TEST_F(KeyReveal, SealedKeysOpenOnlyWithTheirRows) {
  std::string name;
  // Every machine's newest sealed key (the encrypted machine has none),
  // with its row, the address the server saw and the reason trimmed.
  testing::ShellRun all = open_sealed("NULL, '  Disco averiado\t'", name);
  ASSERT_EQ(all.status, 0) << all.out;
  const std::string host = sql("SELECT hostname FROM equipos WHERE id = " +
                               sealed_);
  const std::string uuid = sql("SELECT uuid FROM equipos WHERE id = " +
                               sealed_);
  const std::string line = host + "\t" + uuid + "\t{SEALED-PROTECTOR}\t" +
                           kSealedText + "\n";
  EXPECT_EQ(all.out, line);
  std::vector<std::string> expected = {
      "CLAVE_REVELADA|" + name + "|127.0.0.1|" + sealed_ +
      "|Protector {SEALED-PROTECTOR} (sellada). Motivo: Disco averiado"};
  EXPECT_EQ(audit_rows(), expected);
  // The audit row's snapshot and machine match the seguridad_endpoint row holding the sealed key,
  // so the row points at the key that was opened.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM auditoria_consola c JOIN "
                "seguridad_endpoint s ON s.auditoria_id = c.auditoria_id AND "
                "s.equipo_id = c.equipo_id WHERE c.tipo = 'CLAVE_REVELADA' "
                "AND s.bitlocker_clave_recuperacion_sellada IS NOT NULL"),
            "1");

  // One machine by host name in another letter case, or by UUID; a
  // machine with no sealed key hands back nothing and writes nothing.
  const std::string other_uuid =
      sql("SELECT uuid FROM equipos WHERE id = " + encrypted_);
  struct Case {
    std::string machine, out;
  };
  // The lowercased host name still matches. The encrypted machine's UUID finds no sealed key, so
  // its output is empty.
  const std::vector<Case> cases = {
      {"LOWER('" + host + "')", line},
      {"'" + uuid + "'", line},
      {"'" + other_uuid + "'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    const std::size_t before = audit_rows().size();
    const testing::ShellRun one = open_sealed(c.machine + ", 'Soporte'", name);
    ASSERT_EQ(one.status, 0) << one.out;
    EXPECT_EQ(one.out, c.out);
    // One row for a call that handed back a key and none otherwise.
    EXPECT_EQ(audit_rows().size(), before + (c.out.empty() ? 0 : 1));
  }

  // Without a reason: one failed row and no key.
  for (const char* reason : {"''", "' \t '", "NULL"}) {
    SCOPED_TRACE(reason);
    const std::size_t before = audit_rows().size();
    // Empty, blank and NULL reasons all end normally with no output. Each writes a failed row with
    // no machine, shown as -, and an empty reason after Motivo:.
    const testing::ShellRun refused =
        open_sealed(std::string("NULL, ") + reason, name);
    ASSERT_EQ(refused.status, 0) << refused.out;
    EXPECT_EQ(refused.out, "");
    const std::vector<std::string> rows = audit_rows();
    ASSERT_EQ(rows.size(), before + 1);
    EXPECT_EQ(rows.back(), "CLAVE_REVELACION_FALLIDA|" + name +
                               "|127.0.0.1|-|Falta el motivo. Motivo: ");
  }
}

TEST_F(KeyReveal, OnlyTheCustodyRoleMayOpenSealedKeys) {
  for (const char* role : {"quilmor_informes", "quilmor_operador",
                           "quilmor_agente", "quilmor_avisos"}) {
    SCOPED_TRACE(role);
    std::string name;
    auto other = connect_as(role, name);
    EXPECT_FALSE(
        other->execute("CALL p_claves_selladas_abrir(NULL, 'Soporte')", {})
            .ok());
    EXPECT_TRUE(other->last_failure_was_denied());
  }
  EXPECT_TRUE(audit_rows().empty());
}

// reveal_key passes the contrasena parameter to confirm_password before revealing anything. A
// refused password, or a custody key that does not open the stored key, still answers 200: the
// page shows the refusal, hides the key and the manage-bde command, and writes a failed row.
TEST_F(KeyReveal, PageRevealsOnlyWithThePasswordAskedAgain) {
  struct Case {
    std::string name, machine;
    PasswordCheck check;
    std::string custody_key;
    std::vector<std::string> shown, hidden;
    std::string row;
  };
  const std::vector<Case> cases = {
      {"encrypted",
       encrypted_,
       PasswordCheck::kConfirmed,
       kCustodyKey,
       {kRecoveryKey, "Protector: {NEW-PROTECTOR}",
        "manage-bde -protectors -delete C: -id {NEW-PROTECTOR}"},
       {},
       "CLAVE_REVELADA"},
      {"sealed",
       sealed_,
       PasswordCheck::kConfirmed,
       "",
       {kSealedText, "id=\"clave-privada\"", "Protector: {SEALED-PROTECTOR}"},
       {},
       "CLAVE_REVELADA"},
      {"wrong password",
       encrypted_,
       PasswordCheck::kRefused,
       kCustodyKey,
       {"Contraseña incorrecta. No se reveló la clave."},
       {kRecoveryKey, "manage-bde"},
       "CLAVE_REVELACION_FALLIDA"},
      {"wrong custody key",
       encrypted_,
       PasswordCheck::kConfirmed,
       "otra",
       {"La clave de custodia no abre la clave guardada. No se reveló"},
       {kRecoveryKey, "manage-bde"},
       "CLAVE_REVELACION_FALLIDA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestParams params{{"id", c.machine},
                               {"motivo", "Soporte"},
                               {"contrasena", "secreta"},
                               {"clave_custodia", c.custody_key}};
    PageRequest request{*custodian_, "cuenta", "token",   "/clave/revelar",
                        params,      7,        "10.0.0.9"};
    std::string asked;
    // Records the password the page passed on and answers with the case's outcome.
    request.confirm_password = [&](std::string& password) {
      asked = password;
      return c.check;
    };
    const Reply reply = reveal_key(request);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(asked, "secreta");
    for (const std::string& text : c.shown) {
      EXPECT_NE(reply.body.find(text), std::string::npos) << text;
    }
    for (const std::string& text : c.hidden) {
      EXPECT_EQ(reply.body.find(text), std::string::npos) << text;
    }
    // The newest audit row's type shows whether the page counted the attempt as a reveal or a
    // failure.
    EXPECT_EQ(audit_rows().back().rfind(c.row + "|", 0), 0u);
  }
  // The machine's page asks for the custody key of the encrypted form only.
  const RequestParams encrypted{{"id", encrypted_}};
  const RequestParams sealed{{"id", sealed_}};
  // The encrypted machine's page has a custody key field; the sealed machine's has none but still
  // asks for the password.
  const Reply asks = key_page({*custodian_, "c", "t", "/clave", encrypted});
  ASSERT_EQ(asks.status, 200) << asks.body;
  EXPECT_NE(asks.body.find("name=\"clave_custodia\""), std::string::npos);
  const Reply sealed_page = key_page({*custodian_, "c", "t", "/clave", sealed});
  ASSERT_EQ(sealed_page.status, 200) << sealed_page.body;
  EXPECT_EQ(sealed_page.body.find("clave_custodia"), std::string::npos);
  EXPECT_NE(sealed_page.body.find("name=\"contrasena\""), std::string::npos);
}

}  // namespace
}  // namespace quilmor::console
