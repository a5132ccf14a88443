// A generated fleet (bench/console/fleet.sql) loaded into a test's database:
// the console's figures over many machines without running the agent.
#pragma once

#include "support/mariadb_server.h"

namespace quilmor::testing {

struct FleetSize {
  int machines = 40;
  int snapshots = 3;
  int programs = 60;
  // Loads without the summary's triggers, as the benchmark does; the
  // caller then loads db/views.sql, which puts them back and rebuilds it.
  bool without_triggers = false;
};

// Loads db/views.sql and db/accounts.sql into the database of `db` (the
// summary of the latest snapshots must exist before the snapshots arrive),
// then the fleet; machines already there keep their rows and the new ones
// take the ids after them.
void load_fleet(TestDatabase& db, const FleetSize& size = {});

// The fleet script alone, into a database that has the views already.
void add_fleet(AdminSql& sql, const FleetSize& size);

}  // namespace quilmor::testing
