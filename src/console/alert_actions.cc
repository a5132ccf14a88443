/*
 * Builds the console's alert list and handles changes to it. alert_filter turns the request's
 * filter parameters into a WHERE fragment with bound values, a link and hidden fields. alerts_form
 * uses that filter to show one page of alerts; for an account that may change them, it wraps the
 * table in a form carrying the filter's hidden fields. change_alerts handles that form: it
 * rebuilds the same filter, collects ids, calls p_alertas_cambiar and redirects back with a
 * message. may_change_alerts decides whether the form is offered.
 */
#include "console/alert_actions.h"

#include <string>
#include <vector>

#include "console/page_kit.h"

namespace quilmor::console {
namespace {

constexpr std::string_view kActionTitle = "Alertas";

// One optional filter: the request parameter, and the SQL fragment added when that parameter is
// given. The fragment names a placeholder with the same name, so the value is bound and not
// written into the SQL text.
struct FilterSpec {
  Literal name;
  const char* condition;
};
constexpr FilterSpec kFilters[] = {
    {"tipo", " AND a.tipo_alerta = :tipo"},
    {"severidad", " AND a.severidad = :severidad"},
    {"estado", " AND a.estado = :estado"},
    {"equipo", " AND a.hostname LIKE :equipo"}};

// Hidden inputs carry filter values and other state through the change form, so the post handler
// receives them as request parameters.
Markup hidden(Literal name, std::string_view value) {
  return void_element("input",
                      {{"type", "hidden"}, {"name", name}, {"value", value}});
}

// "1 alerta resuelta." / "3 alertas resueltas."
std::string changed_text(std::uint64_t count, std::string_view action) {
  // Every count other than 1, 0 included, takes the plural: 0 with descartar gives "0 alertas
  // descartadas.".
  const bool one = count == 1;
  std::string text = std::to_string(count) + (one ? " alerta " : " alertas ");
  if (action == "asignar") {
    text += one ? "asignada a usted." : "asignadas a usted.";
  } else if (action == "resolver") {
    text += one ? "resuelta." : "resueltas.";
  } else {
    text += one ? "descartada." : "descartadas.";
  }
  return text;
}

Markup condition_text(const DbField& state, const DbField& holds) {
  // Only pending alerts show a condition. A null vigente, as when the left join finds no condition
  // row, shows a dash; "0" means the condition no longer holds, and any other value means it still
  // does.
  if (!state || *state != "PENDIENTE") return Markup();
  if (!holds) return Markup::trusted("—");
  if (*holds == "0") {
    return element("span", {{"class", "resuelta"}},
                   Markup::trusted("Ya no se da"));
  }
  return element("span", {{"class", "vigente"}},
                 Markup::trusted("Sigue presente"));
}

}  // namespace

AlertFilter alert_filter(const RequestParams& p) {
  // The fragment starts with an always-true test, so each condition can be appended with a leading
  // AND.
  AlertFilter filter{" WHERE 1 = 1", {}, LocalUrl("/alertas"), Markup()};
  for (const FilterSpec& spec : kFilters) {
    std::string_view value = param(p, spec.name.view());
    if (value.empty()) continue;
    filter.where += spec.condition;
    filter.params.push_back(
        {std::string(spec.name.view()),
         db_text(spec.name.view() == "equipo" ? like_anywhere(value)
                                              : std::string(value))});
    filter.url.query(spec.name, value);
    filter.fields += hidden(spec.name, value);
  }
  // equipo_id is added only when param_id yields a number.
  if (auto machine = param_id(p, "equipo_id")) {
    filter.where += " AND a.equipo_id = :equipo_id";
    filter.params.push_back({"equipo_id", db_unsigned(*machine)});
    filter.url.query("equipo_id", std::to_string(*machine));
    filter.fields += hidden("equipo_id", std::to_string(*machine));
  }
  return filter;
}

std::optional<bool> may_change_alerts(DbConnection& db) {
  // ROUTINES lists only the routines the account may execute.
  auto row = db.first_row(
      "SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA "
      "= DATABASE() AND ROUTINE_NAME = 'p_alertas_cambiar'",
      {});
  // A failed query or a missing row gives no answer, which callers can tell apart from a plain no.
  if (!row.ok() || !*row) return std::nullopt;
  return field_number((**row).at(0)).value_or(0) > 0;
}

std::optional<Markup> alerts_form(const PageRequest& request,
                                  const AlertFilter& filter,
                                  std::uint64_t limit, std::uint64_t offset,
                                  bool may_change, std::string_view back) {
  // The page bounds go into a copy, so filter.params stays usable for the pending count below,
  // whose query has no LIMIT.
  DbParams params = filter.params;
  params.push_back({"cuantas", db_unsigned(limit)});
  params.push_back({"desde", db_unsigned(offset)});
  // The cells below read these columns by position, 0 to 12, with c.vigente at 12, so changing the
  // select list means changing those indices. With repeticiones 2 the title gains " ×3". id breaks
  // ties between equal dates, so rows with the same date keep one order from page to page.
  auto rows = request.db.all_rows(
      "SELECT a.id, a.fecha_creacion, a.severidad, a.tipo_alerta,"
      // A series' first alert stands for the runs the retention job
      // counted in it as well: "×N", N the runs in all.
      " a.equipo_id, a.hostname,"
      " CONCAT(a.titulo, IF(a.repeticiones > 0,"
      " CONCAT(' \u00d7', a.repeticiones + 1), '')),"
      " a.descripcion, a.estado,"
      " a.fecha_atencion, a.atendida_por, a.asignada_a, c.vigente"
      " FROM v_alertas a"
      " LEFT JOIN v_alertas_condicion c ON c.alerta_id = a.id" +
          filter.where +
          " ORDER BY a.fecha_creacion DESC, a.id DESC"
          " LIMIT :cuantas OFFSET :desde",
      params);
  if (!rows.ok()) return std::nullopt;

  std::vector<TableRow> table;
  for (const DbRow& row : *rows) {
    TableRow cells;
    if (may_change) {
      // Only pending rows get a checkbox; the others get an empty cell, so each row keeps the
      // column count of the headers.
      if (row.at(8) && *row.at(8) == "PENDIENTE") {
        cells.push_back(
            void_element("input", {{"type", "checkbox"},
                                   {"name", "alerta"},
                                   {"value", field_or_dash(row.at(0))},
                                   {"aria-label", "Elegir"}}));
      } else {
        cells.push_back(Markup());
      }
    }
    // The cells follow the header order, not the select order: Asignada a (11) comes before
    // Atendida (9) and Por (10).
    cells.push_back(field_text(row.at(1)));
    cells.push_back(field_text(row.at(2)));
    cells.push_back(field_text(row.at(3)));
    cells.push_back(element(
        "a",
        {{"href", LocalUrl("/equipo").query("id", field_or_dash(row.at(4)))}},
        field_text(row.at(5))));
    cells.push_back(field_text(row.at(6)));
    cells.push_back(field_text(row.at(7)));
    cells.push_back(field_text(row.at(8)));
    cells.push_back(condition_text(row.at(8), row.at(12)));
    cells.push_back(field_text(row.at(11)));
    cells.push_back(field_text(row.at(9)));
    cells.push_back(field_text(row.at(10)));
    table.push_back(std::move(cells));
  }

  Markup note = element(
      "p", {{"class", "nota"}},
      Markup::trusted("«Condición» dice si lo que abrió una alerta pendiente "
                      "sigue en la última auditoría del equipo. Una alerta "
                      "resuelta cuya condición sigue presente vuelve a "
                      "abrirse en la próxima ejecución del agente en ese "
                      "equipo."));
  // Without change rights the table is shown with no form, no checkbox column and no pending
  // count.
  if (!may_change) {
    return note +
           element("div", {{"class", "tabla"}},
                   data_table({"Creada (UTC)", "Severidad", "Tipo", "Equipo",
                               "Título", "Descripción", "Estado", "Condición",
                               "Asignada a", "Atendida", "Por"},
                              table));
  }

  // Counts every pending alert the filter matches, not only this page; this is the same set
  // change_alerts takes when todas is checked.
  auto pending =
      request.db.first_row("SELECT COUNT(*) FROM v_alertas a" + filter.where +
                               " AND a.estado = 'PENDIENTE'",
                           filter.params);
  if (!pending.ok() || !*pending) return std::nullopt;
  const std::string pending_count =
      std::to_string(field_number((**pending).at(0)).value_or(0));

  Markup controls =
      element(
          "label",
          void_element("input", {{"type", "checkbox"},
                                 {"name", "todas"},
                                 {"value", "1"},
                                 {"id", "todas"}}) +
              Markup::text(" Todas las alertas pendientes de este filtro (" +
                           pending_count + ")")) +
      element("label", Markup::trusted("Comentario ") +
                           void_element("input", {{"type", "text"},
                                                  {"name", "comentario"},
                                                  {"maxlength", "2000"},
                                                  {"size", "40"}})) +
      element("button",
              {{"type", "submit"}, {"name", "accion"}, {"value", "asignar"}},
              Markup::trusted("Asignarme")) +
      element("button",
              {{"type", "submit"}, {"name", "accion"}, {"value", "resolver"}},
              Markup::trusted("Resolver")) +
      element("button",
              {{"type", "submit"}, {"name", "accion"}, {"value", "descartar"}},
              Markup::trusted("Descartar"));
  // The hidden fields go with each post: volver is where change_alerts redirects, and the filter
  // fields let it rebuild the filter for todas.
  return note +
         element("form",
                 {{"method", "post"},
                  {"action", LocalUrl("/alertas/cambiar")},
                  {"id", "cambiar-alertas"}},
                 hidden("csrf", request.csrf_token) + hidden("volver", back) +
                     filter.fields +
                     element("div", {{"class", "acciones"}}, controls) +
                     element("div", {{"class", "tabla"}},
                             data_table(
                                 {"Elegir", "Creada (UTC)", "Severidad", "Tipo",
                                  "Equipo", "Título", "Descripción", "Estado",
                                  "Condición", "Asignada a", "Atendida", "Por"},
                                 table)));
}

Reply change_alerts(const PageRequest& request) {
  const RequestParams& p = request.params;
  // An empty or missing volver falls back to the alert list.
  const std::string back(param(p, "volver").empty() ? "/alertas"
                                                    : param(p, "volver"));
  const std::string_view action = param(p, "accion");
  if (action != "asignar" && action != "resolver" && action != "descartar") {
    return see_other(back, "Elija Asignarme, Resolver o Descartar.");
  }
  const std::string_view comment = param(p, "comentario");
  // Resolving or discarding needs a comment with something other than spaces, tabs and line
  // breaks; assigning may go without one.
  if (action != "asignar" &&
      comment.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return see_other(back,
                     "Escriba un comentario para resolver o descartar "
                     "alertas. No se cambió nada.");
  }

  // The ids, as the JSON array the procedure takes: the chosen ones, or
  // every pending alert of the filter.
  std::string ids;
  // Joins ids with commas; with the brackets added below, 4 then 9 give "[4,9]".
  auto add = [&](std::string_view id) {
    ids += ids.empty() ? "" : ",";
    ids += id;
  };
  // A checked todas takes precedence over any chosen checkboxes. The ids are those pending when
  // the post is handled, which may differ from the count the page showed.
  if (param(p, "todas") == "1") {
    const AlertFilter filter = alert_filter(p);
    auto rows =
        request.db.all_rows("SELECT a.id FROM v_alertas a" + filter.where +
                                " AND a.estado = 'PENDIENTE'"
                                " ORDER BY a.id",
                            filter.params);
    if (!rows.ok()) return query_failed(request, kActionTitle);
    for (const DbRow& row : *rows) add(field_or_dash(row.at(0)));
  } else {
    // Each value of the repeated alerta parameter is parsed by param_id through a one-entry map.
    // Values it rejects are dropped, and accepted ones are printed back as plain numbers.
    auto [from, to] = p.equal_range("alerta");
    for (auto it = from; it != to; ++it) {
      RequestParams one{{"id", it->second}};
      if (auto id = param_id(one, "id")) add(std::to_string(*id));
    }
  }
  if (ids.empty()) {
    return see_other(back, "No eligió ninguna alerta pendiente.");
  }

  const std::string procedure_action = action == "asignar"    ? "ASIGNAR"
                                       : action == "resolver" ? "RESOLVER"
                                                              : "DESCARTAR";
  // The procedure writes its count into the session variable @quilmor_cambiadas. A second query on
  // the same connection reads it back.
  Status called = request.db.execute(
      "CALL p_alertas_cambiar(:alertas, :accion, :comentario, :direccion,"
      " @quilmor_cambiadas)",
      {{"alertas", db_text("[" + ids + "]")},
       {"accion", db_text(procedure_action)},
       {"comentario", db_text(std::string(comment))},
       {"direccion", db_text(std::string(request.address))}});
  if (!called.ok()) {
    if (request.db.last_failure_was_denied()) {
      return action_refused(request, kActionTitle);
    }
    return query_failed(request, kActionTitle);
  }
  auto changed = request.db.first_row("SELECT @quilmor_cambiadas", {});
  if (!changed.ok() || !*changed) return query_failed(request, kActionTitle);
  // A count that field_number cannot read shows as 0.
  return see_other(
      back, changed_text(field_number((**changed).at(0)).value_or(0), action));
}

}  // namespace quilmor::console
