// Windows path texts, built the way Windows writes them.
#pragma once

#include <string>
#include <string_view>

namespace quilmor {

// Appends one component with a backslash, unless `base` already ends in a
// backslash or a slash; an empty base gives the component alone.
std::string join_path(std::string_view base, std::string_view component);

}  // namespace quilmor
