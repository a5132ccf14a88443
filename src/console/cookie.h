// The value of one cookie in a request's Cookie header.
#pragma once

#include <string>
#include <string_view>

namespace quilmor::console {

// The value of the first "name=value" pair of the header (pairs separated
// by ";", blanks before a name skipped), or empty when there is none. The
// name is matched exactly: "x_sesion" is not "sesion".
std::string cookie_value(std::string_view header, std::string_view name);

}  // namespace quilmor::console
