// The sections of one snapshot as the Equipo page shows them, and the
// sections its comparison of two snapshots looks at. Each is one statement
// of the console's own text over a v_seccion_* view, with the snapshot's id
// bound to :a.
#pragma once

#include <initializer_list>
#include <vector>

#include "console/html.h"

namespace quilmor::console {

// How a column reads: as it is, 0/1 as No/Sí, bytes as gigabytes.
enum class ColumnKind { kText, kYesNo, kBytes };

struct ShownColumn {
  Literal heading;
  ColumnKind kind = ColumnKind::kText;
};

struct ShownSection {
  Literal title;
  const char* sql;  // its columns in the order of `columns`
  std::vector<ShownColumn> columns;
};

const std::vector<ShownSection>& shown_sections();

// A statement of the snapshot :a giving (key, value) rows; or, with
// `fields`, one row whose every column is an item named by its field.
struct ComparedSection {
  Literal title;
  const char* sql;
  std::vector<ShownColumn> fields = {};
};

const std::vector<ComparedSection>& compared_sections();

}  // namespace quilmor::console
