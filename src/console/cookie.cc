/*
 * Scans a Cookie header pair by pair, splitting on ';' and dropping leading spaces, and returns
 * the text after '=' of the first pair whose name matches exactly, or an empty string when none
 * does.
 */
#include "console/cookie.h"

namespace quilmor::console {

std::string cookie_value(std::string_view header, std::string_view name) {
  std::string_view rest = header;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) &&
        pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
  }
  return {};
}

}  // namespace quilmor::console
