/*
 * Builds the alerts page's "Avisos" section from two database views. The first gives one table row
 * per notifier channel. The second, when it has rows, adds a table of the newest given-up batches,
 * at most kGivenUpBatchesShown of them. A failed or empty first query drops the whole section,
 * while a failed second query drops only the second table.
 */
#include "console/notifier_status.h"

#include <string>
#include <vector>

#include "console/notifier.h"
#include "console/page_kit.h"

namespace quilmor::console {
namespace {

constexpr std::string_view kChannels =
    "SELECT canal, ultimo_envio_utc, fallos_seguidos, ultimo_fallo_utc,"
    " ultimo_fallo, lote, intentos FROM v_avisos_estado ORDER BY canal";

constexpr std::string_view kGivenUp =
    "SELECT canal, lote, alertas, primera_alerta_id, fallido_utc, fallo"
    " FROM v_avisos_fallidos ORDER BY fallido_utc DESC, lote LIMIT :limite";

// "3f9c... (intento 2 de 3)", or "—" without a batch in progress.
Markup retrying(const DbRow& row) {
  // Columns 5 (lote) and 6 (intentos) are read by their place in kChannels, so reordering that
  // SELECT changes what is shown. With kNoticeBatchTries at 3, a row with lote "3f9c" and intentos
  // 2 reads "3f9c (2 de 3 intentos entregados)".
  if (!row.at(5)) return Markup::text("—");
  return Markup::text(*row.at(5) + " (" + field_or_dash(row.at(6)) + " de " +
                      std::to_string(kNoticeBatchTries) +
                      " intentos entregados)");
}

}  // namespace

Markup notifier_status(DbConnection& db) {
  auto channels = db.all_rows(kChannels, {});
  if (!channels || channels->empty()) return Markup();
  std::vector<TableRow> state;
  // Every cell is escaped text, and a NULL column shows as "—".
  for (const DbRow& row : *channels) {
    state.push_back({field_text(row.at(0)), field_text(row.at(1)),
                     field_text(row.at(2)), field_text(row.at(3)),
                     field_text(row.at(4)), retrying(row)});
  }
  Markup content = data_table(
      {"Canal", "Último envío (UTC)", "Fallos seguidos", "Último fallo (UTC)",
       "Motivo del último fallo", "Lote en reintento"},
      state);
  auto given_up =
      db.all_rows(kGivenUp, {{"limite", db_unsigned(kGivenUpBatchesShown)}});
  if (given_up && !given_up->empty()) {
    std::vector<TableRow> batches;
    for (const DbRow& row : *given_up) {
      batches.push_back({field_text(row.at(0)), field_text(row.at(1)),
                         field_text(row.at(2)), field_text(row.at(3)),
                         field_text(row.at(4)), field_text(row.at(5))});
    }
    content += element("h3", Markup::trusted("Lotes no enviados")) +
               element("p", {{"class", "aviso"}},
                       Markup::trusted(
                           "Estas alertas no llegaron a nadie por ese canal: "
                           "se dieron por fallidas tras tres intentos sin "
                           "aceptación y no se envían más.")) +
               data_table({"Canal", "Lote", "Alertas", "Desde la alerta",
                           "Dado por fallido (UTC)", "Motivo"},
                          batches);
  }
  return element("div", {{"id", "avisos"}}, section("Avisos", content));
}

}  // namespace quilmor::console
