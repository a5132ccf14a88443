// Handling alerts: the alert list's filter, the table of alerts inside the
// form that acknowledges, resolves or discards them, and the action that
// form posts to. The database decides who may change an alert: the form's
// buttons show only for an account that may execute the procedure, and the
// procedure refuses everyone else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/html.h"
#include "console/page.h"
#include "storage_db/db_value.h"

namespace quilmor::console {

// The filter of a request over v_alertas (alias "a"): tipo, severidad,
// estado, equipo (part of the name) and equipo_id (one machine).
struct AlertFilter {
  std::string where;  // " WHERE 1 = 1 AND ..."
  DbParams params;
  LocalUrl url;   // the alert list with the same filter
  Markup fields;  // the same filter as hidden inputs of a form
};
AlertFilter alert_filter(const RequestParams& params);

// Whether the session's account may change alerts; nullopt when the
// question itself failed.
std::optional<bool> may_change_alerts(DbConnection& db);

// The alerts of `filter`, newest first, `limit` from `offset`, as a table
// with a checkbox beside each pending alert when `may_change`, whether its
// condition still holds, and who has it. With `may_change` the table sits
// in the form of the action, with the comment, the three buttons and the
// choice "every pending alert of this filter" (`pending` of them); `back`
// is the page the action returns to. nullopt when a query failed.
std::optional<Markup> alerts_form(const PageRequest& request,
                                  const AlertFilter& filter,
                                  std::uint64_t limit, std::uint64_t offset,
                                  bool may_change, std::string_view back);

// POST /alertas/cambiar: accion (asignar, resolver, descartar), the
// chosen alerts (alerta, repeated) or todas=1 with the filter's fields,
// comentario, volver (the page to return to).
Reply change_alerts(const PageRequest& request);

}  // namespace quilmor::console
