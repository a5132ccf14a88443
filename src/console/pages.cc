/*
 * Maps each console path to its handler. console_pages() lists the pages and the two CSV exports,
 * and console_actions() lists the two form actions. Each path appears only once across both lists.
 */
#include "console/alert_actions.h"
#include "console/page.h"
#include "console/page_handlers.h"

namespace quilmor::console {

std::vector<PageRoute> console_pages() {
  return {{"/panel", panel_page},
          {"/equipos", machines_page},
          {"/equipos.csv", machines_csv},
          {"/equipo", machine_page},
          {"/software", software_page},
          {"/alertas", alerts_page},
          {"/auditoria", audit_page},
          {"/auditoria.csv", audit_csv},
          {"/clave", key_page}};
}

std::vector<ActionRoute> console_actions() {
  return {{"/alertas/cambiar", change_alerts}, {"/clave/revelar", reveal_key}};
}

}  // namespace quilmor::console
