/*
 * Maps an errno value to an ErrorKind, with the C library's text as the message; codes not listed
 * become kIo.
 */
#include "platform/sim/posix_error.h"

#include <cerrno>
#include <cstring>

namespace quilmor::sim {

Error error_from_errno(int error_number) {
  ErrorKind kind = ErrorKind::kIo;
  switch (error_number) {
    case ENOENT:
    // ENOTDIR means a path component is not a folder, reported as not found.
    case ENOTDIR:
    case ENODEV:
      kind = ErrorKind::kNotFound;
      break;
    case EEXIST:
      kind = ErrorKind::kAlreadyExists;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      kind = ErrorKind::kAccessDenied;
      break;
    case EINVAL:
      kind = ErrorKind::kInvalid;
      break;
    default:
      break;
  }
  return Error{kind, std::strerror(error_number)};
}

}  // namespace quilmor::sim
