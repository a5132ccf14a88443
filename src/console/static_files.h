// The console's static files (src/console/static/), compiled into the
// program: nothing is read from disk or fetched from outside to serve them.
#pragma once

#include <string_view>
#include <vector>

namespace quilmor::console {

struct StaticFile {
  std::string_view path;  // "/static/console.css"
  std::string_view content_type;
  std::string_view body;
};

// Every file, generated at build time.
const std::vector<StaticFile>& static_files();

// The file served at `path`, or null.
const StaticFile* find_static_file(std::string_view path);

}  // namespace quilmor::console
