// Equipos as CSV: every machine of the filtered list, in its order.
#include <memory>
#include <string>
#include <vector>

#include "console/machine_filter.h"
#include "console/machine_labels.h"
#include "console/page_handlers.h"
#include "console/page_kit.h"

namespace quilmor::console {

// Runs the same filter and order as the Equipos page but without LIMIT, so the file holds every
// matching machine. The export is recorded with its count before the file is sent, and a failure
// to record refuses the download.
Reply machines_csv(const PageRequest& request) {
  MachineQuery query = machine_query(request.params, request.silent_days);
  auto rows = request.db.all_rows(std::string("SELECT ") + kMachineColumns +
                                      " FROM v_equipos_resumen r" +
                                      query.where + query.order_by,
                                  query.params);
  if (!rows.ok()) return query_failed(request, "Equipos");
  const std::size_t count = rows->size();
  // For example, "equipos.csv: 1 equipo" or "equipos.csv: 3 equipos".
  if (!record_export(request, "equipos.csv: " + std::to_string(count) +
                                  (count == 1 ? " equipo" : " equipos"))) {
    return query_failed(request, "Equipos");
  }

  return csv_download(
      "equipos.csv",
      {"Nombre", "Dominio", "Marca y modelo", "Serie", "UUID", "Sistema",
       "Último informe (UTC)", "Días sin informar", "Windows 11", "BitLocker",
       "Volumen más lleno (% libre)", "IP", "Versión del agente"},
      std::move(*rows), [](const DbRow& row) {
        // The values follow the header order above. Unlike the page's table, the file includes the
        // UUID and the agent version.
        MachineRow m(row);
        return std::vector<std::string>{
            m.hostname(),     m.domain(),    m.maker_model(), m.serial(),
            m.uuid(),         m.system(),    m.last_report(), m.silent_days(),
            m.windows11(),    m.bitlocker(), m.lowest_free(), m.ip(),
            m.agent_version()};
      });
}

}  // namespace quilmor::console
