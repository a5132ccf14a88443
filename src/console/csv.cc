#include "console/csv.h"

#include <string_view>

namespace quilmor::console {
namespace {

bool starts_formula(char c) {
  return std::string_view("=+-@\t\r").find(c) != std::string_view::npos;
}

// A ';' or ',' begins a cell for a reader of either list separator, and a
// line break a row for one that has lost track of the quotes.
bool separates_cells(char c) {
  return c == ';' || c == ',' || c == '\r' || c == '\n';
}

// The field with an apostrophe before each formula a cell cut from it
// could begin with; the quotes are doubled afterwards.
std::string disarmed(std::string_view field) {
  std::string out;
  out.reserve(field.size() + 1);
  // True where a cell could begin: the start of the field and after a
  // separator or a line break, through any blanks that follow it.
  bool cell_start = true;
  for (char c : field) {
    if (cell_start && starts_formula(c)) out += '\'';
    out += c;
    if (separates_cells(c)) {
      cell_start = true;
    } else if (c != ' ') {
      cell_start = false;
    }
  }
  return out;
}

}  // namespace

std::string csv_record(const std::vector<std::string>& fields) {
  std::string record;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) record += ',';
    record += '"';
    for (char c : disarmed(fields[i])) {
      if (c == '"') record += '"';
      record += c;
    }
    record += '"';
  }
  record += "\r\n";
  return record;
}

}  // namespace quilmor::console
