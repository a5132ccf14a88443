// Every page's figures against the same question asked in SQL of the
// tables, on a generated fleet, read through an account of the reporting
// role as the console's users log in.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "console/page_handlers.h"
#include "storage_db/db_connection.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_fleet.h"
#include "support/mariadb_server.h"

namespace quilmor::console {
namespace {

using testing::AdminSql;
using testing::TestDatabase;

// The newest snapshot of every machine, asked of the tables directly.
constexpr const char* kLatest =
    "(SELECT s.id FROM auditorias_snapshot s WHERE s.equipo_id = e.id"
    " ORDER BY s.timestamp_utc DESC, s.id DESC LIMIT 1)";

// One database per suite, loaded with a generated fleet before the first test. Each test then
// reads through a fresh account that holds only the role it asks for, while the expected answers
// come from the suite's own SQL handle.
class ConsolePages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new TestDatabase();
    // The fleet is loaded once and shared by every test in the suite.
    testing::load_fleet(*db_, {40, 3, 60});
  }
  static void TearDownTestSuite() {
    // db_ is a raw static pointer, so it is deleted here and reset for any later suite.
    delete db_;
    db_ = nullptr;
  }

  // Every test's default connection belongs to a new account holding only quilmor_informes, the
  // role under which console users log in.
  void SetUp() override { connection_ = connect_as("quilmor_informes"); }

  // A connection of a new account that has only `role`.
  std::unique_ptr<DbConnection> connect_as(const std::string& role) {
    return accounts_.connect(*db_, role);
  }

  void TearDown() override { connection_.reset(); }

  // Builds a PageRequest with fixed user, token and path, on the given connection or else the
  // default one. This lets the refusal test pass another account's connection.
  Reply get(PageHandler page, RequestParams params = {},
            DbConnection* db = nullptr) {
    PageRequest request{db ? *db : *connection_, "informes", "token", "/",
                        params};
    return page(request);
  }

  // Runs the query through db_->sql(), not through the page's account. A missing value becomes
  // "NULL", so it is still a string that page text can be compared against.
  std::string sql(const std::string& query) {
    auto value = db_->sql().scalar(query);
    return value.value_or("NULL");
  }

  static TestDatabase* db_;
  std::unique_ptr<DbConnection> connection_;
  testing::RoleAccounts accounts_{"cp_"};
};

TestDatabase* ConsolePages::db_ = nullptr;

// The panel's figures by their label: the big numbers and the charts'
// legends alike.
std::map<std::string, std::string> figures(const std::string& html) {
  std::map<std::string, std::string> found;
  // First pass: big-number tiles, a number in strong followed by its label in span. The label
  // becomes the key.
  std::regex tile(R"(<strong>(\d+)</strong><span>([^<]*)</span>)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tile);
       it != std::sregex_iterator(); ++it) {
    found[(*it)[2]] = (*it)[1];
  }
  // Second pass: chart legends, link text followed by a number in strong class "cifra". A label
  // found by both passes keeps the legend's number.
  std::regex legend(R"(>([^<>]*)</a>: <strong class="cifra">(\d+)</strong>)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), legend);
       it != std::sregex_iterator(); ++it) {
    found[(*it)[1]] = (*it)[2];
  }
  return found;
}

std::string total_machines(const std::string& html) {
  std::smatch m;
  std::regex total(R"(<strong id="total-equipos">(\d+)</strong>)");
  // An absent total returns "none", which can never equal a SQL count, so the check fails visibly
  // instead of matching.
  return std::regex_search(html, m, total) ? m[1].str() : "none";
}

TEST_F(ConsolePages, PanelFiguresAreTheDatabasesAnswers) {
  Reply reply = get(panel_page);
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto shown = figures(reply.body);
  const std::string latest = std::string(kLatest);
  // Each use of kLatest breaks ties on timestamp by the higher snapshot id. The "Sin informar"
  // query uses a LEFT JOIN, so machines with no snapshot at all count too.
  const std::map<std::string, std::string> expected = {
      {"Equipos conocidos", sql("SELECT COUNT(*) FROM equipos")},
      {"Informaron en 24 horas",
       sql("SELECT COUNT(*) FROM equipos e JOIN auditorias_snapshot s ON s.id "
           "= " +
           latest +
           " WHERE s.timestamp_utc >= UTC_TIMESTAMP() - INTERVAL 1 DAY")},
      {"Informaron en 7 días",
       sql("SELECT COUNT(*) FROM equipos e JOIN auditorias_snapshot s ON s.id "
           "= " +
           latest +
           " WHERE s.timestamp_utc >= UTC_TIMESTAMP() - INTERVAL 7 DAY")},
      {"Sin informar hace 7 días o más",
       sql("SELECT COUNT(*) FROM equipos e LEFT JOIN auditorias_snapshot s ON "
           "s.id = " +
           latest +
           " WHERE s.id IS NULL OR TIMESTAMPDIFF(DAY, s.timestamp_utc, "
           "UTC_TIMESTAMP()) >= 7")},
      {"Con un volumen por debajo del 10 % libre",
       sql("SELECT COUNT(*) FROM equipos e WHERE EXISTS (SELECT 1 FROM "
           "particiones_logicas p WHERE p.auditoria_id = " +
           latest + " AND p.total_bytes > 0 AND p.porcentaje_libre < 10)")},
      {"Protegido",
       sql("SELECT COUNT(*) FROM equipos e JOIN seguridad_endpoint x ON "
           "x.auditoria_id = " +
           latest + " WHERE x.bitlocker_cifrado_activo = 1")},
      {"Sin proteger",
       sql("SELECT COUNT(*) FROM equipos e JOIN seguridad_endpoint x ON "
           "x.auditoria_id = " +
           latest + " WHERE x.bitlocker_cifrado_activo = 0")},
  };
  for (const auto& [label, value] : expected) {
    // shown[label] inserts an empty string for a label the page lacks, so a missing figure fails
    // as "" against the count.
    EXPECT_EQ(shown[label], value) << label;
  }
  // Every figure is worth showing: the fleet has machines behind each.
  for (const auto& [label, value] : expected) EXPECT_NE(value, "0") << label;

  // Only PENDIENTE alerts count toward each severity's figure.
  for (const char* severity : {"CRITICA", "ALTA", "MEDIA"}) {
    EXPECT_EQ(shown[severity],
              sql(std::string("SELECT COUNT(*) FROM alertas_infraestructura "
                              "WHERE estado = 'PENDIENTE' AND severidad = '") +
                  severity + "'"))
        << severity;
  }
  // Suspicious programs on each machine's newest snapshot, counted per risk category. Each
  // category's name is a label on the panel, and the ASSERT makes sure the loop checks at least
  // one.
  auto classes = db_->sql().rows(
      "SELECT si.categoria_riesgo, COUNT(*) FROM equipos e JOIN "
      "software_instalado si ON si.auditoria_id = " +
      latest + " WHERE si.es_sospechoso = 1 GROUP BY si.categoria_riesgo");
  ASSERT_FALSE(classes.empty());
  for (const auto& row : classes) EXPECT_EQ(shown[*row[0]], *row[1]) << *row[0];
}

TEST_F(ConsolePages, MachineListCountsAndCsvRowsMatchTheFilters) {
  const std::string latest = std::string(kLatest);
  struct Case {
    RequestParams params;
    std::string count_sql;
  };
  // The filters: none, BitLocker off, and Windows 11 incompatible with a processor reason. Each
  // pairs request parameters with the count the tables give for them.
  const Case cases[] = {
      {{}, "SELECT COUNT(*) FROM equipos"},
      {{{"bitlocker", "0"}},
       "SELECT COUNT(*) FROM equipos e JOIN seguridad_endpoint x ON "
       "x.auditoria_id = " +
           latest + " WHERE x.bitlocker_cifrado_activo = 0"},
      {{{"win11", "NO_COMPATIBLE"}, {"bloqueo", "Procesador no compatible"}},
       "SELECT COUNT(*) FROM equipos e JOIN procesadores p ON p.auditoria_id "
       "= " +
           latest + " WHERE p.win11_compatible = 0"},
  };
  // The search, asked of the tables: the machine's own row, the latest
  // snapshot's address, adapters and local users.
  auto searched = [&](const std::string& text) {
    // The LIKE pattern is built by concatenation. Its texts here are a literal or values read back
    // from the database.
    std::string like = "'%" + text + "%'";
    return Case{{{"q", text}},
                "SELECT COUNT(*) FROM equipos e LEFT JOIN auditorias_snapshot s"
                " ON s.id = " +
                    latest + " WHERE e.hostname LIKE " + like +
                    " OR e.numero_serie LIKE " + like + " OR e.uuid LIKE " +
                    like + " OR s.ip_reporte LIKE " + like +
                    " OR EXISTS (SELECT 1 FROM adaptadores_red n WHERE"
                    " n.auditoria_id = s.id AND n.ip_addresses LIKE " +
                    like +
                    ") OR EXISTS (SELECT 1 FROM usuarios_locales u WHERE"
                    " u.auditoria_id = s.id AND u.username LIKE " +
                    like + ")"};
  };
  // The searches hit each source in turn: a literal "0007", the newest local user name, and the
  // first address of the newest adapter row.
  std::vector<Case> searches = {
      searched("0007"),
      searched(sql("SELECT username FROM usuarios_locales ORDER BY id DESC "
                   "LIMIT 1")),
      searched(sql("SELECT SUBSTRING_INDEX(ip_addresses, ',', 1) FROM "
                   "adaptadores_red ORDER BY id DESC LIMIT 1"))};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), searches.begin(), searches.end());
  for (const Case& c : all) {
    std::string expected = sql(c.count_sql);
    // A zero count would pass trivially, so each filter must match at least one machine.
    EXPECT_NE(expected, "0") << c.count_sql;
    Reply page = get(machines_page, c.params);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(total_machines(page.body), expected) << c.count_sql;

    Reply csv = get(machines_csv, c.params);
    ASSERT_EQ(csv.status, 200);
    ASSERT_TRUE(csv.stream);
    std::string body;
    // The stream hands the CSV over in pieces. The callback appends each one and returns true
    // every time.
    csv.stream([&](std::string_view piece) {
      body.append(piece);
      return true;
    });
    // Records are counted by CR LF, one per machine plus the header row. A count of 12 expects 13.
    std::size_t records = 0;
    for (std::size_t at = 0; (at = body.find("\r\n", at)) != std::string::npos;
         at += 2) {
      ++records;
    }
    EXPECT_EQ(records, std::stoul(expected) + 1) << c.count_sql;
  }
}

TEST_F(ConsolePages, ComparisonListsTheProgramsAddedAndRemoved) {
  // A machine whose programs differ between its oldest and newest snapshot.
  auto pair = db_->sql().rows(
      "SELECT o.equipo_id, o.id, n.id FROM auditorias_snapshot o JOIN "
      "auditorias_snapshot n ON n.equipo_id = o.equipo_id AND n.id > o.id "
      "WHERE EXISTS (SELECT 1 FROM software_instalado x WHERE x.auditoria_id "
      "= n.id AND NOT EXISTS (SELECT 1 FROM software_instalado y WHERE "
      "y.auditoria_id = o.id AND y.nombre = x.nombre)) ORDER BY o.id LIMIT 1");
  // The first snapshot pair, oldest first, of one machine in which the newer snapshot has a
  // program name the older one lacks.
  ASSERT_EQ(pair.size(), 1u);
  std::string machine = *pair[0][0], before = *pair[0][1], after = *pair[0][2];
  Reply page =
      get(machine_page, {{"id", machine}, {"a", before}, {"b", after}});
  ASSERT_EQ(page.status, 200) << page.body;
  auto added = db_->sql().rows(
      "SELECT x.nombre FROM software_instalado x WHERE x.auditoria_id = " +
      after +
      " AND NOT EXISTS (SELECT 1 FROM software_instalado y WHERE "
      "y.auditoria_id = " +
      before + " AND y.nombre = x.nombre)");
  auto removed = db_->sql().rows(
      "SELECT y.nombre FROM software_instalado y WHERE y.auditoria_id = " +
      before +
      " AND NOT EXISTS (SELECT 1 FROM software_instalado x WHERE "
      "x.auditoria_id = " +
      after + " AND x.nombre = y.nombre)");
  // Matching starts at the comparison section, so the same names shown elsewhere on the page
  // cannot satisfy the checks.
  std::size_t at = page.body.find("id=\"comparacion\"");
  ASSERT_NE(at, std::string::npos);
  std::string comparison = page.body.substr(at);
  for (const auto& row : added) {
    EXPECT_NE(
        comparison.find("Añadido</span></td><td dir=\"auto\">" + *row[0] + "<"),
        std::string::npos)
        << *row[0];
  }
  for (const auto& row : removed) {
    EXPECT_NE(
        comparison.find("Quitado</span></td><td dir=\"auto\">" + *row[0] + "<"),
        std::string::npos)
        << *row[0];
  }
  // A snapshot of another machine is not compared.
  auto foreign =
      sql("SELECT MIN(id) FROM auditorias_snapshot WHERE equipo_id "
          "<> " +
          machine);
  // foreign is the oldest snapshot of some other machine. Passing it as "a" makes the page answer
  // 404.
  EXPECT_EQ(
      get(machine_page, {{"id", machine}, {"a", foreign}, {"b", after}}).status,
      404);
}

TEST_F(ConsolePages, SoftwareCountsMachinesPerNameAndVersion) {
  // Finds the most common name and version across newest snapshots. COALESCE makes a NULL version
  // an empty cell, and the third column counts distinct machines.
  auto program = db_->sql().rows(
      "SELECT si.nombre, COALESCE(si.version, ''), COUNT(DISTINCT e.id) FROM "
      "equipos e JOIN software_instalado si ON si.auditoria_id = " +
      std::string(kLatest) +
      " GROUP BY si.nombre, si.version ORDER BY COUNT(*) DESC, si.nombre "
      "LIMIT 1");
  ASSERT_EQ(program.size(), 1u);
  Reply page = get(software_page, {{"q", *program[0][0]}});
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<td dir=\"auto\">" + *program[0][0] +
                           "</td><td dir=\"auto\">" + *program[0][1] +
                           "</td><td dir=\"auto\">" + *program[0][2] + "</td>"),
            std::string::npos);
}

TEST_F(ConsolePages, AlertCountFollowsTheFilters) {
  // The total shown must equal the count under both filters at once.
  Reply page =
      get(alerts_page, {{"severidad", "ALTA"}, {"estado", "PENDIENTE"}});
  ASSERT_EQ(page.status, 200) << page.body;
  std::smatch m;
  std::regex total(R"(<strong id="total-alertas">(\d+)</strong>)");
  ASSERT_TRUE(std::regex_search(page.body, m, total));
  EXPECT_EQ(m[1].str(),
            sql("SELECT COUNT(*) FROM alertas_infraestructura WHERE severidad "
                "= 'ALTA' AND estado = 'PENDIENTE'"));
}

TEST_F(ConsolePages, AnAccountWithoutTheReportingRoleIsRefused) {
  // An account holding only quilmor_custodia, with no reporting role.
  auto custody = connect_as("quilmor_custodia");
  for (PageHandler page : {PageHandler(panel_page), PageHandler(machines_page),
                           PageHandler(alerts_page)}) {
    Reply reply = get(page, {}, custody.get());
    // Each of the three pages answers 403 with the permission message instead of rendering.
    EXPECT_EQ(reply.status, 403) << reply.body;
    EXPECT_NE(reply.body.find("Su cuenta no tiene permiso"), std::string::npos);
  }
  // And the reporting role reads the views only, never the tables.
  auto direct = connection_->all_rows("SELECT COUNT(*) FROM equipos", {});
  // The reporting account's direct query on a table fails. last_failure_was_denied shows that it
  // failed for lack of permission, not for another reason.
  EXPECT_FALSE(direct.ok());
  EXPECT_TRUE(connection_->last_failure_was_denied());
}

}  // namespace
}  // namespace quilmor::console
