/*
 * Turns a request's search, filter and sort parameters into the text of a WHERE and ORDER BY over
 * the machine summary, with each user-supplied value bound to a named placeholder rather than
 * written into the SQL. Each filter that applies adds one condition, one bound value (except
 * espacio, whose threshold is fixed in the text) and one kept pair for links. The conditions are
 * then joined with AND after a single WHERE. The sort column comes only from a fixed table, so the
 * ORDER BY text never holds request input.
 */
#include "console/machine_filter.h"

#include <string_view>

#include "console/page_kit.h"

namespace quilmor::console {
namespace {

// Exact, case-sensitive match against a short list, so an absent (empty) parameter fails unless
// the list holds an empty string.
bool one_of(std::string_view value,
            std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed) {
    if (value == a) return true;
  }
  return false;
}

}  // namespace

MachineQuery machine_query(const RequestParams& params, unsigned silent_days) {
  MachineQuery query;
  std::vector<std::string> conditions;
  // Records the parameter name and the raw value as sent, so links rebuild the same filter.
  auto keep = [&](Literal name, std::string_view value) {
    query.kept.emplace_back(name, std::string(value));
  };

  if (std::string_view q = param(params, "q"); !q.empty()) {
    // The summary's search text holds the name, serial, UUID and every
    // address and local user of the latest snapshot; a machine without a
    // snapshot is found by its own row.
    conditions.push_back(
        "(r.busqueda LIKE :q OR (r.busqueda IS NULL AND (r.hostname LIKE :q"
        " OR r.numero_serie LIKE :q OR r.uuid LIKE :q)))");
    // The bound value is the LIKE pattern built from q, while kept stores the raw text the user
    // typed.
    query.params.push_back({"q", db_text(like_anywhere(q))});
    keep("q", q);
  }
  if (std::string_view v = param(params, "dominio"); !v.empty()) {
    conditions.push_back("r.dominio_workgroup = :dominio");
    query.params.push_back({"dominio", db_text(std::string(v))});
    keep("dominio", v);
  }
  if (std::string_view v = param(params, "so"); !v.empty()) {
    conditions.push_back("r.so_nombre = :so");
    query.params.push_back({"so", db_text(std::string(v))});
    keep("so", v);
  }
  // Any value outside the three states is dropped, as if absent, rather than matched literally.
  if (std::string_view v = param(params, "win11");
      one_of(v, {"LISTO", "CORREGIBLE", "NO_COMPATIBLE"})) {
    conditions.push_back("r.win11_estado = :win11");
    query.params.push_back({"win11", db_text(std::string(v))});
    keep("win11", v);
  }
  if (std::string_view v = param(params, "bloqueo"); !v.empty()) {
    conditions.push_back("r.win11_bloqueo = :bloqueo");
    query.params.push_back({"bloqueo", db_text(std::string(v))});
    keep("bloqueo", v);
  }
  if (std::string_view v = param(params, "bitlocker"); one_of(v, {"0", "1"})) {
    conditions.push_back("r.bitlocker_activo = :bitlocker");
    // The one_of check has already ruled out anything but "0" and "1".
    query.params.push_back({"bitlocker", db_signed(v == "1" ? 1 : 0)});
    keep("bitlocker", v);
  }
  // Only exactly "1" turns this on; a machine with no snapshot counts as silent whatever
  // silent_days is.
  if (param(params, "silencio") == "1") {
    conditions.push_back(
        "(r.auditoria_id IS NULL OR r.dias_sin_reporte >= :dias)");
    query.params.push_back({"dias", db_unsigned(silent_days)});
    keep("silencio", "1");
  }
  if (std::string_view v = param(params, "reciente"); one_of(v, {"1", "7"})) {
    conditions.push_back(
        "r.timestamp_utc >= UTC_TIMESTAMP() - INTERVAL :reciente DAY");
    // Only 1 or 7 reach here, so the bound interval is one of two values.
    query.params.push_back({"reciente", db_unsigned(v == "1" ? 1 : 7)});
    keep("reciente", v);
  }
  if (param(params, "espacio") == "bajo") {
    // The 10 threshold is written into the SQL, so this filter binds nothing.
    conditions.push_back("r.volumen_min_porcentaje_libre < 10");
    keep("espacio", "bajo");
  }
  if (std::string_view v = param(params, "riesgo"); !v.empty()) {
    conditions.push_back(
        "EXISTS (SELECT 1 FROM v_software_actual s"
        " WHERE s.equipo_id = r.equipo_id AND s.es_sospechoso = 1"
        " AND s.categoria_riesgo = :riesgo)");
    query.params.push_back({"riesgo", db_text(std::string(v))});
    keep("riesgo", v);
  }

  // With dominio and so set, where becomes " WHERE r.dominio_workgroup = :dominio AND r.so_nombre
  // = :so"; with no filter it stays empty.
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    query.where += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  }

  struct Order {
    std::string_view name;
    const char* column;
  };
  constexpr Order kOrders[] = {{"nombre", "r.hostname"},
                               {"dominio", "r.dominio_workgroup"},
                               {"so", "r.so_nombre"},
                               {"ultimo", "r.timestamp_utc"},
                               {"win11", "r.win11_estado"}};
  std::string_view order = param(params, "orden");
  const char* column = "r.hostname";
  // An unknown or absent orden leaves r.hostname and keeps nothing; the names are distinct, so at
  // most one matches.
  for (const Order& o : kOrders) {
    if (order == o.name) {
      column = o.column;
      keep("orden", order);
    }
  }
  bool descending = param(params, "dir") == "desc";
  if (descending) keep("dir", "desc");
  // r.equipo_id breaks ties in the same direction so equal rows keep a fixed order across pages,
  // e.g. orden=ultimo, dir=desc gives " ORDER BY r.timestamp_utc DESC, r.equipo_id DESC".
  query.order_by = std::string(" ORDER BY ") + column +
                   (descending ? " DESC" : "") + ", r.equipo_id" +
                   (descending ? " DESC" : "");
  return query;
}

}  // namespace quilmor::console
