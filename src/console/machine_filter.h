// The machine list's search, filters and order, as a WHERE and ORDER BY of
// the console's own text over v_equipos_resumen (aliased r) with every value
// of the request bound to a placeholder. The Equipos page, its CSV and the
// panel's links share these parameter names:
//   q          part of a name, serial, UUID, IP or local user name
//   dominio    domain or workgroup, exactly
//   so         operating system name, exactly
//   win11      LISTO | CORREGIBLE | NO_COMPATIBLE
//   bloqueo    the Windows 11 blocker, exactly
//   bitlocker  1 (protecting the system volume) | 0 (not)
//   silencio   1: no snapshot, or the latest silent_days or more ago
//   reciente   1 or 7: the latest snapshot within that many days
//   espacio    bajo: a volume under 10 % free
//   riesgo     a risk class some program of the latest snapshot has
//   orden      nombre | dominio | so | ultimo | win11 (then "desc" in dir)
// Values outside a list are ignored, as if absent.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "console/page.h"
#include "storage_db/db_value.h"

namespace quilmor::console {

struct MachineQuery {
  std::string where;     // " WHERE ..." or empty
  std::string order_by;  // " ORDER BY ..."
  DbParams params;
  // The filters in force, to carry into links (pages, CSV, sort).
  std::vector<std::pair<Literal, std::string>> kept;
};

MachineQuery machine_query(const RequestParams& params, unsigned silent_days);

// The columns every list of machines reads, in this order.
inline constexpr const char* kMachineColumns =
    "r.equipo_id, r.hostname, r.dominio_workgroup, r.marca, r.modelo, "
    "r.numero_serie, r.uuid, r.so_nombre, r.so_build, r.timestamp_utc, "
    "r.dias_sin_reporte, r.win11_estado, r.win11_bloqueo, r.bitlocker_activo, "
    "r.volumen_min_porcentaje_libre, r.ip_reporte, r.version_agente";

}  // namespace quilmor::console
