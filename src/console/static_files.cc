/*
 * Finds a compiled-in static file by exact path by scanning the generated list; null when none
 * matches.
 */
#include "console/static_files.h"

namespace quilmor::console {

const StaticFile* find_static_file(std::string_view path) {
  for (const StaticFile& file : static_files()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace quilmor::console
