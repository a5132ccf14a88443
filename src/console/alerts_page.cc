// Alertas: the alerts with filters by type, severity, state and machine,
// and for an account that may, the form that handles them.
#include <string>
#include <vector>

#include "console/alert_actions.h"
#include "console/notifier_status.h"
#include "console/page_handlers.h"
#include "console/page_kit.h"

namespace quilmor::console {
namespace {

constexpr std::string_view kTitle = "Alertas";
constexpr std::uint64_t kPageSize = 100;

}  // namespace

Reply alerts_page(const PageRequest& request) {
  const RequestParams& p = request.params;
  // The same filter feeds the count, the page of alerts and the page links, so all three see the
  // same rows.
  const AlertFilter filter = alert_filter(p);
  const LocalUrl& more = filter.url;

  auto count = request.db.first_row(
      "SELECT COUNT(*) FROM v_alertas a" + filter.where, filter.params);
  if (!count.ok() || !*count) return query_failed(request, kTitle);
  std::uint64_t total = field_number((**count).at(0)).value_or(0);
  std::uint64_t page = param_id(p, "pagina").value_or(1);
  // Ceiling division: 250 alerts make 3 pages, and no alerts still make one page.
  std::uint64_t pages = total == 0 ? 1 : (total + kPageSize - 1) / kPageSize;
  // A page past the end shows the last page instead of an empty table.
  if (page > pages) page = pages;
  // This is asked before rendering because it decides whether the table becomes the action form. A
  // failed question ends in the error page.
  const std::optional<bool> may_change = may_change_alerts(request.db);
  if (!may_change) return query_failed(request, kTitle);
  // After the action, the user comes back here with the same filter and page.
  LocalUrl back = more;
  back.query("pagina", std::to_string(page));
  const std::optional<Markup> alerts =
      alerts_form(request, filter, kPageSize, (page - 1) * kPageSize,
                  *may_change, back.str());
  if (!alerts) return query_failed(request, kTitle);

  // A GET form to /alertas: its fields become the query parameters alert_filter reads. Since
  // pagina is not among them, filtering starts again at page 1.
  Markup form = element(
      "form",
      {{"class", "filtros"},
       {"method", "get"},
       {"action", LocalUrl("/alertas")}},
      input_field("tipo", "Tipo ", param(p, "tipo")) +
          select_field("severidad", "Severidad ", "Todas",
                       param(p, "severidad"), {"CRITICA", "ALTA", "MEDIA"}) +
          select_field("estado", "Estado ", "Todas", param(p, "estado"),
                       {"PENDIENTE", "RESUELTA", "DESCARTADA"}) +
          input_field("equipo", "Equipo ", param(p, "equipo")) +
          element("button", {{"type", "submit"}}, Markup::trusted("Filtrar")));

  Markup main =
      form +
      element("p", {{"class", "resumen"}},
              element("strong", {{"id", "total-alertas"}},
                      Markup::text(std::to_string(total))) +
                  Markup::trusted(" alertas")) +
      *alerts +
      element("nav", {{"class", "paginas"}}, page_links(more, page, pages)) +
      notifier_status(request.db);
  return html_page(request, kTitle, main);
}

}  // namespace quilmor::console
