#include "storage_db/persist_audit.h"

namespace quilmor {

Status persist_audit(DbPool&, const AuditReport&, const std::string&) {
  // PLACEHOLDER: see the header.
  return Error{ErrorKind::kIo, "persistencia no disponible en esta compilación"};
}

}  // namespace quilmor
