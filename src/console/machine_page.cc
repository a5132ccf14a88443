// Equipo: one machine's identity, every section of its latest snapshot, its
// snapshots, and what changed between two of them.
#include <algorithm>
#include <string>
#include <vector>

#include "console/alert_actions.h"
#include "console/machine_labels.h"
#include "console/machine_sections.h"
#include "console/page_handlers.h"
#include "console/page_kit.h"
#include "console/snapshot_diff.h"

namespace quilmor::console {
namespace {

// Title passed to query_failed when any query on this page fails; the page itself is titled
// "Equipo " plus the machine's name.
constexpr std::string_view kTitle = "Equipo";
// Pending alerts shown on the page; the alert list has every one.
constexpr std::uint64_t kMachineAlerts = 100;

// Turns one stored field into the text a person reads, chosen by the column's kind; kText, and any
// kind that leaves the switch, ends at field_or_dash. Both the section tables and the comparison
// items use it, so a value reads the same in both places.
std::string shown_text(const DbField& field, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kYesNo:
      return yes_no(field);
    case ColumnKind::kBytes:
      return gigabytes(field);
    case ColumnKind::kText:
      break;
  }
  return field_or_dash(field);
}

// Wraps shown_text's result with Markup::text rather than Markup::trusted, because the value comes
// from the database and not from the console's own literals.
Markup shown_value(const DbField& field, ColumnKind kind) {
  return Markup::text(shown_text(field, kind));
}

// A section: a table of its rows, or "Sin datos" when it has none.
std::optional<Markup> shown_section(const PageRequest& request,
                                    const ShownSection& spec,
                                    std::uint64_t snapshot) {
  // Every ShownSection statement names the snapshot as :a. A failed query gives nullopt, which the
  // caller turns into a query_failed reply for the whole page.
  auto rows = request.db.all_rows(spec.sql, {{"a", db_unsigned(snapshot)}});
  if (!rows.ok()) return std::nullopt;
  Markup content;
  // A snapshot with no rows for this section shows a "Sin datos" paragraph instead of an empty
  // table.
  if (rows->empty()) {
    content = element("p", {{"class", "vacio"}}, Markup::trusted("Sin datos"));
  } else {
    std::vector<Literal> headings;
    for (const ShownColumn& column : spec.columns) {
      headings.push_back(column.heading);
    }
    std::vector<TableRow> table;
    for (const DbRow& row : *rows) {
      TableRow cells;
      // The loop stops at the shorter of the column list and the row. A statement that returns
      // more fields than there are headings drops the extra fields, and one that returns fewer
      // gives a short row under the full set of headings.
      for (std::size_t i = 0; i < spec.columns.size() && i < row.size(); ++i) {
        cells.push_back(shown_value(row[i], spec.columns[i].kind));
      }
      table.push_back(std::move(cells));
    }
    content = element("div", {{"class", "tabla"}}, data_table(headings, table));
  }
  // The title is one of the console's own literals, so it goes in as trusted markup.
  return element("section",
                 element("h2", Markup::trusted(spec.title)) + content);
}

// Builds the definition list at the head of the page from the summary row. Each value comes from
// MachineRow, so the labels read as they do on the Equipos list and in its CSV.
Markup identity(const DbRow& row) {
  MachineRow m(row);
  struct Line {
    Literal label;
    std::string value;
  };
  const Line lines[] = {{"Nombre", m.hostname()},
                        {"UUID", m.uuid()},
                        {"Dominio o grupo", m.domain()},
                        {"Marca y modelo", m.maker_model()},
                        {"Serie", m.serial()},
                        {"Sistema", m.system()},
                        {"Último informe (UTC)", m.last_report()},
                        {"Días sin informar", m.silent_days()},
                        {"IP del informe", m.ip()},
                        {"Versión del agente", m.agent_version()},
                        {"Windows 11", m.windows11()},
                        {"BitLocker", m.bitlocker()}};
  Markup list;
  for (const Line& line : lines) {
    // The labels are literals and go in as trusted markup; the values are machine data and go in
    // as text.
    list += element("dt", Markup::trusted(line.label)) +
            element("dd", Markup::text(line.value));
  }
  return element("dl", {{"class", "identidad"}}, list);
}

// The person-readable label for a diff line. kChanged, and any kind other than added or removed,
// reads "Cambiado".
std::string diff_kind(DiffLine::Kind kind) {
  switch (kind) {
    case DiffLine::Kind::kAdded:
      return "Añadido";
    case DiffLine::Kind::kRemoved:
      return "Quitado";
    case DiffLine::Kind::kChanged:
      break;
  }
  return "Cambiado";
}

// Reads one compared section for one snapshot as (key, value) items. Without fields, each row
// gives one item from its first two columns, for example ("C:", "NTFS, 476.94 GB"). With fields,
// every column of each row becomes its own item, named by its heading and formatted by its kind,
// so a one-row section is compared field by field.
Result<std::vector<DiffItem>> compared_items(DbConnection& db,
                                             const ComparedSection& spec,
                                             std::uint64_t snapshot) {
  auto rows = db.all_rows(spec.sql, {{"a", db_unsigned(snapshot)}});
  if (!rows.ok()) return rows.error();
  std::vector<DiffItem> items;
  for (const DbRow& row : *rows) {
    if (spec.fields.empty()) {
      // A statement without fields must return at least two columns: the key first and the value
      // second.
      items.push_back({field_or_dash(row.at(0)), field_or_dash(row.at(1))});
      continue;
    }
    for (std::size_t i = 0; i < spec.fields.size() && i < row.size(); ++i) {
      items.push_back({std::string(spec.fields[i].heading.view()),
                       shown_text(row[i], spec.fields[i].kind)});
    }
  }
  return items;
}

// Builds the comparison block. For each compared section it reads the items of both snapshots and
// hands them to diff_items. A section with no differences is left out, and a failed query in any
// section fails the whole block with nullopt.
std::optional<Markup> comparison(const PageRequest& request,
                                 std::uint64_t before, std::uint64_t after,
                                 const std::string& before_time,
                                 const std::string& after_time) {
  Markup sections;
  std::size_t changes = 0;
  for (const ComparedSection& spec : compared_sections()) {
    auto old_items = compared_items(request.db, spec, before);
    if (!old_items.ok()) return std::nullopt;
    auto new_items = compared_items(request.db, spec, after);
    if (!new_items.ok()) return std::nullopt;
    std::vector<DiffLine> lines = diff_items(*old_items, *new_items);
    if (lines.empty()) continue;
    // Counts the lines across all sections; a count of zero is the only thing that triggers the
    // "Sin cambios" message below.
    changes += lines.size();
    std::vector<TableRow> rows;
    for (const DiffLine& line : lines) {
      // The span's class follows the diff kind: anadido, quitado or cambiado. The other three
      // cells carry the item's key and its values before and after as text.
      rows.push_back(
          {element("span",
                   {{"class", line.kind == DiffLine::Kind::kAdded ? "anadido"
                              : line.kind == DiffLine::Kind::kRemoved
                                  ? "quitado"
                                  : "cambiado"}},
                   Markup::text(diff_kind(line.kind))),
           Markup::text(line.key), Markup::text(line.before),
           Markup::text(line.after)});
    }
    sections += element(
        "section",
        element("h3", Markup::trusted(spec.title)) +
            data_table({"Cambio", "Elemento", "Antes", "Después"}, rows));
  }
  // No section had a difference. `sections` is still empty here, so one paragraph stands in for
  // all of them.
  if (changes == 0) {
    sections =
        element("p", {{"class", "vacio"}},
                Markup::trusted("Sin cambios entre las dos auditorías."));
  }
  return element("section", {{"id", "comparacion"}},
                 element("h2", Markup::text("Cambios del " + before_time +
                                            " al " + after_time)) +
                     sections);
}

}  // namespace

// Reads the machine id, then loads the summary row and every snapshot of the machine, and chooses
// the pair to compare. It then appends, in order, the identity list, the snapshot form, the
// pending alerts, the comparison, and the latest snapshot's sections with the cleanup history. Any
// failed query returns query_failed instead of a partial page.
Reply machine_page(const PageRequest& request) {
  auto id = param_id(request.params, "id");
  if (!id) return not_found(request, "No existe ese equipo.");
  // The positions in this SELECT matter below: 1 is the name, 9 the report time and 17 the latest
  // snapshot id. The same row also feeds MachineRow through identity().
  auto summary = request.db.first_row(
      // A machine an administrator retired (db/retention.sql) says so by
      // its name until it reports again.
      "SELECT equipo_id,"
      " CONCAT(hostname, IF(retirado_en IS NULL, '', ' (Retirado)')),"
      " dominio_workgroup, marca, modelo,"
      " numero_serie, uuid, so_nombre, so_build, timestamp_utc,"
      " dias_sin_reporte, win11_estado, win11_bloqueo, bitlocker_activo,"
      " volumen_min_porcentaje_libre, ip_reporte, version_agente, auditoria_id"
      " FROM v_equipos_resumen WHERE equipo_id = :id",
      {{"id", db_unsigned(*id)}});
  if (!summary.ok()) return query_failed(request, kTitle);
  // The query worked but found no machine; the reply is the same as for a missing id.
  if (!*summary) return not_found(request, "No existe ese equipo.");
  const DbRow& machine = **summary;

  // Newest first, with ties on time broken by the higher id, so entries 0 and 1 are always the two
  // newest snapshots.
  auto snapshots = request.db.all_rows(
      "SELECT auditoria_id, timestamp_utc, ip_reporte, version_agente,"
      " uptime_segundos FROM v_auditorias WHERE equipo_id = :id"
      " ORDER BY timestamp_utc DESC, auditoria_id DESC",
      {{"id", db_unsigned(*id)}});
  if (!snapshots.ok()) return query_failed(request, kTitle);

  // Finds a snapshot's time in this machine's own list. It also works as a membership test: a
  // snapshot id that belongs to another machine gives nullopt.
  auto time_of = [&](std::uint64_t snapshot) -> std::optional<std::string> {
    for (const DbRow& row : *snapshots) {
      if (field_number(row.at(0)) == snapshot) return field_or_dash(row.at(1));
    }
    return std::nullopt;
  };

  // The two compared: the request's, or the two newest.
  std::optional<std::uint64_t> before = param_id(request.params, "a");
  std::optional<std::uint64_t> after = param_id(request.params, "b");
  // A request that names either snapshot counts as asked. Without one, and with fewer than two
  // snapshots, both stay empty and no comparison is shown.
  bool asked = before || after;
  if (!asked && snapshots->size() >= 2) {
    after = field_number((*snapshots)[0].at(0));
    before = field_number((*snapshots)[1].at(0));
  }
  // A request must name both snapshots, and both must be this machine's. For example, ?id=7&a=12
  // without b gives not_found. This check also makes the later *time_of dereferences hold.
  if (asked && (!before || !after || !time_of(*before) || !time_of(*after))) {
    return not_found(request, "Esas auditorías no son de este equipo.");
  }

  // Includes the " (Retirado)" suffix from the SQL, and is used in the page title.
  std::string hostname = field_or_dash(machine.at(1));
  Markup main = identity(machine);

  // The snapshot list, as the form that picks two to compare.
  std::vector<TableRow> list;
  // Each snapshot gets one radio in the "a" group and one in the "b" group. The pair being
  // compared comes pre-checked, so submitting without changes shows the same comparison again.
  for (const DbRow& row : *snapshots) {
    std::string snapshot = field_or_dash(row.at(0));
    auto radio = [&](Literal name, std::optional<std::uint64_t> chosen) {
      // The radio's value is the id as text, but checked compares it as a number against the
      // chosen id.
      bool checked = chosen && field_number(row.at(0)) == *chosen;
      if (checked) {
        return void_element("input", {{"type", "radio"},
                                      {"name", name},
                                      {"value", snapshot},
                                      {"checked", ""}});
      }
      return void_element(
          "input", {{"type", "radio"}, {"name", name}, {"value", snapshot}});
    };
    list.push_back({radio("a", before), radio("b", after),
                    field_text(row.at(1)), field_text(row.at(2)),
                    field_text(row.at(3)), field_text(row.at(4))});
  }
  // A GET form to /equipo. The hidden id keeps the submission on this machine, and the radios add
  // a and b.
  main += element(
      "section",
      element("h2", Markup::trusted("Auditorías")) +
          element("form",
                  {{"method", "get"},
                   {"action", LocalUrl("/equipo")},
                   {"id", "comparar"}},
                  void_element("input", {{"type", "hidden"},
                                         {"name", "id"},
                                         {"value", std::to_string(*id)}}) +
                      data_table({"Antes", "Después", "Fecha (UTC)", "IP",
                                  "Agente", "Segundos encendido"},
                                 list) +
                      element("button", {{"type", "submit"}},
                              Markup::trusted("Comparar"))));

  // The machine's pending alerts, handled here as on the alert list.
  {
    // Builds the same filter the alert list would build from these two query parameters, so the
    // machine's pending alerts are picked and handled as they are there.
    RequestParams pending{{"equipo_id", std::to_string(*id)},
                          {"estado", "PENDIENTE"}};
    const AlertFilter filter = alert_filter(pending);
    // nullopt here means the lookup failed, not that changes are refused, so the page fails.
    const std::optional<bool> may_change = may_change_alerts(request.db);
    if (!may_change) return query_failed(request, kTitle);
    // The form's return address is this machine's page, so acting on an alert comes back here.
    LocalUrl back("/equipo");
    back.query("id", std::to_string(*id));
    auto alerts = alerts_form(request, filter, kMachineAlerts, 0, *may_change,
                              back.str());
    if (!alerts) return query_failed(request, kTitle);
    // Links to the full alert list, filtered by this machine's id only, so it also shows alerts
    // that are no longer pending.
    LocalUrl all("/alertas");
    all.query("equipo_id", std::to_string(*id));
    main += element(
        "section", {{"id", "alertas-equipo"}},
        element("h2", Markup::trusted("Alertas pendientes")) + *alerts +
            element("p", element("a", {{"href", all}},
                                 Markup::trusted("Todas las alertas de este "
                                                 "equipo"))));
  }

  // Both ids are set either by a request that passed the check above or by the two newest
  // snapshots.
  if (before && after) {
    // Both time_of calls find their snapshot here: the ids were either checked above or taken from
    // the list itself.
    auto compared = comparison(request, *before, *after, *time_of(*before),
                               *time_of(*after));
    if (!compared) return query_failed(request, kTitle);
    main += *compared;
  }

  // Column 17 is the latest snapshot id. When it gives no number, the machine has no snapshot and
  // the else branch explains that instead of showing empty sections.
  if (auto latest = field_number(machine.at(17))) {
    main += element("h2", Markup::text("Última auditoría: " +
                                       field_or_dash(machine.at(9))));
    // Every shown section is read for the latest snapshot only, in the order shown_sections lists
    // them.
    for (const ShownSection& spec : shown_sections()) {
      auto shown = shown_section(request, spec, *latest);
      if (!shown) return query_failed(request, kTitle);
      main += *shown;
    }
    // Unlike the sections above, the cleanup history spans every snapshot of the machine, keeping
    // the 50 newest.
    auto cleanups = request.db.all_rows(
        "SELECT s.timestamp_utc, h.bytes_liberados, h.archivos_eliminados,"
        " h.duracion_ms, h.modo_ejecucion"
        " FROM v_seccion_historial_limpieza_ejecutada h"
        " JOIN v_auditorias s ON s.auditoria_id = h.auditoria_id"
        " WHERE h.equipo_id = :id"
        " ORDER BY s.timestamp_utc DESC, h.auditoria_id DESC LIMIT 50",
        {{"id", db_unsigned(*id)}});
    if (!cleanups.ok()) return query_failed(request, kTitle);
    std::vector<TableRow> rows;
    for (const DbRow& row : *cleanups) {
      // The freed bytes read as gigabytes, as the byte columns of the sections do.
      rows.push_back({field_text(row.at(0)), Markup::text(gigabytes(row.at(1))),
                      field_text(row.at(2)), field_text(row.at(3)),
                      field_text(row.at(4))});
    }
    main += section("Limpiezas", data_table({"Fecha (UTC)", "Liberado",
                                             "Archivos", "ms", "Modo"},
                                            rows));
  } else {
    main += element("p", {{"class", "vacio"}},
                    Markup::trusted("Este equipo aún no guardó ninguna "
                                    "auditoría."));
  }
  return html_page(request, "Equipo " + hostname, main);
}

}  // namespace quilmor::console
