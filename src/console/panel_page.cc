// Panel: the fleet's figures, each linked to the list behind it.
#include <string>
#include <vector>

#include "console/charts.h"
#include "console/page_handlers.h"
#include "console/page_kit.h"

namespace quilmor::console {
namespace {

// One row of seven counts over the rows of v_equipos_resumen, read below by column number. Column
// 0 counts all rows. Columns 1 and 2 count those whose timestamp_utc is within the last day or the
// last 7 days. Column 3 counts those never audited or silent for :dias days or more. Columns 4 and
// 5 count BitLocker on and off, and column 6 counts a volume under 10 % free. COALESCE turns the
// NULL that SUM gives on an empty view into 0.
constexpr const char* kFleetFigures =
    "SELECT COUNT(*),"
    " COALESCE(SUM(timestamp_utc >= UTC_TIMESTAMP() - INTERVAL 1 DAY), 0),"
    " COALESCE(SUM(timestamp_utc >= UTC_TIMESTAMP() - INTERVAL 7 DAY), 0),"
    " COALESCE(SUM(auditoria_id IS NULL OR dias_sin_reporte >= :dias), 0),"
    " COALESCE(SUM(bitlocker_activo = 1), 0),"
    " COALESCE(SUM(bitlocker_activo = 0), 0),"
    " COALESCE(SUM(volumen_min_porcentaje_libre < 10), 0)"
    " FROM v_equipos_resumen";

// Counts of audited machines per Windows 11 state and blocker, ordered by state and then by count,
// largest first. A NULL blocker comes back as the empty text, so field_or_dash yields "" and the
// blockers table skips the row.
constexpr const char* kWindows11 =
    "SELECT win11_estado, COALESCE(win11_bloqueo, ''), COUNT(*)"
    " FROM v_equipos_resumen WHERE auditoria_id IS NOT NULL"
    " GROUP BY win11_estado, win11_bloqueo ORDER BY win11_estado, 3 DESC";

// Pending alerts per severity, the largest count first, with ties ordered by severity name.
constexpr const char* kPendingAlerts =
    "SELECT severidad, COUNT(*) FROM v_alertas WHERE estado = 'PENDIENTE'"
    " GROUP BY severidad ORDER BY 2 DESC, severidad";

// Installations flagged as suspicious, counted per risk class, the largest count first.
constexpr const char* kRiskyInstalls =
    "SELECT categoria_riesgo, COUNT(*) FROM v_software_actual"
    " WHERE es_sospechoso = 1 GROUP BY categoria_riesgo ORDER BY 2 DESC,"
    " categoria_riesgo";

// A NULL or non-numeric field reads as 0, so a bad value shows as 0 instead of failing the page.
std::uint64_t number_at(const DbRow& row, std::size_t column) {
  return field_number(row.at(column)).value_or(0);
}

// A figure of the fleet as a big number linked to its list.
Markup tile(std::string_view label, std::uint64_t value, const LocalUrl& link) {
  return element("a", {{"class", "cifra-panel"}, {"href", link}},
                 element("strong", Markup::text(std::to_string(value))) +
                     element("span", Markup::text(label)));
}

// Every state other than LISTO and CORREGIBLE maps to "No compatibles", including the "—" that
// field_or_dash gives for NULL. Several states can therefore share one chart label.
std::string windows11_label(std::string_view state) {
  if (state == "LISTO") return "Listos";
  if (state == "CORREGIBLE") return "Corregibles";
  return "No compatibles";
}

}  // namespace

// Runs the four queries in order on the session's connection. The first one that fails answers
// with query_failed, so the page is built only when all four succeeded.
Reply panel_page(const PageRequest& request) {
  constexpr std::string_view kTitle = "Panel";
  auto fleet = request.db.first_row(
      kFleetFigures, {{"dias", db_unsigned(request.silent_days)}});
  // A query that succeeds but returns no row also fails the page, because the tiles below read its
  // columns.
  if (!fleet.ok() || !*fleet) return query_failed(request, kTitle);
  auto windows11 = request.db.all_rows(kWindows11, {});
  if (!windows11.ok()) return query_failed(request, kTitle);
  auto alerts = request.db.all_rows(kPendingAlerts, {});
  if (!alerts.ok()) return query_failed(request, kTitle);
  auto risky = request.db.all_rows(kRiskyInstalls, {});
  if (!risky.ok()) return query_failed(request, kTitle);

  // f refers into fleet, which lives until the function returns.
  const DbRow& f = **fleet;
  std::string silent_label = "Sin informar hace " +
                             std::to_string(request.silent_days) +
                             " días o más";
  // The tiles use columns 0, 1, 2, 3 and 6. Each one links to the machine list with the filter
  // that selects the machines it counts.
  Markup tiles =
      tile("Equipos conocidos", number_at(f, 0), LocalUrl("/equipos")) +
      tile("Informaron en 24 horas", number_at(f, 1),
           LocalUrl("/equipos").query("reciente", "1")) +
      tile("Informaron en 7 días", number_at(f, 2),
           LocalUrl("/equipos").query("reciente", "7")) +
      tile(silent_label, number_at(f, 3),
           LocalUrl("/equipos").query("silencio", "1")) +
      tile("Con un volumen por debajo del 10 % libre", number_at(f, 6),
           LocalUrl("/equipos").query("espacio", "bajo"));

  // Columns 4 and 5 feed the chart. A machine with NULL bitlocker_activo is counted in neither.
  std::vector<ChartItem> bitlocker = {
      {"Protegido", number_at(f, 4),
       LocalUrl("/equipos").query("bitlocker", "1")},
      {"Sin proteger", number_at(f, 5),
       LocalUrl("/equipos").query("bitlocker", "0")}};

  std::vector<ChartItem> states;
  std::vector<TableRow> blockers;
  // A state comes back once per blocker, so rows are merged by label. For example, LISTO rows with
  // counts 4 and 6 become one item of 10. Two states that both map to "No compatibles" also merge,
  // and the merged item links only to the first state seen.
  for (const DbRow& row : *windows11) {
    std::string state = field_or_dash(row.at(0));
    std::string blocker = field_or_dash(row.at(1));
    std::uint64_t count = number_at(row, 2);
    // Labels in states are unique, so at most one item matches and the loop needs no break.
    bool found = false;
    for (ChartItem& item : states) {
      if (item.label == windows11_label(state)) {
        item.value += count;
        found = true;
      }
    }
    if (!found) {
      states.push_back({windows11_label(state), count,
                        LocalUrl("/equipos").query("win11", state)});
    }
    // Only rows with a blocker go into the table. Each one shows its state's label, the blocker
    // linked to the machines it blocks, and its count.
    if (!blocker.empty()) {
      blockers.push_back(
          {Markup::text(windows11_label(state)),
           element("a",
                   {{"href", LocalUrl("/equipos").query("bloqueo", blocker)}},
                   Markup::text(blocker)),
           Markup::text(std::to_string(count))});
    }
  }

  // Each severity links to the alert list filtered by PENDIENTE and that severity. A NULL severity
  // appears as "—", both as the label and as the filter value.
  std::vector<ChartItem> pending;
  for (const DbRow& row : *alerts) {
    std::string severity = field_or_dash(row.at(0));
    pending.push_back({severity, number_at(row, 1),
                       LocalUrl("/alertas")
                           .query("estado", "PENDIENTE")
                           .query("severidad", severity)});
  }
  // Each risk class links to the software page filtered by that class.
  std::vector<ChartItem> classes;
  for (const DbRow& row : *risky) {
    std::string risk = field_or_dash(row.at(0));
    classes.push_back(
        {risk, number_at(row, 1), LocalUrl("/software").query("riesgo", risk)});
  }

  // The tiles come first, then the four charts, then the table of Windows 11 blockers.
  Markup main =
      element("div", {{"class", "cifras"}}, tiles) +
      element("div", {{"class", "graficos"}},
              ring_chart("BitLocker en el volumen del sistema", bitlocker) +
                  ring_chart("Windows 11", states) +
                  bar_chart("Alertas pendientes por severidad", pending) +
                  bar_chart("Instalaciones de software de riesgo por clase",
                            classes)) +
      section("Windows 11: qué lo impide",
              data_table({"Estado", "Motivo", "Equipos"}, blockers));
  return html_page(request, kTitle, main);
}

}  // namespace quilmor::console
