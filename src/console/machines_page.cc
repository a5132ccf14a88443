// Equipos: the machine list with its search, filters, order and pages of 50.
#include <string>
#include <vector>

#include "console/machine_filter.h"
#include "console/machine_labels.h"
#include "console/page_handlers.h"
#include "console/page_kit.h"

namespace quilmor::console {
namespace {

// Used for the offset and the page count. The SQL below writes LIMIT 50 literally, so the two must
// stay equal.
constexpr std::uint64_t kPageSize = 50;

// Rebuilds a list URL from the parameters the query kept, so the pager links and the CSV link
// carry the current filters.
LocalUrl list_url(Literal path, const MachineQuery& query) {
  LocalUrl url(path);
  for (const auto& [name, value] : query.kept) url.query(name, value);
  return url;
}

// The values a filter's list offers (at most 200), which the database
// keeps once each; one longer than a real domain or system name is left
// out rather than offered cut.
std::vector<std::pair<std::string, std::string>> distinct_values(
    DbConnection& db, const char* sql) {
  std::vector<std::pair<std::string, std::string>> options;
  auto rows = db.all_rows(sql, {});
  if (!rows.ok()) return options;
  for (const DbRow& row : *rows) {
    // A NULL value is skipped. Each value serves as both the option's value and its label.
    if (row.at(0)) options.emplace_back(*row.at(0), *row.at(0));
  }
  return options;
}

// Each field is preselected from the current request's parameter of the same name.
Markup filter_form(const PageRequest& request) {
  const RequestParams& p = request.params;
  auto domains = distinct_values(
      request.db,
      "SELECT valor FROM v_valores_filtro WHERE campo = 'dominio'"
      " AND CHAR_LENGTH(valor) <= 255 ORDER BY valor LIMIT 200");
  auto systems = distinct_values(
      request.db,
      "SELECT valor FROM v_valores_filtro WHERE campo = 'so'"
      " AND CHAR_LENGTH(valor) <= 255 ORDER BY valor LIMIT 200");
  Markup fields =
      input_field("q", "Buscar (nombre, serie, UUID, IP o usuario) ",
                  param(p, "q")) +
      select_field("dominio", "Dominio ", "Todos", param(p, "dominio"),
                   domains) +
      select_field("so", "Sistema ", "Todos", param(p, "so"), systems) +
      select_field("win11", "Windows 11 ", "Todos", param(p, "win11"),
                   {{"LISTO", "Listo"},
                    {"CORREGIBLE", "Corregible"},
                    {"NO_COMPATIBLE", "No compatible"}}) +
      select_field("bitlocker", "BitLocker ", "Todos", param(p, "bitlocker"),
                   {{"1", "Protegido"}, {"0", "Sin proteger"}}) +
      select_field("silencio", "Informe ", "Todos", param(p, "silencio"),
                   {{"1", "Sin informar"}}) +
      select_field("orden", "Orden ", "Todos", param(p, "orden"),
                   {{"nombre", "Nombre"},
                    {"dominio", "Dominio"},
                    {"so", "Sistema"},
                    {"ultimo", "Último informe"},
                    {"win11", "Windows 11"}}) +
      select_field("dir", "Sentido ", "Todos", param(p, "dir"),
                   {{"desc", "Descendente"}});
  // Filters the form does not show (from the panel's links) stay in force.
  for (Literal hidden : {Literal("bloqueo"), Literal("reciente"),
                         Literal("espacio"), Literal("riesgo")}) {
    std::string_view value = param(p, hidden.view());
    // Only filters that are actually set are carried as hidden fields.
    if (!value.empty()) {
      fields += void_element(
          "input", {{"type", "hidden"}, {"name", hidden}, {"value", value}});
    }
  }
  fields += element("button", {{"type", "submit"}}, Markup::trusted("Filtrar"));
  // The form sends no pagina field, so applying a filter starts again at page 1.
  return element("form",
                 {{"class", "filtros"},
                  {"method", "get"},
                  {"action", LocalUrl("/equipos")}},
                 fields);
}

}  // namespace

// Builds the filter query once, reads one page of rows together with the total, fixes a page past
// the end, then renders the form, the count with its CSV link, the table and the pager.
Reply machines_page(const PageRequest& request) {
  constexpr std::string_view kTitle = "Equipos";
  MachineQuery query = machine_query(request.params, request.silent_days);
  // One pass gives the page and the total (the window counts every row the
  // filter keeps, before the LIMIT); a page past the end asks the total
  // alone and shows the last page.
  auto page_rows = [&](std::uint64_t page) {
    // Works on a copy, so each call adds its own :desde to the filter's parameters; page 3 gives
    // :desde 100.
    DbParams params = query.params;
    params.push_back({"desde", db_unsigned((page - 1) * kPageSize)});
    return request.db.all_rows(
        std::string("SELECT ") + kMachineColumns +
            ", COUNT(*) OVER () FROM v_equipos_resumen r" + query.where +
            query.order_by + " LIMIT 50 OFFSET :desde",
        params);
  };
  // Defaults to page 1 when pagina is absent or param_id gives no id.
  std::uint64_t page = param_id(request.params, "pagina").value_or(1);
  auto rows = page_rows(page);
  if (!rows.ok()) return query_failed(request, kTitle);
  std::uint64_t total = 0;
  if (!rows->empty()) {
    // The total is the COUNT(*) OVER () column, which comes last in every row.
    total = field_number(rows->front().back()).value_or(0);
  } else if (page > 1) {
    auto count = request.db.first_row(
        "SELECT COUNT(*) FROM v_equipos_resumen r" + query.where, query.params);
    if (!count.ok() || !*count) return query_failed(request, kTitle);
    total = field_number((**count).at(0)).value_or(0);
    page = total == 0 ? 1 : (total + kPageSize - 1) / kPageSize;
    if (total > 0) {
      rows = page_rows(page);
      if (!rows.ok()) return query_failed(request, kTitle);
    }
  }
  // Rounds up, and is never below 1: 0 matches read "Página 1 de 1" and 101 read "de 3".
  std::uint64_t pages = total == 0 ? 1 : (total + kPageSize - 1) / kPageSize;

  std::vector<TableRow> table;
  for (const DbRow& row : *rows) {
    MachineRow m(row);
    // The name links to that machine's Equipo page by its id.
    table.push_back(
        {element("a", {{"href", LocalUrl("/equipo").query("id", m.id())}},
                 Markup::text(m.hostname())),
         Markup::text(m.domain()), Markup::text(m.maker_model()),
         Markup::text(m.serial()), Markup::text(m.system()),
         Markup::text(m.last_report()), Markup::text(m.silent_days()),
         Markup::text(m.windows11()), Markup::text(m.bitlocker()),
         Markup::text(m.lowest_free()), Markup::text(m.ip())});
  }

  Markup pager;
  // A "previous" link only from page 2 on, and a "next" link below only before the last page; both
  // keep the filters.
  if (page > 1) {
    pager += element("a",
                     {{"rel", "prev"},
                      {"href", list_url("/equipos", query)
                                   .query("pagina", std::to_string(page - 1))}},
                     Markup::trusted("« Anterior"));
  }
  pager += element("span", Markup::text("Página " + std::to_string(page) +
                                        " de " + std::to_string(pages)));
  if (page < pages) {
    pager += element("a",
                     {{"rel", "next"},
                      {"href", list_url("/equipos", query)
                                   .query("pagina", std::to_string(page + 1))}},
                     Markup::trusted("Siguiente »"));
  }

  // The count is the filter's total, not the rows on this page. The CSV link keeps the filters but
  // has no pagina, so the file holds every match.
  Markup main =
      filter_form(request) +
      element("p", {{"class", "resumen"}},
              element("strong", {{"id", "total-equipos"}},
                      Markup::text(std::to_string(total))) +
                  Markup::trusted(" equipos · ") +
                  element("a",
                          {{"id", "exportar-csv"},
                           {"href", list_url("/equipos.csv", query)}},
                          Markup::trusted("Exportar CSV"))) +
      element(
          "div", {{"class", "tabla"}},
          data_table({"Nombre", "Dominio", "Marca y modelo", "Serie", "Sistema",
                      "Último informe (UTC)", "Días sin informar", "Windows 11",
                      "BitLocker", "Volumen más lleno (% libre)", "IP"},
                     table)) +
      element("nav", {{"class", "paginas"}}, pager);
  return html_page(request, kTitle, main);
}

}  // namespace quilmor::console
