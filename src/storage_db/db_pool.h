// Connection pool to the central database.
//
// PLACEHOLDER: the database client is not linked yet. open_db_pool always
// fails, so every run that reaches the database stage takes the offline
// path and keeps its report in the cache file.
#pragma once

#include <memory>

#include "platform/result.h"
#include "storage_db/db_settings.h"

namespace quilmor {

class DbPool {
 public:
  virtual ~DbPool() = default;
};

Result<std::unique_ptr<DbPool>> open_db_pool(const DbSettings& settings);

}  // namespace quilmor
