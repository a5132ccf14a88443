// The administrator's SQL scripts of db/, loaded as they ship.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quilmor::testing {

inline std::string db_script(const std::string& name) {
  std::ifstream in(std::string(QUILMOR_SOURCE_DIR) + "/db/" + name);
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) throw std::runtime_error("db/" + name + " not found");
  return text.str();
}

}  // namespace quilmor::testing
