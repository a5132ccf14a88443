/*
 * Loads the generated fleet script into a test database, setting its session variables before
 * running it.
 */
#include "support/mariadb_fleet.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quilmor::testing {

void add_fleet(AdminSql& sql, const FleetSize& size) {
  std::ifstream in(std::string(QUILMOR_SOURCE_DIR) +
                   "/bench/console/fleet.sql");
  std::stringstream script;
  script << in.rdbuf();
  // A failed open is not checked directly; an empty read is taken to mean the file is missing.
  if (script.str().empty()) {
    throw std::runtime_error("bench/console/fleet.sql not found");
  }
  // without_triggers sets @flota_rapida to 1, otherwise NULL.
  sql.run("SET @flota_equipos = " + std::to_string(size.machines) +
          ", @flota_auditorias = " + std::to_string(size.snapshots) +
          ", @flota_programas = " + std::to_string(size.programs) +
          ", @flota_rapida = " + (size.without_triggers ? "1" : "NULL"));
  sql.run(script.str());
}

void load_fleet(TestDatabase& db, const FleetSize& size) {
  // Views and accounts are loaded before the fleet, so the summary exists when the snapshots
  // arrive.
  db.sql().run(db_script("views.sql"));
  db.sql().run(db_script("accounts.sql"));
  add_fleet(db.sql(), size);
}

}  // namespace quilmor::testing
