// Binding and fetching for one prepared statement of the MariaDB client.
// Internal to the database layer: only its .cc files include this header.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <cstdint>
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

// The client's descriptions of the values of several executions sent
// together (the server's bulk execution): one array per marker, its
// element i for execution i. They point into the DbParams, which must
// outlive the execution.
struct BoundArrays {
  struct Column {
    std::vector<char> indicators;  // STMT_INDICATOR_NULL or _NONE
    std::vector<unsigned long> lengths;
    std::vector<char*> texts;
    std::vector<std::int64_t> signeds;
    std::vector<std::uint64_t> unsigneds;
    std::vector<float> floats;
  };
  std::vector<MYSQL_BIND> binds;
  std::vector<Column> columns;
};

// Whether every marker takes values of one kind in all of `rows` (null
// aside): a bulk execution sends one type per marker. Fails like
// bind_params when a name has no value or is given twice in a row.
Result<bool> one_kind_per_marker(const std::vector<std::string>& names,
                                 const std::vector<DbParams>& rows);

// Binds rows[first, first + count) as arrays, one per marker, for one
// bulk execution, and sets the statement's array size to `count`. The
// rows must have passed one_kind_per_marker.
Status bind_param_arrays(MYSQL_STMT* stmt,
                         const std::vector<std::string>& names,
                         const std::vector<DbParams>& rows, std::size_t first,
                         std::size_t count, BoundArrays& bound);

// Every row of the statement's result, just executed.
Result<std::vector<DbRow>> fetch_rows(MYSQL_STMT* stmt);

Error statement_error(MYSQL_STMT* stmt);

}  // namespace quilmor
