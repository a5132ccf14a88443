// Alertas: the alerts with filters by type, severity, state and machine.
#include <string>
#include <vector>

#include "console/page_handlers.h"
#include "console/page_kit.h"

namespace quilmor::console {
namespace {

constexpr std::string_view kTitle = "Alertas";
constexpr std::uint64_t kPageSize = 100;

Markup text_field(Literal name, Literal label, std::string_view value) {
  return element("label", Markup::trusted(label) +
                              void_element("input", {{"type", "search"},
                                                     {"name", name},
                                                     {"value", value}}));
}

}  // namespace

Reply alerts_page(const PageRequest& request) {
  const RequestParams& p = request.params;
  std::string where = " WHERE 1 = 1";
  DbParams params;
  LocalUrl more("/alertas");
  struct Filter {
    Literal name;
    const char* condition;
  };
  constexpr Filter kFilters[] = {{"tipo", " AND tipo_alerta = :tipo"},
                                 {"severidad", " AND severidad = :severidad"},
                                 {"estado", " AND estado = :estado"},
                                 {"equipo", " AND hostname LIKE :equipo"}};
  for (const Filter& filter : kFilters) {
    std::string_view value = param(p, filter.name.view());
    if (value.empty()) continue;
    where += filter.condition;
    params.push_back(
        {std::string(filter.name.view()),
         db_text(filter.name.view() == "equipo" ? like_anywhere(value)
                                                : std::string(value))});
    more.query(filter.name, value);
  }

  auto count =
      request.db.first_row("SELECT COUNT(*) FROM v_alertas" + where, params);
  if (!count.ok() || !*count) return query_failed(request, kTitle);
  std::uint64_t total = field_number((**count).at(0)).value_or(0);
  std::uint64_t page = param_id(p, "pagina").value_or(1);
  std::uint64_t pages = total == 0 ? 1 : (total + kPageSize - 1) / kPageSize;
  if (page > pages) page = pages;
  DbParams page_params = params;
  page_params.push_back({"desde", db_unsigned((page - 1) * kPageSize)});
  auto rows = request.db.all_rows(
      "SELECT id, fecha_creacion, severidad, tipo_alerta, equipo_id, hostname,"
      " titulo, descripcion, estado, fecha_atencion, atendida_por"
      " FROM v_alertas" +
          where +
          " ORDER BY fecha_creacion DESC, id DESC LIMIT 100 OFFSET :desde",
      page_params);
  if (!rows.ok()) return query_failed(request, kTitle);

  std::vector<TableRow> table;
  for (const DbRow& row : *rows) {
    table.push_back(
        {field_text(row.at(1)), field_text(row.at(2)), field_text(row.at(3)),
         element("a",
                 {{"href",
                   LocalUrl("/equipo").query("id", field_or_dash(row.at(4)))}},
                 field_text(row.at(5))),
         field_text(row.at(6)), field_text(row.at(7)), field_text(row.at(8)),
         field_text(row.at(9)), field_text(row.at(10))});
  }

  auto choice = [&](Literal name, Literal label,
                    std::initializer_list<Literal> values) {
    Markup options =
        element("option", {{"value", ""}}, Markup::trusted("Todas"));
    for (Literal value : values) {
      if (param(p, name.view()) == value.view()) {
        options +=
            element("option", {{"value", value.view()}, {"selected", ""}},
                    Markup::trusted(value));
      } else {
        options += element("option", {{"value", value.view()}},
                           Markup::trusted(value));
      }
    }
    return element("label", Markup::trusted(label) +
                                element("select", {{"name", name}}, options));
  };

  Markup form = element(
      "form",
      {{"class", "filtros"},
       {"method", "get"},
       {"action", LocalUrl("/alertas")}},
      text_field("tipo", "Tipo ", param(p, "tipo")) +
          choice("severidad", "Severidad ", {"CRITICA", "ALTA", "MEDIA"}) +
          choice("estado", "Estado ", {"PENDIENTE", "RESUELTA", "DESCARTADA"}) +
          text_field("equipo", "Equipo ", param(p, "equipo")) +
          element("button", {{"type", "submit"}}, Markup::trusted("Filtrar")));

  Markup pager;
  if (page > 1) {
    LocalUrl previous = more;
    pager +=
        element("a",
                {{"rel", "prev"},
                 {"href", previous.query("pagina", std::to_string(page - 1))}},
                Markup::trusted("« Anterior"));
  }
  pager += element("span", Markup::text("Página " + std::to_string(page) +
                                        " de " + std::to_string(pages)));
  if (page < pages) {
    LocalUrl next = more;
    pager += element("a",
                     {{"rel", "next"},
                      {"href", next.query("pagina", std::to_string(page + 1))}},
                     Markup::trusted("Siguiente »"));
  }

  Markup main =
      form +
      element("p", {{"class", "resumen"}},
              element("strong", {{"id", "total-alertas"}},
                      Markup::text(std::to_string(total))) +
                  Markup::trusted(" alertas")) +
      element("div", {{"class", "tabla"}},
              data_table({"Creada (UTC)", "Severidad", "Tipo", "Equipo",
                          "Título", "Descripción", "Estado", "Atendida", "Por"},
                         table)) +
      element("nav", {{"class", "paginas"}}, pager);
  return html_page(request, kTitle, main);
}

}  // namespace quilmor::console
