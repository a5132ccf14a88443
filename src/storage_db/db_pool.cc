#include "storage_db/db_pool.h"

namespace quilmor {

Result<std::unique_ptr<DbPool>> open_db_pool(const DbSettings&) {
  // PLACEHOLDER: see the header.
  return Error{ErrorKind::kIo,
               "cliente de base de datos no disponible en esta compilación"};
}

}  // namespace quilmor
