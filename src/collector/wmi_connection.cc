#include "collector/wmi_connection.h"

namespace quilmor {

std::optional<WmiHandle> open_wmi_connection(Platform&, std::string_view) {
  return std::nullopt;  // PLACEHOLDER: see the header.
}

}  // namespace quilmor
