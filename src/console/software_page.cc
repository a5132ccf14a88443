// Software: which PCs have a program. Part of its name gives every name and
// version of the latest snapshots with their machine count, then the
// machines.
#include <string>
#include <vector>

#include "console/page_handlers.h"
#include "console/page_kit.h"

namespace quilmor::console {
namespace {

constexpr std::string_view kTitle = "Software";
// The machine query asks for one row more than this, so the page can tell that more exist.
constexpr std::size_t kMachinesShown = 1000;
// Names holding the searched text that are looked up; a text so short that
// it is in more names than these is a search to narrow.
constexpr std::size_t kNamesSearched = 200;

// The risk classes the agent gives programs.
constexpr Literal kRiskClasses[] = {"ACTIVADOR_PIRATA",
                                    "ACCESO_REMOTO_NO_AUTORIZADO",
                                    "MINERIA_P2P", "UBICACION_ANOMALA"};

// The form submits by GET back to /software and keeps the current text and class selected. Each
// risk class serves as both the option's value and its text.
Markup search_form(std::string_view name, std::string_view risk) {
  std::vector<std::pair<std::string, std::string>> classes;
  for (Literal risk_class : kRiskClasses) {
    classes.emplace_back(risk_class.view(), risk_class.view());
  }
  return element(
      "form",
      {{"class", "filtros"},
       {"method", "get"},
       {"action", LocalUrl("/software")}},
      input_field("q", "Programa ", name) +
          select_field("riesgo", "Riesgo ", "Todas", risk, classes) +
          element("button", {{"type", "submit"}}, Markup::trusted("Buscar")));
}

// Only the four listed classes pass. Any other value from the URL is dropped before it reaches the
// query or the select.
bool known_risk(std::string_view risk) {
  for (Literal risk_class : kRiskClasses) {
    if (risk == risk_class.view()) return true;
  }
  return false;
}

}  // namespace

// Without a text or a class, the page shows only the form and the prompt, and runs no query. Both
// later queries share one WHERE clause and one parameter list built here.
Reply software_page(const PageRequest& request) {
  std::string_view name = param(request.params, "q");
  std::string_view risk = param(request.params, "riesgo");
  if (!known_risk(risk)) risk = {};
  Markup main = search_form(name, risk);
  if (name.empty() && risk.empty()) {
    main += element("p", {{"class", "vacio"}},
                    Markup::trusted("Escriba el nombre de un programa (basta "
                                    "una parte) o elija una clase de riesgo."));
    return html_page(request, kTitle, main);
  }

  // The constant true condition lets every filter be appended with " AND ".
  std::string where = " WHERE 1 = 1";
  DbParams params;
  if (!name.empty()) {
    // The names that hold the text first, from the names alone; then their
    // installations by the name index.
    auto names = request.db.all_rows(
        "SELECT nombre FROM v_software_nombres WHERE nombre LIKE :q"
        " ORDER BY nombre LIMIT :tope",
        {{"q", db_text(like_anywhere(name))},
         {"tope", db_unsigned(kNamesSearched)}});
    if (!names.ok()) return query_failed(request, kTitle);
    // With no matching name, "1 = 0" makes both queries return no rows, and the page shows empty
    // tables.
    if (names->empty()) {
      where += " AND 1 = 0";
    } else {
      // Each name found gets its own placeholder, so two names give " AND nombre IN (:n0, :n1)".
      // Only the first 200 names in name order are looked up.
      for (std::size_t i = 0; i < names->size(); ++i) {
        std::string placeholder = "n" + std::to_string(i);
        where += (i == 0 ? " AND nombre IN (:" : ", :") + placeholder;
        params.push_back(
            {placeholder, db_text(field_or_dash((*names)[i].at(0)))});
      }
      where += ")";
    }
  }
  // The class filter also requires es_sospechoso = 1, matching the panel's count of risky
  // installations.
  if (!risk.empty()) {
    where += " AND es_sospechoso = 1 AND categoria_riesgo = :riesgo";
    params.push_back({"riesgo", db_text(std::string(risk))});
  }

  // One row per name and version, with the number of distinct machines that have it.
  auto versions = request.db.all_rows(
      "SELECT nombre, version, COUNT(DISTINCT equipo_id) FROM "
      "v_software_actual" +
          where + " GROUP BY nombre, version ORDER BY nombre, version",
      params);
  if (!versions.ok()) return query_failed(request, kTitle);
  std::vector<TableRow> version_rows;
  for (const DbRow& row : *versions) {
    version_rows.push_back(
        {field_text(row.at(0)), field_text(row.at(1)), field_text(row.at(2))});
  }

  // The :tope parameter (1001) goes only to the machine query; the versions query is not limited.
  DbParams machine_params = params;
  machine_params.push_back({"tope", db_unsigned(kMachinesShown + 1)});
  auto machines = request.db.all_rows(
      "SELECT equipo_id, hostname, nombre, version, categoria_riesgo"
      " FROM v_software_actual" +
          where + " ORDER BY hostname, equipo_id, nombre, version LIMIT :tope",
      machine_params);
  if (!machines.ok()) return query_failed(request, kTitle);
  std::vector<TableRow> machine_rows;
  // Shows at most 1000 rows; the extra row only signals that the list was cut.
  for (std::size_t i = 0; i < machines->size() && i < kMachinesShown; ++i) {
    const DbRow& row = (*machines)[i];
    machine_rows.push_back(
        {element("a",
                 {{"href",
                   LocalUrl("/equipo").query("id", field_or_dash(row.at(0)))}},
                 field_text(row.at(1))),
         field_text(row.at(2)), field_text(row.at(3)), field_text(row.at(4))});
  }

  main += section("Versiones",
                  data_table({"Programa", "Versión", "Equipos"}, version_rows));
  Markup listed =
      data_table({"Equipo", "Programa", "Versión", "Riesgo"}, machine_rows);
  // The notice's 1000 is the same figure as kMachinesShown.
  if (machines->size() > kMachinesShown) {
    listed += element("p", {{"class", "aviso"}},
                      Markup::trusted("Se muestran las primeras 1000 "
                                      "instalaciones; afine la búsqueda."));
  }
  main += section("Equipos", listed);
  return html_page(request, kTitle, main);
}

}  // namespace quilmor::console
