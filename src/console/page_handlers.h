// The console's pages, one file each; pages.cc lists their paths.
#pragma once

#include "console/page.h"

namespace quilmor::console {

Reply panel_page(const PageRequest& request);     // /panel
Reply machines_page(const PageRequest& request);  // /equipos
Reply machines_csv(const PageRequest& request);   // /equipos.csv
Reply machine_page(const PageRequest& request);   // /equipo
Reply software_page(const PageRequest& request);  // /software
Reply alerts_page(const PageRequest& request);    // /alertas
Reply audit_page(const PageRequest& request);     // /auditoria
Reply audit_csv(const PageRequest& request);      // /auditoria.csv
Reply key_page(const PageRequest& request);       // /clave
Reply reveal_key(const PageRequest& request);     // POST /clave/revelar

}  // namespace quilmor::console
