// Equipos as CSV: every machine of the filtered list, in its order.
#include <memory>
#include <string>
#include <vector>

#include "console/csv.h"
#include "console/machine_filter.h"
#include "console/machine_labels.h"
#include "console/page_handlers.h"
#include "console/page_kit.h"

namespace quilmor::console {

Reply machines_csv(const PageRequest& request) {
  MachineQuery query = machine_query(request.params, request.silent_days);
  auto rows = request.db.all_rows(std::string("SELECT ") + kMachineColumns +
                                      " FROM v_equipos_resumen r" +
                                      query.where + query.order_by,
                                  query.params);
  if (!rows.ok()) return query_failed(request, "Equipos");

  Reply reply;
  reply.content_type = "text/csv; charset=utf-8";
  reply.headers.emplace_back("Content-Disposition",
                             "attachment; filename=\"equipos.csv\"");
  // The text is made here, in pieces, and the rows let go before the
  // first byte is sent: the reply holds the CSV (a few hundred bytes a
  // machine), not the rows it came from.
  auto pieces = std::make_shared<std::vector<std::string>>();
  // The byte order mark tells a spreadsheet the text is UTF-8.
  std::string chunk = "\xEF\xBB\xBF";
  chunk += csv_record({"Nombre", "Dominio", "Marca y modelo", "Serie", "UUID",
                       "Sistema", "Último informe (UTC)", "Días sin informar",
                       "Windows 11", "BitLocker", "Volumen más lleno (% libre)",
                       "IP", "Versión del agente"});
  for (const DbRow& row : *rows) {
    MachineRow m(row);
    chunk += csv_record({m.hostname(), m.domain(), m.maker_model(), m.serial(),
                         m.uuid(), m.system(), m.last_report(), m.silent_days(),
                         m.windows11(), m.bitlocker(), m.lowest_free(), m.ip(),
                         m.agent_version()});
    if (chunk.size() >= 64 * 1024) {
      pieces->push_back(std::move(chunk));
      chunk.clear();
    }
  }
  if (!chunk.empty()) pieces->push_back(std::move(chunk));
  reply.stream = [pieces](const std::function<bool(std::string_view)>& write) {
    for (const std::string& piece : *pieces) {
      if (!write(piece)) return;
    }
  };
  return reply;
}

}  // namespace quilmor::console
