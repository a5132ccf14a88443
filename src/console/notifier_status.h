// The notifier's state as the console's alerts page shows it: per channel
// its last success, its failures in a row and the last one, and the batch
// it is trying again; then the batches it gave up, so that an
// administrator learns which alerts reached no one and why.
#pragma once

#include "console/html.h"
#include "storage_db/db_connection.h"

namespace quilmor::console {

// The newest batches given up that the page lists.
inline constexpr unsigned kGivenUpBatchesShown = 10;

// The section "Avisos" (id "avisos"), read with the page's account (the
// views v_avisos_estado and v_avisos_fallidos). Nothing when the notifier
// never ran on this database, or when the database cannot say (an older
// schema without the views): the alerts page stands without it.
Markup notifier_status(DbConnection& db);

}  // namespace quilmor::console
