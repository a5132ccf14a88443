// WMI connection handle.
//
// PLACEHOLDER: the query layer replaces this with the real connection over
// the WMI port. Until then no connection can be opened, so every WMI-based
// field keeps its default.
#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace quilmor {

struct WmiHandle {};

std::optional<WmiHandle> open_wmi_connection(Platform& platform,
                                             std::string_view wmi_namespace);

}  // namespace quilmor
