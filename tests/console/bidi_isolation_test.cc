// What a PC reported is isolated where pages show it: a right-to-left
// override (U+202E) in a host name cannot reorder the cells beside it or
// make the name read as another's.
#include <gtest/gtest.h>

#include <string>

#include "console/html.h"
#include "console/page_kit.h"

namespace quilmor::console {
namespace {

TEST(BidiIsolation, EachTableCellIsIsolated) {
  // Shown without isolation, "PC-\u202E70-ATNOC" reads as "PC-CONTA-07".
  const std::string spoof = "PC-\u202E70-ATNOC";
  const Markup table =
      data_table({"Equipo", "Dominio"},
                 {{Markup::text(spoof), Markup::text("OFICINA")},
                  {Markup::text("PC-CONTA-07"), Markup::text("OFICINA")}});
  EXPECT_EQ(table.str(),
            "<table><thead><tr><th scope=\"col\">Equipo</th>"
            "<th scope=\"col\">Dominio</th></tr></thead><tbody>"
            "<tr><td dir=\"auto\">" +
                spoof +
                "</td><td dir=\"auto\">OFICINA</td></tr>"
                "<tr><td dir=\"auto\">PC-CONTA-07</td>"
                "<td dir=\"auto\">OFICINA</td></tr></tbody></table>");
}

}  // namespace
}  // namespace quilmor::console
