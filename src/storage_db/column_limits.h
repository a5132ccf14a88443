// What the text columns of db/schema.sql hold, and report texts fitted to
// them, so that no text of a report makes the server refuse the report.
//
// Free texts go to MEDIUMTEXT columns. A few columns stay bounded VARCHARs
// because a key or an index of the console is built on them; their texts
// are cut by characters, with kCutMark at the end (db/README.md, "Texts
// longer than their column"). The snapshot's payload always keeps the
// whole text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/text_cut.h"
#include "storage_db/db_value.h"

namespace quilmor {

// MEDIUMTEXT: 16 MiB less one byte. Only a server whose max_allowed_packet
// was raised above 16 MiB takes a report that holds a longer text.
inline constexpr TextLimit kFreeTextColumn{.characters = TextLimit{}.characters,
                                           .bytes = 16 * 1024 * 1024 - 1};

// VARCHAR(n) of utf8mb4 counts characters.
constexpr TextLimit varchar_column(std::size_t characters) {
  return TextLimit{.characters = characters, .bytes = TextLimit{}.bytes};
}

// equipos.uuid: the unique key of the machine (768 characters are the
// 3,072 bytes an InnoDB key may take). The look-up binds the same cut
// text as the insert, so a machine with a longer UUID is still one row.
inline constexpr TextLimit kUuidColumn = varchar_column(768);
// auditorias_snapshot.version_agente, copied into the console's summary.
inline constexpr TextLimit kAgentVersionColumn = varchar_column(64);
// historial_limpieza_ejecutada.modo_ejecucion.
inline constexpr TextLimit kRunModeColumn = varchar_column(32);
// software_instalado.categoria_riesgo, which the console's summary indexes
// and its risk filter compares, and software_instalado.origen_registro.
inline constexpr TextLimit kRiskCategoryColumn = varchar_column(64);
inline constexpr TextLimit kRegistryOriginColumn = varchar_column(64);

// The text as a column of `limit` holds it: cut_text() of it.
inline std::string column_text(std::string_view text,
                               TextLimit limit = kFreeTextColumn) {
  return cut_text(text, limit);
}

// Bound values of report texts, fitted to their column.
inline DbValue db_column_text(std::string_view text,
                              TextLimit limit = kFreeTextColumn) {
  return db_text(column_text(text, limit));
}
inline DbValue db_column_text_or_null(const std::optional<std::string>& text,
                                      TextLimit limit = kFreeTextColumn) {
  return text ? db_column_text(*text, limit) : db_null();
}

}  // namespace quilmor
