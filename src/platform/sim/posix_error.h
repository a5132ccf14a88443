// The one translation of errno values into Errors for the sim backend.
#pragma once

#include <string>

#include "platform/result.h"

namespace quilmor::sim {

Error error_from_errno(int error_number);

}  // namespace quilmor::sim
