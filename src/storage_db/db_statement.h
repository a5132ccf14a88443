// Binding and fetching for one prepared statement of the MariaDB client.
// Internal to the database layer: only its .cc files include this header.
#pragma once

#include <mysql.h>

#include <string>
#include <vector>

#include "platform/result.h"
#include "storage_db/db_row.h"
#include "storage_db/db_value.h"

namespace quilmor {

// The client's descriptions of the values bound to one execution. They
// point into the DbParams, which must outlive the execution.
struct BoundParams {
  std::vector<MYSQL_BIND> binds;
  std::vector<unsigned long> lengths;
};

// Binds, for each marker in order, the value whose name the marker had.
// Fails without touching the statement when a name has no value or is
// given twice.
Status bind_params(MYSQL_STMT* stmt, const std::vector<std::string>& names,
                   const DbParams& params, BoundParams& bound);

// Every row of the statement's result, just executed.
Result<std::vector<DbRow>> fetch_rows(MYSQL_STMT* stmt);

Error statement_error(MYSQL_STMT* stmt);

}  // namespace quilmor
