// The machines' list with a host name that holds a right-to-left override
// (U+202E), read through an account of the reporting role: the name stays
// inside its own isolated cell, and the row around it is whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/page.h"
#include "console/page_handlers.h"
#include "support/mariadb_role_accounts.h"
#include "support/mariadb_server.h"

namespace quilmor::console {
namespace {

TEST(BidiPages, AHostNameWithAnOverrideStaysInItsCell) {
  testing::TestDatabase db;
  db.sql().run(testing::db_script("views.sql"));
  db.sql().run(testing::db_script("accounts.sql"));
  // Shown without isolation, it reads as "PC-CONTA-07" followed by the
  // cells after it reversed.
  const std::string spoof = "PC-\u202E70-ATNOC";
  db.sql().run(
      "INSERT INTO equipos (uuid, hostname, dominio_workgroup, marca, modelo, "
      "numero_serie) VALUES ('U-1', '" +
      spoof + "', 'OFICINA', 'M', 'X', 'S-1')");
  testing::RoleAccounts accounts("bp_");
  const auto connection = accounts.connect(db, "quilmor_informes");
  const RequestParams params;
  const PageRequest request{*connection, "informes", "token", "/equipos",
                            params};
  const Reply page = machines_page(request);
  ASSERT_EQ(page.status, 200) << page.body;
  const std::size_t at = page.body.find(spoof);
  ASSERT_NE(at, std::string::npos) << page.body;
  // The cell opens with dir="auto" right before the link of the name, and
  // the next cell is the domain's, isolated too.
  const std::size_t cell = page.body.rfind("<td", at);
  ASSERT_NE(cell, std::string::npos);
  EXPECT_EQ(page.body.substr(cell, 19), "<td dir=\"auto\"><a h");
  EXPECT_EQ(page.body.substr(at + spoof.size(), 36),
            "</a></td><td dir=\"auto\">OFICINA</td>");
  EXPECT_EQ(page.body.find("<td>"), std::string::npos);
}

}  // namespace
}  // namespace quilmor::console
