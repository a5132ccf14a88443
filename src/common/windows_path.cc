/*
 * Joins a Windows base path and one component, adding a backslash only when the base lacks one.
 */
#include "common/windows_path.h"

namespace quilmor {

std::string join_path(std::string_view base, std::string_view component) {
  std::string path(base);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') {
    path.push_back('\\');
  }
  path.append(component);
  return path;
}

}  // namespace quilmor
