// Auditoría: what people did in the console (alert changes, key reveals,
// CSV exports, logins and failed logins), with filters by kind, account,
// machine and dates, in pages and as CSV. The operator and custody roles
// read it; the database refuses everyone else.
#include <memory>
#include <string>
#include <vector>

#include "console/page_handlers.h"
#include "console/page_kit.h"

namespace quilmor::console {
namespace {

constexpr std::string_view kTitle = "Auditoría";
constexpr std::uint64_t kPageSize = 100;

// The choices of the kind filter, each shown as its own value. audit_filter does not check tipo
// against this list.
constexpr Literal kKinds[] = {
    "ALERTA_RECONOCIDA", "ALERTA_RESUELTA",          "ALERTA_DESCARTADA",
    "CLAVE_REVELADA",    "CLAVE_REVELACION_FALLIDA", "EXPORTACION_CSV",
    "INICIO_SESION",     "INICIO_SESION_FALLIDO"};

// Both the page and the CSV select these columns and read them by position: 0 to 3 are date,
// account, address and kind; 4 and 5 are machine id and host name; 6 and 7 are alert id and alert
// type; 8 is the detail.
constexpr const char* kColumns =
    "SELECT fecha_utc, cuenta, direccion, tipo, equipo_id, hostname,"
    " alerta_id, tipo_alerta, detalle FROM v_auditoria_consola";

// A date of the form YYYY-MM-DD, or nothing.
bool is_date(std::string_view text) {
  // Only the shape is checked, so a month of 13 passes here and is left to the database. Text of
  // any other shape makes the filter ignore the field.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

struct AuditFilter {
  // Starts with an always-true condition so that each filter can append " AND ..." without
  // checking whether it is the first.
  std::string where = " WHERE 1 = 1";
  DbParams params;
  // url and csv receive the same query, so the page links and the CSV download repeat the filter
  // shown.
  LocalUrl url{"/auditoria"};
  LocalUrl csv{"/auditoria.csv"};
};

AuditFilter audit_filter(const RequestParams& p) {
  AuditFilter filter;
  auto keep = [&](Literal name, std::string_view value) {
    filter.url.query(name, value);
    filter.csv.query(name, value);
  };
  // An empty parameter adds no condition and stays out of both links.
  if (std::string_view kind = param(p, "tipo"); !kind.empty()) {
    filter.where += " AND tipo = :tipo";
    filter.params.push_back({"tipo", db_text(std::string(kind))});
    keep("tipo", kind);
  }
  if (std::string_view account = param(p, "cuenta"); !account.empty()) {
    filter.where += " AND cuenta = :cuenta";
    filter.params.push_back({"cuenta", db_text(std::string(account))});
    keep("cuenta", account);
  }
  if (std::string_view machine = param(p, "equipo"); !machine.empty()) {
    filter.where += " AND hostname LIKE :equipo";
    filter.params.push_back({"equipo", db_text(like_anywhere(machine))});
    keep("equipo", machine);
  }
  // A date in any other shape is dropped silently, both from the query and from the links.
  if (std::string_view from = param(p, "desde"); is_date(from)) {
    filter.where += " AND fecha_utc >= :desde";
    filter.params.push_back({"desde", db_text(std::string(from))});
    keep("desde", from);
  }
  if (std::string_view to = param(p, "hasta"); is_date(to)) {
    // Adding a day makes hasta inclusive: every entry up to the last second of that day counts.
    filter.where += " AND fecha_utc < :hasta + INTERVAL 1 DAY";
    filter.params.push_back({"hasta", db_text(std::string(to))});
    keep("hasta", to);
  }
  return filter;
}

// "17 (BITLOCKER_DESACTIVADO)", or the id alone, or empty.
std::string alert_text(const DbRow& row) {
  // Without an alert id the cell is empty, even when an alert type is present.
  if (!row.at(6)) return "";
  return *row.at(6) + (row.at(7) ? " (" + *row.at(7) + ")" : "");
}

}  // namespace

Reply audit_page(const PageRequest& request) {
  const RequestParams& p = request.params;
  const AuditFilter filter = audit_filter(p);
  auto count = request.db.first_row(
      "SELECT COUNT(*) FROM v_auditoria_consola" + filter.where, filter.params);
  if (!count.ok() || !*count) return query_failed(request, kTitle);
  std::uint64_t total = field_number((**count).at(0)).value_or(0);
  std::uint64_t page = param_id(p, "pagina").value_or(1);
  // Uses the same ceiling division and clamp to the last page as the alert list.
  std::uint64_t pages = total == 0 ? 1 : (total + kPageSize - 1) / kPageSize;
  if (page > pages) page = pages;
  // The count query used filter.params without the row offset; the page query adds the offset to a
  // copy.
  DbParams page_params = filter.params;
  page_params.push_back({"desde_fila", db_unsigned((page - 1) * kPageSize)});
  // id breaks ties between entries with the same time, so pages neither overlap nor skip rows when
  // many entries share a timestamp.
  auto rows = request.db.all_rows(
      std::string(kColumns) + filter.where +
          " ORDER BY fecha_utc DESC, id DESC LIMIT 100 OFFSET :desde_fila",
      page_params);
  if (!rows.ok()) return query_failed(request, kTitle);

  std::vector<TableRow> table;
  for (const DbRow& row : *rows) {
    Markup machine;
    // Only entries with a machine id get a link. Its text is the host name, or the id when the
    // name is null.
    if (row.at(4)) {
      machine =
          element("a", {{"href", LocalUrl("/equipo").query("id", *row.at(4))}},
                  Markup::text(row.at(5).value_or(*row.at(4))));
    }
    table.push_back({field_text(row.at(0)), field_text(row.at(1)),
                     field_text(row.at(2)), field_text(row.at(3)), machine,
                     Markup::text(alert_text(row)), field_text(row.at(8))});
  }

  std::vector<std::pair<std::string, std::string>> kinds;
  // Each choice's value and label are the same text.
  for (Literal kind : kKinds) kinds.emplace_back(kind.view(), kind.view());
  auto field = [&](Literal name, Literal label, Literal type) {
    return input_field(name, label, param(p, name.view()), type);
  };
  Markup form = element(
      "form",
      {{"class", "filtros"},
       {"method", "get"},
       {"action", LocalUrl("/auditoria")}},
      select_field("tipo", "Tipo ", "Todos", param(p, "tipo"), kinds) +
          field("cuenta", "Cuenta ", "search") +
          field("equipo", "Equipo ", "search") +
          field("desde", "Desde ", "date") + field("hasta", "Hasta ", "date") +
          element("button", {{"type", "submit"}}, Markup::trusted("Filtrar")));

  Markup main =
      form +
      element("p", {{"class", "resumen"}},
              element("strong", {{"id", "total-auditoria"}},
                      Markup::text(std::to_string(total))) +
                  Markup::trusted(" registros · ") +
                  element("a", {{"href", filter.csv}, {"id", "csv"}},
                          Markup::trusted("Descargar CSV"))) +
      element("p", {{"class", "nota"}},
              Markup::trusted("Nadie puede cambiar ni borrar estos registros. "
                              "Las horas son UTC.")) +
      element("div", {{"class", "tabla"}},
              data_table({"Fecha (UTC)", "Cuenta", "Dirección", "Tipo",
                          "Equipo", "Alerta", "Detalle"},
                         table)) +
      element("nav", {{"class", "paginas"}},
              page_links(filter.url, page, pages));
  return html_page(request, kTitle, main);
}

Reply audit_csv(const PageRequest& request) {
  const AuditFilter filter = audit_filter(request.params);
  // Has no LIMIT: the CSV holds every matching row, in the same order as the pages.
  auto rows = request.db.all_rows(std::string(kColumns) + filter.where +
                                      " ORDER BY fecha_utc DESC, id DESC",
                                  filter.params);
  if (!rows.ok()) return query_failed(request, kTitle);
  const std::size_t count = rows->size();
  // The export is itself recorded before any byte is sent; if recording fails, the download is
  // refused with the error page. A count of 1 says "registro", any other count "registros".
  if (!record_export(request, "auditoria.csv: " + std::to_string(count) +
                                  (count == 1 ? " registro" : " registros"))) {
    return query_failed(request, kTitle);
  }

  return csv_download("auditoria.csv",
                      {"Fecha (UTC)", "Cuenta", "Dirección", "Tipo", "Equipo",
                       "Alerta", "Detalle"},
                      std::move(*rows), [](const DbRow& row) {
                        return std::vector<std::string>{
                            row.at(0).value_or(""), row.at(1).value_or(""),
                            row.at(2).value_or(""), row.at(3).value_or(""),
                            row.at(5).value_or(""), alert_text(row),
                            row.at(8).value_or("")};
                      });
}

}  // namespace quilmor::console
